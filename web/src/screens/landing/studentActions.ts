// The host's actions on one student's device, each held back against repeats: waking the screen (once per room
// and student in 3 s) and restarting the student's screen share (once in 8 s); and the notices when a screen
// share starts or stops. Page thread only; timers injected.
import type { Timers } from '../../services/http/timers';
import { MsgType, type SocketEnvelope } from '../../services/socket/msgTypes';

export const WAKE_REPEAT_MS = 3_000;
export const RESTART_REPEAT_MS = 8_000;
export const MANUAL_RESTART_REASON = 'monitoring:manual-restart';

/** Remembers the last time per key and lets one through per window. */
export class RepeatGuard {
  private readonly last = new Map<string, number>();
  constructor(
    private readonly timers: Timers,
    private readonly windowMs: number,
  ) {}

  pass(key: string): boolean {
    const now = this.timers.now();
    const previous = this.last.get(key);
    if (previous !== undefined && now - previous < this.windowMs) return false;
    this.last.set(key, now);
    return true;
  }
}

export interface StudentActionsDeps {
  timers: Timers;
  /** The service socket's send, or null while there is no socket. */
  send: ((msgType: number, body: unknown) => boolean) | null;
  inShell(): boolean;
  /** The teacher receive context for a student (the grid's receive side). */
  dispatchReceiveContext(studentId: string, reason: string, options: Record<string, unknown>): void;
  toast(type: 'info' | 'error', message: string): void;
  t(key: string, ...args: unknown[]): string;
  nameOf(clientId: string): string;
  log: Pick<Console, 'warn'>;
}

export function createStudentActions(deps: StudentActionsDeps) {
  const wakes = new RepeatGuard(deps.timers, WAKE_REPEAT_MS);
  const restarts = new RepeatGuard(deps.timers, RESTART_REPEAT_MS);
  return {
    /** True when the request went out. */
    wake(roomId: number | string, studentId: string): boolean {
      if (!deps.send || !wakes.pass(`${roomId}:${studentId}`)) return false;
      const requestId = `wake-screen-${roomId}-${studentId}-${deps.timers.now()}`;
      return deps.send(MsgType.WAKE_STUDENT_SCREEN, { roomId, targetStudents: [studentId], requestId });
    },

    /** A wake result for this room that left the screen asleep or not interactive shows the failure. */
    onWakeResult(roomId: number | string | null, envelope: SocketEnvelope): void {
      const data = envelope.data as Record<string, unknown> | null | undefined;
      if (envelope.status !== 'success' || !data || roomId === null || String(data.roomId) !== String(roomId)) return;
      if (data.success !== false && data.screenInteractive !== false) return;
      const name = deps.nameOf(String(data.clientId ?? ''));
      deps.toast('error', deps.t('monitoring.wakeScreenFailed', { name }));
    },

    /** True when the restart request went out. */
    restart(roomId: number | string, studentId: string): boolean {
      if (!restarts.pass(`${roomId}:${studentId}`)) return false;
      if (deps.inShell())
        deps.dispatchReceiveContext(studentId, MANUAL_RESTART_REASON, {
          forceRedelivery: true,
          reentryIntent: 'manual-restart',
          restartRequired: true,
        });
      if (!deps.send) {
        deps.log.warn('[Default] Socket not ready, cannot send restart request');
        return false;
      }
      return deps.send(MsgType.REQUEST_SCREEN_SHARE_RESTART, { roomId, targetStudents: [studentId] });
    },
  };
}

export interface CurrentPresentation {
  active: boolean;
  sessionId: string | null;
  /** The presented student (absent where only the share session is known). */
  studentId?: string | null;
  presenterName: string | null;
}

/** Whether the student (with its stream's share session) is the one presented: named, else by the session. */
export function presentedIs(
  presentation: CurrentPresentation | null,
  studentId: string,
  streamSessionId: string | null | undefined,
): boolean {
  if (!presentation?.active) return false;
  if (presentation.studentId) return presentation.studentId === studentId;
  return !!presentation.sessionId && streamSessionId === presentation.sessionId;
}

/** The notice text when a share starts or stops: a student's presentation by name, unnamed, or the plain one. */
export function shareNoticeText(
  t: StudentActionsDeps['t'],
  phase: 'started' | 'stopped',
  shareSessionId: string | null,
  presentation: CurrentPresentation | null,
): string {
  const presenting = !!presentation?.active && !!shareSessionId && presentation.sessionId === shareSessionId;
  const verb = phase === 'started' ? 'Started' : 'Ended';
  if (!presenting) return t(phase === 'started' ? 'monitoring.screenShareStarted' : 'monitoring.screenShareStopped');
  const name = presentation?.presenterName;
  return name
    ? t(`monitoring.studentPresentation${verb}`, { name })
    : t(`monitoring.studentPresentation${verb}Unnamed`);
}

/** Shows the share notice as a toast and a system notification on "screen_share". */
export function announceShare(
  deps: {
    t: StudentActionsDeps['t'];
    toast: StudentActionsDeps['toast'];
    notify(channel: string, message: string): void;
  },
  phase: 'started' | 'stopped',
  shareSessionId: string | null,
  presentation: CurrentPresentation | null,
): void {
  const text = shareNoticeText(deps.t, phase, shareSessionId, presentation);
  deps.toast('info', text);
  deps.notify('screen_share', text);
}
