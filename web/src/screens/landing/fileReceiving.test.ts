import { describe, expect, it, vi } from 'vitest';
import { startFileReceiving, type FileNotifications, type ScreenReceiver } from './fileReceiving';

type Json = Record<string, unknown>;

function fakes(initialize: () => Promise<void> = async () => undefined) {
  const listeners = new Map<string, Set<(data: Json) => void>>();
  const on = (kind: string) => (callback: (data: Json) => void) => {
    const set = listeners.get(kind) ?? new Set();
    set.add(callback);
    listeners.set(kind, set);
    return () => void set.delete(callback);
  };
  const socket: FileNotifications = {
    sendRequest: async () => ({}),
    post: () => true,
    onFilePrepare: on('prepare'),
    onFileMetadata: on('metadata'),
    onTransmissionComplete: on('complete'),
    onFileCancel: on('cancel'),
  };
  const observers: {
    complete?: Parameters<ScreenReceiver['onComplete']>[0];
    error?: Parameters<ScreenReceiver['onError']>[0];
  } = {};
  const openFile = vi.fn(async () => undefined);
  const receiver = {
    initialize: vi.fn(initialize),
    attachSocket: vi.fn(),
    setSenderPolicy: vi.fn(),
    handleFilePrepare: vi.fn(),
    handleFileMetadata: vi.fn(async () => undefined),
    handleTransmissionComplete: vi.fn(async () => undefined),
    handleFileCancel: vi.fn(async () => undefined),
    onComplete: (callback: typeof observers.complete) => void (observers.complete = callback),
    onError: (callback: typeof observers.error) => void (observers.error = callback),
    cleanup: vi.fn(async () => undefined),
    getPathManager: () => ({ openFile }),
  } as unknown as ScreenReceiver;
  const toasts: [string, string][] = [];
  const stop = startFileReceiving({
    files: { receiver, collectingFrom: () => false },
    socket,
    clientId: 'student-1',
    roomId: 7,
    room: { roomCode: '482913', locale: 'ko' },
    hostId: () => 'teacher-1',
    toast: (type, message) => toasts.push([type, message]),
    t: (key, values) => (values ? `${key} ${JSON.stringify(values)}` : key),
    log: { warn() {}, error() {} },
  });
  const emit = (kind: string, data: Json) => listeners.get(kind)?.forEach((callback) => callback(data));
  return { receiver, observers, openFile, toasts, stop, emit, listeners };
}

describe('receiving in the in-class screen', () => {
  it('feeds the notifications once the receiver is ready, tells results and opens what the host sent to open', async () => {
    const h = fakes();
    await vi.waitFor(() =>
      expect(h.receiver.initialize).toHaveBeenCalledWith('student-1', 7, { roomCode: '482913', locale: 'ko' }),
    );
    h.emit('prepare', { fileId: 'f' });
    h.emit('metadata', { fileId: 'f' });
    h.emit('complete', { fileId: 'f' });
    h.emit('cancel', { fileId: 'f' });
    await vi.waitFor(() => expect(h.receiver.handleFileCancel).toHaveBeenCalledWith({ fileId: 'f' }));
    expect(h.receiver.handleFilePrepare).toHaveBeenCalledWith({ fileId: 'f' });
    h.observers.complete!('f', '/d/a.pdf', { fileName: 'a.pdf', autoOpenOnStudent: true });
    h.observers.complete!('g', '/d/b.pdf', { fileName: 'b.pdf', autoOpenOnStudent: false });
    h.observers.error!('e', 'Checksum mismatch');
    expect(h.openFile.mock.calls).toEqual([['/d/a.pdf']]);
    expect(h.toasts).toEqual([
      ['success', 'fileTransfer.notifications.receiveComplete {"fileName":"a.pdf"}'],
      ['success', 'fileTransfer.notifications.receiveComplete {"fileName":"b.pdf"}'],
      ['error', 'fileTransfer.errors.receiveFailed {"error":"Checksum mismatch"}'],
    ]);

    h.stop();
    expect([...h.listeners.values()].every((set) => set.size === 0)).toBe(true);
    await vi.waitFor(() => expect(h.receiver.cleanup).toHaveBeenCalled());
    expect(h.receiver.attachSocket).toHaveBeenLastCalledWith(null);
  });

  it('says so when the receiver cannot get ready', async () => {
    const h = fakes(async () => {
      throw new Error('no downloads folder');
    });
    await vi.waitFor(() =>
      expect(h.toasts).toEqual([['error', 'fileTransfer.errors.receiverPrepareFailed: no downloads folder']]),
    );
    h.stop();
  });
});
