// What whole-application tests reach of file sending through the page's test hooks: a send by the page's
// transmitter whose progress events and result are kept to be read back, the transport each student got, and its
// cancel.
import { fileTransmitter } from './pageTransmitter';
import type { ProgressEvent, TransferResult } from './transmitterTypes';

interface Run {
  fileId: string | null;
  events: ProgressEvent[];
  result: TransferResult | null;
}

const runs: Run[] = [];

export const fileTransferE2EHandle = {
  /** Starts a send and returns its number; `run(n)` reads it back. */
  send(filePath: string, targetStudentIds: string[], roomId: string | number): number {
    const run: Run = { fileId: null, events: [], result: null };
    runs.push(run);
    void fileTransmitter
      .sendFile(
        filePath,
        targetStudentIds,
        roomId,
        { onFileId: (id) => void (run.fileId = id) },
        (event) => void run.events.push(event),
      )
      .then((result) => void (run.result = result));
    return runs.length - 1;
  },
  run: (index: number): Run | null => runs[index] ?? null,
  /** The transport each student of a send still running got. */
  transports: (fileId: string): Record<string, string> =>
    Object.fromEntries(fileTransmitter.getActiveSession(fileId)?.studentModes ?? []),
  cancel: (fileId: string, reason = 'user_cancel') => fileTransmitter.cancelFile(fileId, reason),
};
