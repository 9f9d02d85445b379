// Peer-to-peer carriers of file bytes between the machines of a class room.
//
// - `IndependentDataChannelService`: one pair of peer connections per partner with the described data channels,
//   negotiated over a signalling client of its own; `send` answers false at once for a partner that is gone.
// - `IndependentFileTransferRtcTransport` (`independentFileTransferRtcTransport`, one per page): the JSON file
//   messages on "file-transfer-data", chunk encryption on send, in-order decryption on receipt.
// - `FileEncryption`: the shell's AES-256-CBC chunk encryption; `Crc32c`: the files' checksum.
// - `installFileTransferPeerSupport`: the page's start-up hands in the signalling client and WebRTC configuration.
export { Crc32c } from './crc32c';
export { FileEncryption } from './fileEncryption';
export {
  independentFileTransferRtcTransport,
  type FileMetadata,
  type PreparedChunk,
  type ReceivedChunk,
  type ReceiveHandlers,
} from './fileTransferRtcTransport';
export { installFileTransferPeerSupport } from './peerSupport';
export { cacheSessionKey, clearSessionKey } from './sessionKeys';
