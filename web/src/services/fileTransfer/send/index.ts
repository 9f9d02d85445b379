// Sending one file to the students of a class room: `FileTransmitter` (the page's `fileTransmitter`) and the
// cancellation it honours.
export { TransferCancelledError } from './cancellation';
export { FileTransmitter, type ProgressEvent, type SendOptions, type TransferResult } from './fileTransmitter';
export { fileTransmitter } from './pageTransmitter';
