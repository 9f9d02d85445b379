// The teacher's answer to a student's offer failed: the student's receive path is torn down, the student is told
// why, gets its receive context again (forced, restart required) and is asked for a fresh offer. One heal runs per
// student at a time; a failure during the doubling cool-down is healed once, later, unless the path recovered or
// another heal ran meanwhile. Single page thread; clock and timers injected.
import type { Timers } from '../../services/http/timers';

const TAG = '[OrvelTeacherReceiveOfferAutoHeal]';
export const OFFER_HEAL_BASE_COOLDOWN_MS = 3_000;
export const OFFER_HEAL_MAX_COOLDOWN_MS = 30_000;
export const OFFER_HEAL_MIN_DEFER_MS = 250;
export const OFFER_HEAL_WATCHDOG_MS = 3_500;

export type OfferRejectReasonClass =
  'MLINE_MISMATCH' | 'INVALID_METADATA' | 'TRANSPORT_MISMATCH' | 'AUTHORITY_MISMATCH';

type Metadata = Record<string, unknown>;

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));
const isStudentId = (id: string) => /^(student-|special-room-)/.test(id);

export function classifyOfferRejection(error: unknown): OfferRejectReasonClass {
  const text = errorText(error).toLowerCase();
  if (['m-line', 'mline', 'order of m'].some((word) => text.includes(word))) return 'MLINE_MISMATCH';
  if (['metadata', 'authority', 'contract'].some((word) => text.includes(word))) return 'INVALID_METADATA';
  if (
    ['closed', 'signalingstate', 'wrong state', 'setremotedescription', 'setlocaldescription', 'transport'].some(
      (word) => text.includes(word),
    )
  ) {
    return 'TRANSPORT_MISMATCH';
  }
  return 'AUTHORITY_MISMATCH';
}

export const offerHealCooldownMs = (retryCount: number) =>
  Math.min(OFFER_HEAL_MAX_COOLDOWN_MS, OFFER_HEAL_BASE_COOLDOWN_MS * 2 ** Math.min(Math.max(retryCount - 1, 0), 4));

export interface OfferAutoHealDeps {
  timers: Pick<Timers, 'now' | 'setTimeout' | 'clearTimeout'>;
  log: Pick<Console, 'info' | 'warn'>;
  isTeacher(): boolean;
  // Tears the student's receive path down: the connection, its data channels, the remote stream, the negotiation
  // state and its watchdogs, the teacher's authoritative receive state and the recovery of that path.
  resetReceivePath(studentId: string, peerKey: string): void;
  sendAnswerRejected(studentId: string, reasonClass: OfferRejectReasonClass, metadata: Metadata | null): void;
  // The student's receive context again, forced, with a restart and the fault-recovery intent.
  redispatchReceiveContext(studentId: string): void;
  isNativeBroadcastTarget(studentId: string): boolean;
  scheduleFanoutKeyframe(reason: string): void;
  requestOffer(studentId: string, metadata: Metadata): Promise<boolean>;
  diag(event: { cause: string; clientId: string; message: string; extra?: Record<string, unknown> }): void;
}

export interface OfferRejection {
  fromClientId: string;
  peerKey: string;
  error: unknown;
  metadata: Metadata | null;
  source: string;
}

interface HealState {
  inFlight: boolean;
  cooldownUntil: number;
  retryCount: number;
  fence: number;
  lastStartedAt: number | null;
  lastRecoveredAt: number | null;
  lastAnswerSentAt: number | null;
  deferredTimer: unknown;
  watchdogTimer: unknown;
}

export class OrvelTeacherReceiveOfferAutoHeal {
  private readonly states = new Map<string, HealState>();

  constructor(private readonly deps: OfferAutoHealDeps) {}

  private state(studentId: string): HealState {
    let state = this.states.get(studentId);
    if (!state) {
      state = {
        inFlight: false,
        cooldownUntil: 0,
        retryCount: 0,
        fence: 0,
        lastStartedAt: null,
        lastRecoveredAt: null,
        lastAnswerSentAt: null,
        deferredTimer: null,
        watchdogTimer: null,
      };
      this.states.set(studentId, state);
    }
    return state;
  }

  // Whether the failure is this heal's: only a teacher's failed answer to a student is.
  autoHealRejectedStudentOffer(rejection: OfferRejection): boolean {
    const { deps } = this;
    const studentId = rejection.fromClientId;
    if (!deps.isTeacher() || !isStudentId(studentId)) return false;
    const reasonClass = classifyOfferRejection(rejection.error);
    const state = this.state(studentId);
    const now = deps.timers.now();
    if (state.inFlight) {
      deps.log.info(`${TAG} SKIPPED_IN_FLIGHT`, { studentId, reasonClass, source: rejection.source });
      return true;
    }
    if (now < state.cooldownUntil) {
      this.scheduleDeferred(studentId, state, rejection, Math.max(state.cooldownUntil - now, OFFER_HEAL_MIN_DEFER_MS));
      return true;
    }
    void this.hardRecovery(studentId, state, rejection, reasonClass);
    return true;
  }

