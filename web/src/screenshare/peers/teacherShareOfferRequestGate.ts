// Whether a student may ask the teacher for a fresh teacher-share offer now: not while the student side is not
// ready, not for an unknown teacher or session, not right after the teacher stopped that share, and at most once
// per scope in a short window. Pure; any thread.
import { isTeacherClientId } from '../teacher-share/ids';

export const RECENT_STOP_WINDOW_MS = 15_000;
export const COALESCE_WINDOW_MS = 8_000;

export interface OfferRequestInput {
  isTeacher: boolean;
  hasSignalingClient: boolean;
  roomId: string | null | undefined;
  teacherId: string | null | undefined;
  teacherShareSessionId: string | null | undefined;
  contractSessionId?: string | null;
  activeLaneId?: string | null;
  receiverSurface?: string | null;
  receiverFreshness?: string | null;
  lastStop?: { at: number; teacherShareSessionId?: string | null } | null;
  lastRequestAt?: number | null; // for the same scope
  now: number;
}

export type OfferRequestDecision = { kind: 'send' | 'coalesced' | 'reject'; reason: string; scopeKey: string };

export function offerRequestScopeKey(input: OfferRequestInput): string {
  return [
    input.teacherId ?? '',
    input.teacherShareSessionId ?? '',
    input.activeLaneId || input.contractSessionId || 'missing-lane',
    input.receiverSurface ?? '',
    input.receiverFreshness ?? '',
  ].join(':');
}

export function decideTeacherShareOfferRequest(input: OfferRequestInput): OfferRequestDecision {
  const scopeKey = offerRequestScopeKey(input);
  const reject = (reason: string): OfferRequestDecision => ({ kind: 'reject', reason, scopeKey });
  if (input.isTeacher || !input.hasSignalingClient || !input.roomId) return reject('student-session-not-ready');
  if (!isTeacherClientId(input.teacherId)) return reject('invalid-teacher-id');
  if (!input.teacherShareSessionId) return reject('missing-teacher-share-session-id');
  const stop = input.lastStop;
  if (
    stop &&
    input.now - stop.at < RECENT_STOP_WINDOW_MS &&
    (!stop.teacherShareSessionId || stop.teacherShareSessionId === input.teacherShareSessionId)
  ) {
    return reject('recent-teacher-share-stop');
  }
  if (input.lastRequestAt != null && input.now - input.lastRequestAt < COALESCE_WINDOW_MS) {
    return { kind: 'coalesced', reason: 'recent-request-same-scope', scopeKey };
  }
  return { kind: 'send', reason: 'eligible', scopeKey };
}

export interface OfferRequestOutcome {
  requested?: boolean;
  coalesced?: boolean;
  reason?: string;
}

// Counting rule of request outcomes: neither requested nor coalesced, and not "not-relayed".
/** @public The monitoring service's request counters use it (not built yet). */
export function isRealRequestOutcome(outcome: OfferRequestOutcome): boolean {
  return !outcome.requested && !outcome.coalesced && outcome.reason !== 'not-relayed';
}
