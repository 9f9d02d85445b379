// Sends every student of the room out when the teacher leaves: one KICK_CLIENT per student with the reason
// "class_ended", and waits for the sends at most a fixed time. Page thread only; timers injected.
import type { Timers } from '../../services/http/timers';
import { MsgType } from '../../services/socket/msgTypes';

export const EXPEL_REASON = 'class_ended';
export const EXPEL_SEND_LIMIT_MS = 3_000;

/** The socket as the expel uses it; a send may answer later. */
export interface ExpelTransport {
  sendMessage(msgType: number, body: unknown): boolean | Promise<boolean>;
}

export interface ExpelSendOutcome {
  /** Sends that went out before the limit. */
  sent: number;
  failed: number;
  timedOut: boolean;
}

/** The students of a room: clients whose profile type is "student". */
export function studentIdsOf(clients: Record<string, Record<string, unknown>>): string[] {
  return Object.entries(clients)
    .filter(([, profile]) => profile?.type === 'student')
    .map(([id]) => id);
}

export async function sendExpelKicks(
  transport: ExpelTransport,
  roomId: number | string,
  studentIds: readonly string[],
  timers: Timers,
  limitMs = EXPEL_SEND_LIMIT_MS,
): Promise<ExpelSendOutcome> {
  let sent = 0;
  let failed = 0;
  const sends = studentIds.map((targetClientId) =>
    Promise.resolve()
      .then(() => transport.sendMessage(MsgType.KICK_CLIENT, { roomId, targetClientId, reason: EXPEL_REASON }))
      .then(
        (ok) => void (ok ? (sent += 1) : (failed += 1)),
        () => void (failed += 1),
      ),
  );
  let handle: unknown = null;
  const limit = new Promise<'timeout'>((resolve) => {
    handle = timers.setTimeout(() => resolve('timeout'), limitMs);
  });
  const outcome = await Promise.race([Promise.all(sends).then(() => 'done' as const), limit]);
  timers.clearTimeout(handle);
  return { sent, failed, timedOut: outcome === 'timeout' };
}
