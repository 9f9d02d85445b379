// The student's receiver of handed-out collections, while the class screen has files and a browser: the room's
// lesson-collection socket brings the collection, the file receiver's completions bring its files.
import { useEffect, useRef } from 'react';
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
  const latest = useRef({ socket: null as LessonReceiverSocket | null, openUrlInTab, openFileInTab });
  latest.current.openUrlInTab = openUrlInTab;
  latest.current.openFileInTab = openFileInTab;
  // One receiver for the screen's life: a new socket or a re-subscription must not forget the files still awaited.
  const receiver = useRef<CollectionReceiver | null>(null);
  receiver.current ??= new CollectionReceiver({
    openUrlInTab: (url, name) => latest.current.openUrlInTab?.(url, name),
    openFileInTab: (path, fileName) => latest.current.openFileInTab(path, fileName),
    sendReceivedResult: async (...args) => {
      const socket = latest.current.socket;
      if (!socket) throw new Error('Lesson collection service not available');
      await socket.sendReceivedResult(...args);
    },
  });
  useEffect(() => {
    if (!enabled || !files || !openUrlInTab) return;
    const socket = service();
    if (!socket) return;
    latest.current.socket = socket;
    const current = receiver.current!;
    const stops = [
      socket.onCollectionBroadcast((data) => current.onBroadcast(data)),
      files.onCompleteListener((_fileId, filePath, fileName) => current.onFileComplete(filePath, fileName)),
    ];
    return () => stops.forEach((stop) => stop());
    // The functions are the screen's page parts; the socket key stands for the service.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [enabled, socketKey, files, openUrlInTab === undefined]);
}
