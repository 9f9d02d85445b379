// The student's receiver of handed-out collections, while the class screen has files and a browser: the room's
// lesson-collection socket brings the collection, the file receiver's completions bring its files.
import { useEffect } from 'react';
import { CollectionReceiver, type ReceiverDeps } from '../services/collections/collectionReceiver';

export interface LessonReceiverSocket {
  onCollectionBroadcast(callback: (data: Record<string, unknown>) => void): () => void;
  sendReceivedResult: ReceiverDeps['sendReceivedResult'];
}

export interface CollectionReceiverOptions {
  enabled: boolean;
  /** Changes when a new socket connects: the registry then hands out new services. */
  socketKey: unknown;
  service(): LessonReceiverSocket | null;
  files:
    | { onCompleteListener(listener: (fileId: string, filePath: string, fileName: string) => void): () => void }
    | undefined;
  openUrlInTab: ReceiverDeps['openUrlInTab'] | undefined;
  openFileInTab: ReceiverDeps['openFileInTab'];
}

export function useCollectionReceiver(options: CollectionReceiverOptions): void {
  const { enabled, socketKey, service, files, openUrlInTab, openFileInTab } = options;
  useEffect(() => {
    if (!enabled || !files || !openUrlInTab) return;
    const socket = service();
    if (!socket) return;
    const receiver = new CollectionReceiver({
      openUrlInTab,
      openFileInTab,
      sendReceivedResult: (...args) => socket.sendReceivedResult(...args),
    });
    const stops = [
      socket.onCollectionBroadcast((data) => receiver.onBroadcast(data)),
      files.onCompleteListener((_fileId, filePath, fileName) => receiver.onFileComplete(filePath, fileName)),
    ];
    return () => stops.forEach((stop) => stop());
    // The functions are the screen's page parts; the socket key stands for the service.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [enabled, socketKey, files, openUrlInTab === undefined]);
}
