// The student's side of a handed-out collection: its links open as browser tabs at once; its files are awaited by
// name and each opens as a document tab when the file receiver has it. The teacher hears "opened" once nothing is
// awaited any more, or "failed" with the reason when a file would not open (and the collection is forgotten).

export interface ReceiverDeps {
  openUrlInTab(url: string, name: string): void;
  openFileInTab(path: string, fileName: string): { ok: true } | { ok: false; reason: string };
  sendReceivedResult(roomId: unknown, collectionId: unknown, status: string, errorMessage?: string): Promise<void>;
  log?: Pick<Console, 'log' | 'error'>;
}

interface PendingCollection {
  collectionId: unknown;
  collectionName: string;
  roomId: unknown;
  files: Set<string>;
}

const TAG = '[useCollectionReceiver]';

const decoded = (name: string): string => {
  try {
    return decodeURIComponent(name);
  } catch {
    return name;
  }
};

/** Whether a received file is the awaited one: the same name, or the name after "_" (a saved unique name). */
export function matchesPendingName(received: string, pending: string): boolean {
  const forms = new Set([received, decoded(received)]);
  for (const form of forms) if (form === pending || form.endsWith(`_${pending}`)) return true;
  return false;
}

/** The name a completed file goes by: the saved name, else the last segment of its path, decoded when it can be. */
export function receivedNameOf(filePath: string, fileName: string | undefined): string {
  if (fileName) return fileName;
  return decoded(filePath.split(/[/\\]/).pop() ?? '');
}

export class CollectionReceiver {
  private readonly pending = new Map<string, PendingCollection>();
  private readonly log: Pick<Console, 'log' | 'error'>;

  constructor(private readonly deps: ReceiverDeps) {
    this.log = deps.log ?? console;
  }

  onBroadcast(data: Record<string, unknown>): void {
    const items = Array.isArray(data.items) ? (data.items as Record<string, unknown>[]) : [];
    const entry: PendingCollection = {
      collectionId: data.collectionId,
      collectionName: typeof data.collectionName === 'string' ? data.collectionName : '',
      roomId: data.roomId,
      files: new Set(),
    };
    for (const item of items) {
      if (item.kind === 'url' && typeof item.url === 'string') {
        this.deps.openUrlInTab(item.url, typeof item.name === 'string' && item.name ? item.name : item.url);
      } else if ((item.kind === 'pdf' || item.kind === 'video') && typeof item.fileName === 'string') {
        entry.files.add(item.fileName);
      }
    }
    this.log.log(TAG, 'Collection received:', entry.collectionName, `files pending: ${entry.files.size}`);
    if (entry.files.size === 0) {
      this.report(entry, 'opened');
      return;
    }
    this.pending.set(String(entry.collectionId), entry);
  }

  onFileComplete(filePath: string, fileName?: string): void {
    const name = receivedNameOf(filePath, fileName);
    for (const [key, entry] of [...this.pending]) {
      const match = [...entry.files].find((pending) => matchesPendingName(name, pending));
      if (match === undefined) continue;
      try {
        const opened = this.deps.openFileInTab(filePath, match);
        if (!opened.ok) {
          this.log.error(`${TAG} openLocalFileInBrowser failed:`, opened.reason);
          this.pending.delete(key);
          this.report(entry, 'failed', opened.reason);
          continue;
        }
      } catch (error) {
        this.log.error(`${TAG} file open failed:`, error);
        this.pending.delete(key);
        this.report(entry, 'failed', error instanceof Error ? error.message : String(error));
        continue;
      }
      entry.files.delete(match);
      if (entry.files.size === 0) {
        this.pending.delete(key);
        this.report(entry, 'opened');
      }
    }
  }

  private report(entry: PendingCollection, status: 'opened' | 'failed', errorMessage?: string): void {
    this.deps
      .sendReceivedResult(entry.roomId, entry.collectionId, status, errorMessage)
      .catch((error: unknown) => this.log.error(`${TAG} sendReceivedResult failed:`, error));
  }
}
