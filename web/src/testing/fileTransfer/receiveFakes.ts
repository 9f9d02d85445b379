// An in-memory disk for the receiver's tests: folders are implied, receive streams pick a unique name beside the
// wished path as the shell's do, and every call can be made to fail.
import { Crc32c } from '../../services/fileTransfer/transport';
import type { PathFiles, SettingsStore } from '../../services/fileTransfer/receive/filePathManager';
import type { ReceiveStreams } from '../../services/fileTransfer/receive/fileReceiver';
import { candidateName } from '../../services/fileTransfer/receive/names';

export class MemoryDisk {
  readonly files = new Map<string, Uint8Array>();
  readonly opened: string[] = [];
  readonly handles = new Map<string, string>();
  failWrites = false;
  downloads: string | null = '/home/student/Downloads';
  // Holds a write until released, to let tests act while a batch is on its way.
  gate: Promise<void> | null = null;

  readonly pathFiles: PathFiles = {
    downloadDir: async () => {
      if (this.downloads === null) throw new Error('no downloads folder');
      return this.downloads;
    },
    createDir: async () => undefined,
    exists: async (path) => this.files.has(path),
    removeFile: async (path) => void this.files.delete(path),
    openWithDefaultApp: async () => undefined,
  };

  readonly streams: ReceiveStreams = {
    open: async (handleId, wished) => {
      const cut = wished.lastIndexOf('/');
      const folder = wished.slice(0, cut);
      const name = wished.slice(cut + 1);
      let n = 0;
      while (this.files.has(`${folder}/${candidateName(name, n)}`)) n += 1;
      const filePath = `${folder}/${candidateName(name, n)}`;
      this.files.set(filePath, new Uint8Array(0));
      this.handles.set(handleId, filePath);
      this.opened.push(filePath);
      return { filePath, fileName: candidateName(name, n) };
    },
    write: async (handleId, offset, bytes) => {
      if (this.gate) await this.gate;
      if (this.failWrites) throw new Error('No space left on device');
      const path = this.handles.get(handleId)!;
      const old = this.files.get(path)!;
      const next = new Uint8Array(Math.max(old.length, offset + bytes.length));
      next.set(old);
      next.set(bytes, offset);
      this.files.set(path, next);
      return bytes.length;
    },
    close: async (handleId) => {
      const path = this.handles.get(handleId)!;
      this.handles.delete(handleId);
      return this.files.get(path)!.length;
    },
    discard: async (handleId, filePath) => {
      this.handles.delete(handleId);
      this.files.delete(filePath);
    },
    checksum: async (filePath) => Crc32c.calculate(this.files.get(filePath)!),
  };
}

export class MemoryStore implements SettingsStore {
  readonly values = new Map<string, unknown>();
  failWrites = false;

  async get(key: string): Promise<unknown> {
    return this.values.get(key) ?? null;
  }

  async set(key: string, value: unknown): Promise<unknown> {
    if (this.failWrites) throw new Error('storage full');
    this.values.set(key, JSON.parse(JSON.stringify(value)));
    return true;
  }
}
