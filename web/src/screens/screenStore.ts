// What a screen's controller is built from: a snapshot replaced on every change (so a React binding can compare it
// by identity) with its listeners, and work that follows a key: started when the key appears, restarted when it
// changes, stopped when it goes or when the screen goes. Free of React.
export class ScreenStore<S extends object> {
  private listeners = new Set<() => void>();

  constructor(private state: S) {}

  get = (): S => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  // Listeners hear only a patch that changes something.
  set(patch: Partial<S>): void {
    const keys = Object.keys(patch) as (keyof S)[];
    if (keys.every((key) => Object.is(this.state[key], patch[key]))) return;
    this.state = { ...this.state, ...patch };
    for (const listener of [...this.listeners]) listener();
  }
}

type Key = readonly unknown[];
const sameKey = (a: Key, b: Key) => a.length === b.length && a.every((value, i) => Object.is(value, b[i]));

export class KeyedWork {
  private running = new Map<string, { key: Key; stop: (() => void) | void }>();

  // A null key stops the named work; a key whose values changed stops it and starts it again.
  follow(name: string, key: Key | null, start: () => (() => void) | void): void {
    const current = this.running.get(name);
    if (current && key !== null && sameKey(current.key, key)) return;
    if (current) {
      this.running.delete(name);
      current.stop?.();
    }
    if (key !== null) this.running.set(name, { key, stop: start() });
  }

  stopAll(): void {
    const running = [...this.running.values()];
    this.running.clear();
    for (const work of running) work.stop?.();
  }
}
