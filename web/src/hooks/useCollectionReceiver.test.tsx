import { renderHook } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import {
  useCollectionReceiver,
  type CollectionReceiverOptions,
  type LessonReceiverSocket,
} from './useCollectionReceiver';

// A socket whose broadcasts the test sends and whose reports it keeps.
function fakeSocket() {
  const listeners = new Set<(data: Record<string, unknown>) => void>();
  const reports: unknown[][] = [];
  const socket: LessonReceiverSocket = {
    onCollectionBroadcast: (callback) => {
      listeners.add(callback);
      return () => void listeners.delete(callback);
    },
    sendReceivedResult: async (...args) => void reports.push(args),
  };
  return { socket, reports, broadcast: (data: Record<string, unknown>) => listeners.forEach((l) => l(data)) };
}

function fakeFiles() {
  const listeners = new Set<(fileId: string, filePath: string, fileName: string) => void>();
  return {
    onCompleteListener: (listener: (fileId: string, filePath: string, fileName: string) => void) => {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    complete: (path: string, name: string) => listeners.forEach((l) => l('f', path, name)),
  };
}

const collection = {
  roomId: 7,
  collectionId: 'c-1',
  collectionName: 'Week 3',
  items: [
    { kind: 'url', itemId: 'u', url: 'https://a.example/', name: 'A' },
    { kind: 'pdf', itemId: 'p', fileName: 'notes.pdf', size: 10 },
  ],
};

describe('useCollectionReceiver', () => {
  it('keeps the awaited files when a new socket connects between the broadcast and the file', async () => {
    const first = fakeSocket();
    const second = fakeSocket();
    const files = fakeFiles();
    const openUrlInTab = vi.fn();
    const openFileInTab = vi.fn(() => ({ ok: true as const }));
    const options = (socket: ReturnType<typeof fakeSocket>, socketKey: number): CollectionReceiverOptions => ({
      enabled: true,
      socketKey,
      service: () => socket.socket,
      files,
      openUrlInTab,
      openFileInTab,
    });
    const { rerender } = renderHook((props: CollectionReceiverOptions) => useCollectionReceiver(props), {
      initialProps: options(first, 1),
    });
    first.broadcast(collection);
    expect(openUrlInTab).toHaveBeenCalledWith('https://a.example/', 'A');

    rerender(options(second, 2));
    files.complete('/dl/9_notes.pdf', '9_notes.pdf');
    await Promise.resolve();

    expect(openFileInTab).toHaveBeenCalledWith('/dl/9_notes.pdf', 'notes.pdf');
    expect(second.reports).toEqual([[7, 'c-1', 'opened', undefined]]);
    // The old socket no longer brings collections.
    first.broadcast({ ...collection, collectionId: 'c-2' });
    expect(openUrlInTab).toHaveBeenCalledTimes(1);
  });
});