  // An answer to this student went out: evidence that its path recovered.
  noteAnswerSent(studentId: string): void {
    const state = this.states.get(studentId);
    if (!state) return;
    const now = this.deps.timers.now();
    state.lastAnswerSentAt = now;
    if (state.lastStartedAt !== null) state.lastRecoveredAt = now;
  }

  private recoveredSince(state: HealState, since: number | null): boolean {
    return state.lastRecoveredAt !== null && since !== null && state.lastRecoveredAt >= since;
  }

  private scheduleDeferred(studentId: string, state: HealState, rejection: OfferRejection, delayMs: number): void {
    const { deps } = this;
    if (state.deferredTimer !== null) deps.timers.clearTimeout(state.deferredTimer);
    const fence = state.fence;
    const scheduledAt = deps.timers.now();
    deps.log.info(`${TAG} DEFERRED_RECOVERY_SCHEDULED`, { studentId, delayMs, fence });
    deps.diag({
      cause: 'recovery_scheduled',
      clientId: studentId,
      message: 'Offer auto-heal deferred until the cool-down ends',
      extra: { delayMs },
    });
    state.deferredTimer = deps.timers.setTimeout(() => {
      state.deferredTimer = null;
      if (this.states.get(studentId) !== state) return;
      if (state.fence !== fence || state.inFlight || this.recoveredSince(state, scheduledAt)) {
        deps.log.info(`${TAG} DEFERRED_RECOVERY_DROPPED`, { studentId, fence, currentFence: state.fence });
        return;
      }
      void this.hardRecovery(studentId, state, rejection, classifyOfferRejection(rejection.error));
    }, delayMs);
  }

  private async hardRecovery(
    studentId: string,
    state: HealState,
    rejection: OfferRejection,
    reasonClass: OfferRejectReasonClass,
  ): Promise<void> {
    const { deps } = this;
    state.inFlight = true;
    state.retryCount += 1;
    state.fence += 1;
    state.lastStartedAt = deps.timers.now();
    const fence = state.fence;
    if (state.watchdogTimer !== null) deps.timers.clearTimeout(state.watchdogTimer);
    state.watchdogTimer = null;
    deps.log.warn(`${TAG} HARD_RECOVERY`, {
      studentId,
      peerKey: rejection.peerKey,
      reasonClass,
      retryCount: state.retryCount,
      source: rejection.source,
      error: errorText(rejection.error),
    });
    deps.diag({
      cause: 'hard_recovery',
      clientId: studentId,
      message: 'Rejected student offer: receive path reset and a fresh offer requested',
      extra: { reasonClass, retryCount: state.retryCount },
    });
    try {
      deps.resetReceivePath(studentId, rejection.peerKey);
      deps.sendAnswerRejected(studentId, reasonClass, rejection.metadata);
      deps.redispatchReceiveContext(studentId);
      if (deps.isNativeBroadcastTarget(studentId)) deps.scheduleFanoutKeyframe('offer-auto-heal');
      if (!rejection.metadata) {
        deps.log.info(`${TAG} REQUEST_OFFER_SKIPPED_NO_FRESH_METADATA`, { studentId });
      } else {
        const metadata = rejection.metadata;
        await this.requestOffer(studentId, metadata, 'offer_auto_heal');
        state.watchdogTimer = deps.timers.setTimeout(() => {
          state.watchdogTimer = null;
          if (this.states.get(studentId) !== state || state.fence !== fence) return;
          if (this.recoveredSince(state, state.lastStartedAt)) return;
          deps.log.info(`${TAG} WATCHDOG_REQUEST_OFFER`, { studentId, fence });
          void this.requestOffer(studentId, metadata, 'offer_auto_heal_watchdog').then((sent) => {
            if (!sent) {
              deps.diag({
                cause: 'watchdog_request_offer_failed',
                clientId: studentId,
                message: 'Offer auto-heal watchdog could not request a fresh offer',
              });
            }
          });
        }, OFFER_HEAL_WATCHDOG_MS);
      }
    } catch (error) {
      deps.log.warn(`${TAG} Hard recovery step failed`, { studentId, error: errorText(error) });
    } finally {
      state.inFlight = false;
      state.cooldownUntil = deps.timers.now() + offerHealCooldownMs(state.retryCount);
    }
  }

  private async requestOffer(studentId: string, metadata: Metadata, reason: string): Promise<boolean> {
    try {
      return await this.deps.requestOffer(studentId, { ...metadata, reason });
    } catch (error) {
      this.deps.log.warn(`${TAG} Offer request failed`, { studentId, reason, error: errorText(error) });
      return false;
    }
  }

  forget(studentId: string): void {
    const state = this.states.get(studentId);
    if (!state) return;
    if (state.deferredTimer !== null) this.deps.timers.clearTimeout(state.deferredTimer);
    if (state.watchdogTimer !== null) this.deps.timers.clearTimeout(state.watchdogTimer);
    this.states.delete(studentId);
  }

  reset(): void {
    for (const id of [...this.states.keys()]) this.forget(id);
  }
}
