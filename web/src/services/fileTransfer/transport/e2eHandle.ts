// What whole-application tests reach of the file-transfer transports through the page's test hooks: the page's one
// transport (to send and receive through it), the shell's chunk encryption and the checksum.
import { Crc32c } from './crc32c';
import { FileEncryption } from './fileEncryption';
import { independentFileTransferRtcTransport } from './fileTransferRtcTransport';

export const fileTransportE2EHandle = {
  transport: () => independentFileTransferRtcTransport,
  encryption: FileEncryption,
  crc32c: Crc32c,
};
