// Sending one file to the students of a class room: `FileTransmitter` (the page's `fileTransmitter`).
export { FileTransmitter, type ProgressEvent, type SendOptions, type TransferResult } from './fileTransmitter';
export { fileTransmitter } from './pageTransmitter';
