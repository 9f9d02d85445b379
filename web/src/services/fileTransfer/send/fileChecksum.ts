// The CRC-32C of the file being sent: the shell's own when it can, otherwise read chunk by chunk here, reporting
// progress while the file is prepared. A cancelled send stops the reading. Single page thread.
import { CHUNK_SIZE, type ProgressEvent, type SenderSession, type TransmitterDeps } from './transmitterTypes';

const TAG = '[FileTransmitter]';
export const EMPTY_CHECKSUM = '00000000';

const causeOf = (error: unknown) => (error instanceof Error ? error.message : String(error));
const oneDecimal = (value: number) => Math.round(value * 10) / 10;

export async function fileChecksum(
  deps: Pick<TransmitterDeps, 'files' | 'crc32c'>,
  log: Pick<Console, 'warn'>,
  session: SenderSession,
  readSize: number,
  report?: (event: ProgressEvent) => void,
): Promise<string> {
  const { files, crc32c } = deps;
  if (session.file.fileSize === 0) return EMPTY_CHECKSUM;
  try {
    return (await files.nativeChecksum(session.filePath, readSize)).toLowerCase();
  } catch (error) {
    log.warn(TAG, 'Native checksum failed; computing it here:', causeOf(error));
  }
  const { fileSize, totalChunks } = session.file;
  const every = Math.max(1, Math.ceil(totalChunks / 1000));
  let running = crc32c.start;
  for (let i = 0; i < totalChunks; i += 1) {
    session.token.throwIfCancelled();
    const offset = i * CHUNK_SIZE;
    const bytes = await files.readChunk(session.filePath, offset, Math.min(CHUNK_SIZE, fileSize - offset));
    running = crc32c.update(running, bytes);
    if (report && ((i + 1) % every === 0 || i === totalChunks - 1)) {
      report({ stage: 'preparing', prepProgress: oneDecimal(((i + 1) / totalChunks) * 100) });
    }
  }
  return crc32c.finalize(running);
}
