// Small rules shared by the WebRTC service and the signalling client: admission of a teacher-share message on the
// student, the full tuple a teacher-authoritative negotiation must carry, and which section and user fragment a
// remote candidate belongs to. Pure; any thread.
import type { NegotiationMetadata } from './negotiationMetadata';

// ---- session admission

export type AdmissionReason =
  | 'missing_teacher_share_session_id'
  | 'missing_contract_session_id'
  | 'teacher_share_session_not_registered'
  | 'teacher_share_session_id_mismatch'
  | 'teacher_share_contract_session_mismatch'
  | 'teacher_share_session_active'
  | 'teacher_share_session_pending';

export interface RegisteredShareSession {
  teacherShareSessionId: string;
  contractSessionId: string;
  active: boolean;
}

export interface AdmissionResult {
  admitted: boolean;
  reason: AdmissionReason;
}

// `registered` is the participant's known share session, if any.
export function admitTeacherShareMessage(
  message: { teacherShareSessionId?: unknown; contractSessionId?: unknown },
  registered: RegisteredShareSession | null | undefined,
): AdmissionResult {
  const reject = (reason: AdmissionReason) => ({ admitted: false, reason });
  const sessionId = typeof message.teacherShareSessionId === 'string' ? message.teacherShareSessionId : '';
  const contractId = typeof message.contractSessionId === 'string' ? message.contractSessionId : '';
  if (!sessionId) return reject('missing_teacher_share_session_id');
  if (!contractId) return reject('missing_contract_session_id');
  if (!registered) return reject('teacher_share_session_not_registered');
  if (registered.teacherShareSessionId !== sessionId) return reject('teacher_share_session_id_mismatch');
  if (registered.contractSessionId !== contractId) return reject('teacher_share_contract_session_mismatch');
  return {
    admitted: true,
    reason: registered.active ? 'teacher_share_session_active' : 'teacher_share_session_pending',
  };
}

// ---- teacher-authoritative tuple

const USE_CASES = new Set(['initial-attach', 'baseline-switch', 'reattach', 'terminate']);
const CURRENT_BASELINES = new Set([null, 'dc-only', 'video']);
const TARGET_BASELINES = new Set(['dc-only', 'video']);

const present = (value: unknown) => typeof value === 'string' && value.length > 0;

export function missingTupleFields(metadata: Partial<NegotiationMetadata> | null | undefined): string[] {
  const m = metadata ?? {};
  const missing: string[] = [];
  if (!USE_CASES.has(m.useCase as string)) missing.push('useCase');
  if (!('currentBaseline' in m) || !CURRENT_BASELINES.has(m.currentBaseline as string | null))
    missing.push('currentBaseline');
  if (!TARGET_BASELINES.has(m.targetBaseline as string)) missing.push('targetBaseline');
  if (!present(m.contractSessionId)) missing.push('contractSessionId');
  if (!present(m.lineageId)) missing.push('lineageId');
  if (typeof m.generation !== 'number' || !Number.isFinite(m.generation)) missing.push('generation');
  if (!present(m.baselineAuthorityKey)) missing.push('baselineAuthorityKey');
  if (!present(m.activeLaneId)) missing.push('activeLaneId');
  if (!present(m.expectedPhase)) missing.push('expectedPhase');
  if (!present(m.authorityOwnerId)) missing.push('authorityOwnerId');
  return missing;
}

export function assertTeacherAuthoritativeTuple(metadata: Partial<NegotiationMetadata> | null | undefined): void {
  const missing = missingTupleFields(metadata);
  if (missing.length > 0) {
    throw new Error(
      `[NegotiationUtils] teacher-authoritative negotiation requires full canonical tuple (${missing.join(', ')})`,
    );
  }
}

// ---- candidate routing

export interface RemoteCandidate {
  candidate: string;
  sdpMid?: string | null;
  sdpMLineIndex?: number | null;
  usernameFragment?: string | null;
}

export interface CandidateRoute {
  ufrag: string | null;
  mid: string | null;
  sdpMLineIndex: number | null;
}

export function candidateUfrag(candidate: RemoteCandidate): string | null {
  if (candidate.usernameFragment) return candidate.usernameFragment;
  const match = /\sufrag\s+(\S+)/.exec(candidate.candidate ?? '');
  return match ? match[1] : null;
}

// The metadata's named section wins; otherwise the candidate's own mid.
export function routeCandidate(
  candidate: RemoteCandidate,
  metadata: Partial<NegotiationMetadata> | null | undefined,
): CandidateRoute {
  const entry = metadata?.mlineId ? metadata.mlineMap?.find((item) => item.mlineId === metadata.mlineId) : undefined;
  return {
    ufrag: candidateUfrag(candidate) ?? entry?.iceUfrag ?? null,
    mid: entry?.mid ?? candidate.sdpMid ?? null,
    sdpMLineIndex: entry ? entry.sdpIndex : (candidate.sdpMLineIndex ?? null),
  };
}
