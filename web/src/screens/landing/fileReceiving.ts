// The in-class screen's part in receiving files, for host and participants alike: the page's receiver set up for the
// room, fed the file-transfer socket's four notifications, its results told as notices (and a file the host sent
// to be opened opened), and everything undone when the screen leaves the room. Free of React; page thread only.
import type { ToastType } from '../../services/notifications/toastStore';
import type { FileReceiver, ReceiverSocket, RoomInfo } from '../../services/fileTransfer/receive';

type Json = Record<string, unknown>;

/** The file-transfer socket as the screen subscribes to it. */
export interface FileNotifications extends ReceiverSocket {
  onFilePrepare(callback: (data: Json) => void): () => void;
  onFileMetadata(callback: (data: Json) => void): () => void;
  onTransmissionComplete(callback: (data: Json) => void): () => void;
  onFileCancel(callback: (data: Json) => void): () => void;
}

export type ScreenReceiver = Pick<
  FileReceiver,
  | 'initialize'
  | 'attachSocket'
  | 'setSenderPolicy'
  | 'handleFilePrepare'
  | 'handleFileMetadata'
  | 'handleTransmissionComplete'
  | 'handleFileCancel'
  | 'onComplete'
  | 'onCompleteListener'
  | 'onError'
  | 'cleanup'
  | 'getPathManager'
  | 'onProgress'
  | 'onActivity'
  | 'getTransferState'
  | 'getLastActivityAt'
>;

/** Where the receive notification card hears how a file is coming along. */
export interface ReceiveCardSink {
  progress(fileId: string, percent: number): void;
  activity(fileId: string): void;
  completed(fileId: string, savedPath: string, fileName: string): void;
  failed(fileId: string, message: string): void;
}

/** What the screen receives files with. */
export interface LandingFiles {
  receiver: ScreenReceiver;
  /** Students whose hand-in an open file collection of this teacher awaits. */
  collectingFrom(clientId: string): boolean;
  /** The refusal text of a hand-in the collection does not take (type or count), else null. */
  admit?(clientId: string, fileId: string, fileName: string): string | null;
}

export interface FileReceivingInputs {
  files: LandingFiles;
  socket: FileNotifications;
  clientId: string;
  roomId: number;
  room: Omit<RoomInfo, 'roomId'>;
  hostId(): string | null;
  toast(type: ToastType, message: string): void;
  t(key: string, values?: Record<string, unknown>): string;
  log: Pick<Console, 'warn' | 'error'>;
  card?: ReceiveCardSink;
}

const causeOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

// A receiver's last clean-up: the next room's set-up waits for it, so that it never closes what the set-up opened.
const settling = new WeakMap<ScreenReceiver, Promise<unknown>>();

/** Starts receiving for the room; the returned function stops it. */
export function startFileReceiving(inputs: FileReceivingInputs): () => void {
  const { files, socket, t, toast, log } = inputs;
  const receiver = files.receiver;
  let stopped = false;
  receiver.attachSocket(socket);
  receiver.setSenderPolicy({
    hostId: inputs.hostId,
    collectingFrom: (id) => files.collectingFrom(id),
    admit: (id, fileId, fileName) => files.admit?.(id, fileId, fileName) ?? null,
  });
  const card = inputs.card;
  if (card) {
    receiver.onProgress((fileId, percent) => card.progress(fileId, percent));
    receiver.onActivity((fileId) => card.activity(fileId));
  }
  receiver.onComplete((fileId, filePath, info) => {
    card?.completed(fileId, filePath, info.fileName);
    toast('success', t('fileTransfer.notifications.receiveComplete', { fileName: info.fileName }));
    if (!info.autoOpenOnStudent) return;
    receiver
      .getPathManager()
      .openFile(filePath)
      .catch(() => toast('error', t('fileTransfer.notification.openFileFailed')));
  });
  receiver.onError((fileId, message) => {
    card?.failed(fileId, message);
    toast('error', t('fileTransfer.errors.receiveFailed', { error: message }));
  });

  // Notifications wait until the receiver is ready for the room.
  const previous = settling.get(receiver) ?? Promise.resolve();
  const ready = previous
    .then(() => receiver.initialize(inputs.clientId, inputs.roomId, inputs.room))
    .catch((error: unknown) => {
      log.error('[useFileReceiver] Receiver set-up failed:', error);
      toast('error', `${t('fileTransfer.errors.receiverPrepareFailed')}: ${causeOf(error)}`);
    });
  const feed = (handle: (data: Json) => unknown) => (data: Json) => {
    void ready
      .then(() => (stopped ? undefined : handle(data)))
      .catch((error: unknown) => log.warn('[useFileReceiver] File notification failed:', error));
  };
  const offs = [
    socket.onFilePrepare(feed((data) => receiver.handleFilePrepare(data))),
    socket.onFileMetadata(feed((data) => receiver.handleFileMetadata(data))),
    socket.onTransmissionComplete(feed((data) => receiver.handleTransmissionComplete(data))),
    socket.onFileCancel(feed((data) => receiver.handleFileCancel(data))),
  ];
  return () => {
    stopped = true;
    for (const off of offs) off();
    receiver.onComplete(null);
    receiver.onError(null);
    if (card) {
      receiver.onProgress(null);
      receiver.onActivity(null);
    }
    receiver.attachSocket(null);
    const done = ready
      .then(() => receiver.cleanup())
      .catch((error: unknown) => log.warn('[useFileReceiver] Clean-up failed:', error));
    settling.set(receiver, done);
  };
}
