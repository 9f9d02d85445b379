// The page's one transmitter over the shell: the registry's file-transfer socket, the file-system adapter's file
// information, chunk reads and checksum, the page's data-channel transport, the shell's native sender and session keys.
import { getFileSystemAdapter } from '../../desktop/fileSystemAdapter';
import { realTimers } from '../../http/timers';
import { ServiceManager } from '../../registry/serviceManager';
import type { RoomState } from '../../room/roomState';
import {
  Crc32c,
  FileEncryption,
  cacheSessionKey,
  clearSessionKey,
  independentFileTransferRtcTransport,
} from '../transport';
import { nativeFileTransferRtc } from '../native';
import { FileTransmitter } from './fileTransmitter';
import type { SenderSocket } from './transmitterTypes';

function socket(): SenderSocket {
  const service = ServiceManager.getInstance().getService<SenderSocket>('fileTransfer');
  if (!service) throw new Error('File transfer service not available');
  return service;
}

function roomClientId(): string | null {
  const manager = ServiceManager.getInstance();
  const room = manager.getService<{ getRoomState?(): RoomState }>('room');
  return room?.getRoomState?.().currentClientId ?? manager.getCurrentClientId();
}

export const fileTransmitter = new FileTransmitter({
  socket,
  files: {
    info: (path) => getFileSystemAdapter().getFileInfo(path),
    readChunk: (path, offset, length) => getFileSystemAdapter().readFileChunk(path, offset, length),
    nativeChecksum: async (path, readSize) => {
      const adapter = getFileSystemAdapter();
      return adapter.calculateFileChecksum(await adapter.openFile(path), readSize);
    },
  },
  transport: independentFileTransferRtcTransport,
  native: nativeFileTransferRtc,
  keys: { cache: cacheSessionKey, clear: clearSessionKey },
  generateSessionKey: () => FileEncryption.generateSessionKey(),
  roomClientId,
  crc32c: Crc32c,
  timers: realTimers,
});
