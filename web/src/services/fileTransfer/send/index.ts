// Sending one file to the students of a class room: `FileTransmitter` (the page's `fileTransmitter`).
export { FileTransmitter } from './fileTransmitter';
export type { ProgressEvent, SendOptions, TransferResult } from './transmitterTypes';
export { fileTransmitter } from './pageTransmitter';
