// Handing a collection to the class: the students hear of it over the lesson-collection socket (links open at
// once there), then its files follow one after another through the file sender; the first failed file ends it.
import type { CollectionItem, LocalCollection } from './records';

export type DistributionStatus = 'idle' | 'broadcasting' | 'transferring' | 'done' | 'error';

export interface DistributionProgress {
  completed: number;
  total: number;
  receivedCount: number;
  targetCount: number;
}

export type DistributionItem =
  | { kind: 'url'; itemId: string; url: string; name: string; faviconUrl: string; browserType: string }
  | { kind: 'pdf' | 'video'; itemId: string; fileName: string; size: number };

export interface DistributionDeps {
  socket: {
    distribute(
      roomId: unknown,
      collectionId: unknown,
      collectionName: unknown,
      items: unknown,
      targetStudents: unknown,
    ): Promise<unknown>;
    onReceivedResult(callback: (data: Record<string, unknown>) => void): () => void;
  };
  sendFile(
    path: string,
    targets: string[],
    roomId: string | number,
  ): Promise<{ success: boolean; error?: string; cancelled?: boolean }>;
}

export interface DistributionListener {
  status(status: DistributionStatus): void;
  progress(change: (current: DistributionProgress) => DistributionProgress): void;
}

export const FILE_TRANSFER_FAILED = 'File transfer failed: ';

export function distributionItemOf(item: CollectionItem): DistributionItem {
  return item.kind === 'url'
    ? {
        kind: 'url',
        itemId: item.id,
        url: item.url,
        name: item.name,
        faviconUrl: item.faviconUrl,
        browserType: item.browserType ?? 'inapp',
      }
    : { kind: item.kind, itemId: item.id, fileName: item.fileName, size: item.size };
}

/** Runs one distribution; resolves once it is "done" and rejects with the failure's message. */
export async function distributeCollection(
  deps: DistributionDeps,
  collection: Pick<LocalCollection, 'id' | 'name' | 'items'>,
  targets: string[],
  roomId: string | number,
  listener: DistributionListener,
): Promise<void> {
  const files = collection.items.filter((item) => item.kind !== 'url');
  listener.progress(() => ({ completed: 0, total: files.length, receivedCount: 0, targetCount: targets.length }));
  listener.status('broadcasting');
  await deps.socket.distribute(
    roomId,
    collection.id,
    collection.name,
    collection.items.map(distributionItemOf),
    targets,
  );
  if (files.length === 0) {
    listener.status('done');
    return;
  }
  listener.status('transferring');
  for (const file of files) {
    const result = await deps.sendFile(file.localPath, targets, roomId);
    if (!result.success) throw new Error(result.error || `${FILE_TRANSFER_FAILED}${file.fileName}`);
    listener.progress((current) => ({ ...current, completed: current.completed + 1 }));
  }
  listener.status('done');
}
