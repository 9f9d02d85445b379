// The saved drawing: "drawing-data.json" in the application data folder, written through "<file>.tmp". A save
// removes the file before renaming the ".tmp" over it, so loading recovers a lone ".tmp" left by a crash between
// the two steps. One save runs at a time, in the order they were asked for.

export interface DrawingFiles {
  appDataDir(): Promise<string>;
  join(...parts: string[]): Promise<string>;
  mkdir(path: string): Promise<void>;
  exists(path: string): Promise<boolean>;
  readText(path: string): Promise<string>;
  writeText(path: string, text: string): Promise<void>;
  remove(path: string): Promise<void>;
  rename(from: string, to: string): Promise<void>;
  // Size in bytes from the file's information, without reading it.
  size(path: string): Promise<number>;
  readBytes(path: string): Promise<Uint8Array>;
}

export const DRAWING_FILE = 'drawing-data.json';

export interface ToolSettingsRecord {
  pen: { color: string; thickness: number };
  highlighter: { color: string; thickness: number };
  eraser: { thickness: number };
}

export interface SavedImage {
  id: string;
  src: string;
  x: number;
  y: number;
  width: number;
  height: number;
  rotation: number;
  isSelected?: boolean;
}

export interface SavedDrawing {
  roomId: string | null;
  drawingData: unknown;
  timestamp: number;
  settings: ToolSettingsRecord;
  images: SavedImage[];
}

export class DrawingStore {
  private queue: Promise<void> = Promise.resolve();

  constructor(private readonly files: DrawingFiles) {}

  private async paths(): Promise<{ file: string; temporary: string }> {
    const folder = await this.files.appDataDir();
    await this.files.mkdir(folder);
    const file = await this.files.join(folder, DRAWING_FILE);
    return { file, temporary: `${file}.tmp` };
  }

  // The saved record, or null when there is none. A lone ".tmp" is taken as the file; a corrupt file deletes both.
  async load(): Promise<SavedDrawing | null> {
    const { file, temporary } = await this.paths();
    let text: string;
    if (await this.files.exists(file)) {
      text = await this.files.readText(file);
      if (await this.files.exists(temporary)) await this.files.remove(temporary).catch(() => undefined);
    } else if (await this.files.exists(temporary)) {
      text = await this.files.readText(temporary);
      await this.files.rename(temporary, file);
    } else {
      return null;
    }
    try {
      const parsed = JSON.parse(text) as unknown;
      if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) throw new Error('not an object');
      return parsed as SavedDrawing;
    } catch (error) {
      console.warn('[OrvelDrawing] Saved drawing is corrupt, deleting it:', error);
      await this.removeBoth(file, temporary);
      return null;
    }
  }

  save(record: SavedDrawing): Promise<void> {
    const run = this.queue.then(async () => {
      const { file, temporary } = await this.paths();
      await this.files.writeText(temporary, JSON.stringify(record));
      if (await this.files.exists(file)) await this.files.remove(file);
      await this.files.rename(temporary, file);
    });
    this.queue = run.catch((error: unknown) => console.error('[OrvelDrawing] Save failed:', error));
    return run;
  }

  // Settles once every save and clear asked for so far has ended, whether it worked or not.
  idle(): Promise<void> {
    return this.queue;
  }

  // Keeps the settings, forgets the drawing and the pictures; a file that cannot be parsed is deleted.
  clear(): Promise<void> {
    const run = this.queue.then(async () => {
      const { file, temporary } = await this.paths();
      if (!(await this.files.exists(file))) return;
      let record: SavedDrawing;
      try {
        record = JSON.parse(await this.files.readText(file)) as SavedDrawing;
        if (!record || typeof record !== 'object') throw new Error('not an object');
      } catch {
        await this.removeBoth(file, temporary);
        return;
      }
      const cleared = { ...record, drawingData: null, images: [] };
      await this.files.writeText(temporary, JSON.stringify(cleared));
      await this.files.remove(file);
      await this.files.rename(temporary, file);
    });
    this.queue = run.catch((error: unknown) => console.error('[OrvelDrawing] Clearing saved data failed:', error));
    return run;
  }

  private async removeBoth(file: string, temporary: string): Promise<void> {
    for (const path of [file, temporary]) {
      if (await this.files.exists(path).catch(() => false)) await this.files.remove(path).catch(() => undefined);
    }
  }
}
