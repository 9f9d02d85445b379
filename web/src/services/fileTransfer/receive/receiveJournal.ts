// The receive files that are open right now, kept in "receiving.json" in the application's data folder: a receive
// stream writes under the file's real name, so after a crash mid-file the next start finds the partial file here
// and removes it. Single page thread; writes one after another.

export interface OpenReceiveFile {
  handleId: string;
  filePath: string;
}

export interface JournalFiles {
  /** The journal's text, or null when there is none. */
  read(): Promise<string | null>;
  write(text: string): Promise<void>;
  removeFile(path: string): Promise<void>;
}

export class ReceiveJournal {
  private entries: OpenReceiveFile[] = [];
  private writes: Promise<void> = Promise.resolve();

  constructor(
    private readonly files: JournalFiles,
    private readonly log: Pick<Console, 'warn'> = console,
  ) {}

  /** Removes every file a former run left open and starts an empty journal. */
  async sweep(): Promise<string[]> {
    let left: OpenReceiveFile[] = [];
    try {
      const text = await this.files.read();
      const parsed = text ? (JSON.parse(text) as unknown) : [];
      if (Array.isArray(parsed)) {
        left = parsed.filter(
          (entry): entry is OpenReceiveFile => typeof entry?.filePath === 'string' && entry.filePath !== '',
        );
      }
    } catch (error) {
      this.log.warn('[FileReceiver] Unreadable receive journal:', error);
    }
    const removed: string[] = [];
    for (const entry of left) {
      if (this.entries.some((open) => open.filePath === entry.filePath)) continue;
      try {
        await this.files.removeFile(entry.filePath);
        removed.push(entry.filePath);
      } catch (error) {
        this.log.warn('[FileReceiver] Could not remove a partial file:', entry.filePath, error);
      }
    }
    await this.persist();
    return removed;
  }

  add(entry: OpenReceiveFile): Promise<void> {
    this.entries = [...this.entries.filter((open) => open.handleId !== entry.handleId), entry];
    return this.persist();
  }

  remove(handleId: string): Promise<void> {
    this.entries = this.entries.filter((open) => open.handleId !== handleId);
    return this.persist();
  }

  private persist(): Promise<void> {
    const text = JSON.stringify(this.entries);
    this.writes = this.writes
      .then(() => this.files.write(text))
      .catch((error: unknown) => this.log.warn('[FileReceiver] Could not write the receive journal:', error));
    return this.writes;
  }
}
