// The checks negotiation runs before it acts: whether a teacher admits a student's thumbnail offer while a realtime
// receive connection of that student exists, whether the teacher may make its own offer on a path, and the offer
// auto-heal record of each student. Pure; any thread.
import { TEACHER_BROADCAST_PRIMARY } from '../../teacher-share/ids';

// The teacher's receive ingress for one student, as the negotiation authority committed it.
export interface ReceiveIngress {
  expectedPhase: 'REALTIME' | 'SURVEILLANCE';
  contractSessionId: string | null;
  lineageId: string | null;
  generation: number | null;
  // The session of the student's realtime receive path that was retired, if any.
  retiredRealtimeSessionId: string | null;
}

export type PhaseGuardVerdict = { admit: true } | { admit: false; reason: string; detail: string };

const text = (value: unknown) => (typeof value === 'string' && value !== '' ? value : null);
const number = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : null);

// A thumbnail offer that arrives while the student's realtime receive connection exists may belong to a session the
// teacher already left; only an offer of the ingress's own session, lineage and generation gets through.
export function decidePhaseGuard(input: {
  phase: string;
  realtimeReceiveExists: boolean;
  ingress: ReceiveIngress | null;
  metadata: Record<string, unknown> | null;
}): PhaseGuardVerdict {
  const { ingress, metadata } = input;
  if (input.phase !== 'SURVEILLANCE' || !input.realtimeReceiveExists || !ingress) return { admit: true };
  if (ingress.expectedPhase === 'REALTIME') {
    return { admit: false, reason: 'WRONG_PHASE', detail: 'teacher_recv_ingress_expects_realtime' };
  }
  const session = text(metadata?.contractSessionId);
  if (ingress.contractSessionId && session !== ingress.contractSessionId) {
    const stale = session !== null && session === ingress.retiredRealtimeSessionId;
    return {
      admit: false,
      reason: stale ? 'STALE_SESSION' : 'AUTHORITY_MISMATCH',
      detail: 'contract_session_mismatch',
    };
  }
  const lineage = text(metadata?.lineageId);
  const generation = number(metadata?.generation);
  const lineageDiffers = ingress.lineageId !== null && lineage !== ingress.lineageId;
  const generationDiffers = ingress.generation !== null && generation !== ingress.generation;
  if (lineageDiffers || generationDiffers) {
    const older = generation !== null && ingress.generation !== null && generation < ingress.generation;
    return {
      admit: false,
      reason: older ? 'STALE_SESSION' : 'AUTHORITY_MISMATCH',
      detail: lineageDiffers ? 'lineage_mismatch' : 'generation_mismatch',
    };
  }
  return { admit: true };
}

// What the negotiation authority says of the teacher's own offer on a path.
export interface LocalOfferAuthority {
  // The path's authority is "student-uplink-primary" with the teacher answering only.
  answerOnly: boolean;
  // The contract verdict denies a local offer.
  verdictDenies: boolean;
  // A direct media offer from the teacher to this student is blocked.
  directMediaBlocked: boolean;
  // The canonical teacher-share tuple of the student resolves.
  shareTupleResolved: boolean;
}

const isShareLane = (lane: string | null) => lane !== null && lane.startsWith('teacher-share-lane:');

// Why a teacher must not make this offer, or null when it may.
export function localOfferSuppression(
  request: Record<string, unknown>,
  authority: LocalOfferAuthority,
  carriesMedia: boolean,
): string | null {
  const answerOnlyRequest = request.contract === 'student-uplink-primary' && request.teacherRole === 'answer-only';
  if (authority.answerOnly || answerOnlyRequest) return 'answer-only';
  if (authority.verdictDenies) return 'contract-verdict-denies-local-offer';
  if (carriesMedia && authority.directMediaBlocked) return 'direct-media-offer-blocked';
  if (request.contract === TEACHER_BROADCAST_PRIMARY) {
    if (!isShareLane(text(request.activeLaneId))) return 'active-lane-not-teacher-share';
    if (!authority.shareTupleResolved) return 'teacher-share-tuple-unresolved';
  }
  return null;
}
