// A student's side of the stop: the thumbnail uplink detached and stopped in the shell, every native realtime
// session stopped, every browser path and open channel closed and every received track stopped. A shell that does
// not answer the thumbnail stop within five seconds does not hold the stop up. Page thread.
import type { Timers } from '../../services/http/timers';
import type { ThumbnailAdapter } from './laterParts';
import type { PathTables, PeerConnectionLike } from './pathTables';
import { CAPTURE_STOP_TIMEOUT_MS } from './timing';

// Resolves with the promise's outcome, or with 'timeout' after `ms`; a rejection is handed to `onError`.
export function boundedWait<T>(
  timers: Timers,
  work: Promise<T>,
  ms: number,
  onError: (error: unknown) => void,
): Promise<T | 'timeout' | 'failed'> {
  return new Promise((resolve) => {
    const timer = timers.setTimeout(() => resolve('timeout'), ms);
    work.then(
      (value) => {
        timers.clearTimeout(timer);
        resolve(value);
      },
      (error) => {
        timers.clearTimeout(timer);
        onError(error);
        resolve('failed');
      },
    );
  });
}

export interface StudentStopHost {
  tables: PathTables;
  timers: Timers;
  adapter: ThumbnailAdapter;
  closePeer(key: string, pc: PeerConnectionLike): void;
  log(message: string, details?: unknown): void;
}

export async function stopStudentUplink(host: StudentStopHost): Promise<void> {
  const { tables } = host;
  host.adapter.detach();
  // The adapter knows the thumbnail session's id; the room id names no thumbnail capture.
  const stopped = await boundedWait(host.timers, host.adapter.stopThumbnails(), CAPTURE_STOP_TIMEOUT_MS, (error) =>
    host.log('Student thumbnail stop failed', String(error)),
  );
  if (stopped === 'timeout') host.log('Student thumbnail stop timed out; continuing');
  for (const [teacherId, session] of tables.nativeRealtimeSendSessions) {
    await session
      .stop()
      .catch((error) => host.log('Native realtime session stop failed', { teacherId, error: String(error) }));
  }
  tables.nativeRealtimeSendSessions.clear();
  for (const channel of tables.dataChannels.values()) if (channel.readyState === 'open') channel.close();
  for (const [key, pc] of tables.peerConnections) host.closePeer(key, pc);
  tables.peerConnections.clear();
  tables.dataChannels.clear();
  for (const id of [...tables.remoteStreams.keys()]) tables.stopRemoteStream(id);
}
