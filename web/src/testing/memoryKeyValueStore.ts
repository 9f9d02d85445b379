// A key-value store in memory, for the providers and states that take their storage injected (palette, language).
// Reads and writes can be made to fail.
export class MemoryKeyValueStore {
  failGet = false;
  failSet = false;

  constructor(public values: Record<string, unknown> = {}) {}

  async get(key: string): Promise<unknown> {
    if (this.failGet) throw new Error('read failed');
    return this.values[key] ?? null;
  }

  async set(key: string, value: unknown): Promise<void> {
    if (this.failSet) throw new Error('disk full');
    this.values[key] = value;
  }

  async remove(key: string): Promise<void> {
    delete this.values[key];
  }
}
