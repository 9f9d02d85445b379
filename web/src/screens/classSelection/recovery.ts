// Offering an interrupted class again when class selection is entered: a student's class is rejoined at once, a
// teacher's is offered in the abnormal-session prompt, and anything left of the old connection is discarded with a
// named reason. Page thread only.
import type { RecoveryRecord } from '../../services/auth/sessionRecoveryHelper';
import type { ToastType } from '../../services/notifications/toastStore';
import type { Identity } from './identity';
import type { JoinSource } from './joinFlow';

export const CHECKING_END_DELAY_MS = 200;

interface RecoveryTransport {
  isActuallyConnected(): boolean;
  isCurrentlyReconnecting(): boolean;
  resetStaleState(): void;
}

export interface TerminalGateView {
  getSnapshot(): { kind: string };
  close(reason: string): void;
}

export interface DiscardDeps {
  transport(): RecoveryTransport | null;
  gate: TerminalGateView;
  cleanupForFreshAttempt(reason: 'fresh_attempt'): Promise<{ success: boolean; failedItems?: string[] } | unknown>;
  log: Pick<Console, 'warn'>;
}

// A transport that is down, reconnecting or abnormally ended is cleaned up for a fresh attempt; the abnormal state
// is closed with the reason in every case.
export async function discardRecoverableTransport(deps: DiscardDeps, reason: string): Promise<void> {
  const transport = deps.transport();
  const abnormal = deps.gate.getSnapshot().kind === 'abnormal-recoverable';
  if (transport && (!transport.isActuallyConnected() || transport.isCurrentlyReconnecting() || abnormal)) {
    try {
      const result = (await deps.cleanupForFreshAttempt('fresh_attempt')) as {
        success?: boolean;
        failedItems?: string[];
      };
      if (result && result.success === false) {
        deps.log.warn('[ClassSelection] Fresh-attempt clean-up partly failed:', reason, result.failedItems ?? []);
      }
    } catch (error) {
      deps.log.warn(
        '[ClassSelection] Fresh-attempt clean-up failed:',
        reason,
        error instanceof Error ? error.message : error,
      );
    }
  }
  deps.gate.close(reason);
}

export interface RecoveryStore {
  getSession(): Promise<RecoveryRecord | null>;
  clearSession(options?: { preserveTeacherRecoveryAuth?: boolean }): Promise<unknown>;
  checkRoomExists(roomCode: string): Promise<boolean>;
  checkRecoverableSession(): Promise<RecoveryRecord | null>;
  isReconnectAttempting(roomCode: string): Promise<boolean>;
  markReconnectAttempting(roomCode: string): Promise<void>;
  clearReconnectAttempting(): Promise<void>;
  dismissReconnect(roomCode: string): Promise<void>;
  isReconnectDismissed(roomCode: string): Promise<boolean>;
}

export interface PromptChoice {
  roomCode: string;
  onDismiss(): void;
  onReconnect(): void;
}

export interface RecoveryDeps {
  identity(): Identity;
  store: RecoveryStore;
  gate: TerminalGateView;
  transport(): RecoveryTransport | null;
  // A join, an auto-connect or a room action is under way.
  busy(): boolean;
  joinInFlightFor(roomCode: string): boolean;
  join(roomCode: string, source: JoinSource): Promise<unknown>;
  discard(reason: string): Promise<void>;
  isHardFailure(error: unknown): boolean;
  prompt(choice: PromptChoice): void;
  toast(type: ToastType, key: string): void;
  endChecking(): void;
  setEntering(on: boolean): void;
  timers: { setTimeout(fn: () => void, ms: number): unknown };
  log: Pick<Console, 'info' | 'warn'>;
}

let runningChecks = 0;

const signedInType = (identity: Identity): 'teacher' | 'student' | null =>
  identity.kind === 'teacher' ? 'teacher' : identity.kind === 'other' ? null : 'student';

async function reconnect(deps: RecoveryDeps, roomCode: string): Promise<void> {
  await deps.store.markReconnectAttempting(roomCode);
  await deps.discard('before_reconnect_join');
  try {
    await deps.join(roomCode, 'recovery');
    await deps.store.clearReconnectAttempting();
    deps.toast('info', 'classSelection.joinSuccess');
  } catch (error) {
    await deps.store.clearReconnectAttempting();
    if (deps.isHardFailure(error)) {
      deps.toast('error', 'reconnect.sessionEndedSearching');
      await deps.store.clearSession();
    } else {
      deps.toast('error', 'reconnect.timeout');
      await deps.store.dismissReconnect(roomCode);
    }
  }
}

