// Receiving files from class-room peers: `FileReceiver` (the page's `fileReceiver`) takes them, `FilePathManager`
// files them in dated room folders and keeps the list of received files.
export { FilePathManager, type HistoryEntry } from './filePathManager';
export { FileReceiver, type ReceiverSocket } from './fileReceiver';
export type { RoomInfo } from './names';
export { fileReceiver, sweepPartialReceiveFiles } from './pageReceiver';