async function dismiss(deps: RecoveryDeps, roomCode: string, preserveTeacherRecoveryAuth: boolean): Promise<void> {
  await deps.store.dismissReconnect(roomCode);
  await deps.store.clearReconnectAttempting();
  await deps.store.clearSession(preserveTeacherRecoveryAuth ? { preserveTeacherRecoveryAuth: true } : undefined);
  await deps.discard('reconnect_prompt_dismissed');
}

// The check on entering the screen; returns what it did (for the log and the tests).
export async function runRecoveryCheck(deps: RecoveryDeps): Promise<string> {
  if (runningChecks > 0) return 'skipped';
  runningChecks += 1;
  try {
    return await check(deps);
  } finally {
    runningChecks -= 1;
    deps.timers.setTimeout(() => deps.endChecking(), CHECKING_END_DELAY_MS);
  }
}

async function check(deps: RecoveryDeps): Promise<string> {
  if (deps.gate.getSnapshot().kind === 'explicit-terminal' || deps.busy()) return 'skipped';
  const transport = deps.transport();
  if (transport && !transport.isActuallyConnected()) transport.resetStaleState();
  if (transport?.isActuallyConnected()) return 'skipped';
  const record = await deps.store.checkRecoverableSession();
  if (!record) return 'none';
  const identity = deps.identity();
  const signed = signedInType(identity);
  const roomCode = record.roomCode;
  if (signed !== null && record.userType !== signed) {
    await deps.store.clearSession();
    await deps.store.clearReconnectAttempting();
    await deps.discard('abnormal_session_user_type_mismatch');
    return 'user-type-mismatch';
  }
  if (await deps.store.isReconnectAttempting(roomCode)) return 'already-reconnecting';
  if (await deps.store.isReconnectDismissed(roomCode)) {
    await deps.discard('reconnect_previously_dismissed');
    return 'dismissed';
  }
  if (record.userType === 'teacher' && signed === 'teacher') return 'teacher';
  if (record.userType === 'student' && signed === 'student') {
    deps.endChecking();
    if (!deps.joinInFlightFor(roomCode)) {
      await deps
        .join(roomCode, 'recovery')
        .catch((error: unknown) =>
          deps.log.warn('[ClassSelection] Recovery join failed:', error instanceof Error ? error.message : error),
        );
    }
    return 'student-join';
  }
  deps.prompt({
    roomCode,
    onDismiss: () => void dismiss(deps, roomCode, false),
    onReconnect: () => void reconnect(deps, roomCode),
  });
  return 'prompt';
}

// A signed-in teacher's own interrupted class: cleared when its room is gone, else offered while `offerValid`.
export async function runTeacherRecovery(deps: RecoveryDeps, offerValid: () => boolean): Promise<string> {
  const identity = deps.identity();
  if (identity.kind !== 'teacher' || !identity.accessToken || deps.busy()) return 'skipped';
  const record = await deps.store.getSession();
  if (!record || record.userType !== 'teacher') return 'none';
  const roomCode = record.roomCode;
  if (!(await deps.store.checkRoomExists(roomCode))) {
    await deps.store.clearSession({ preserveTeacherRecoveryAuth: true });
    await deps.store.clearReconnectAttempting();
    return 'room-gone';
  }
  await deps.discard('teacher_recovery_offer');
  if (!offerValid()) return 'withdrawn';
  deps.prompt({
    roomCode,
    onDismiss: () => void dismiss(deps, roomCode, true),
    onReconnect: () =>
      void (async () => {
        deps.setEntering(true);
        await deps.discard('teacher_recovery_rejoin');
        try {
          await deps.join(roomCode, 'recovery');
        } catch (error) {
          if (deps.isHardFailure(error)) {
            await deps.store.clearSession({ preserveTeacherRecoveryAuth: true });
            await deps.discard('teacher_recovery_hard_failure');
          } else {
            await deps.store.dismissReconnect(roomCode);
          }
        } finally {
          await deps.store.clearReconnectAttempting();
          deps.setEntering(false);
        }
      })(),
  });
  return 'prompt';
}
