// A student's check of its teacher's request for a fresh teacher-share offer. Pure; page thread.
import { activeLaneIdFor, contractSessionIdFor, TEACHER_BROADCAST_PRIMARY } from '../../teacher-share/ids';

// The teacher's share session as a student remembers it per teacher.
export interface TeacherShareSession {
  ownerId: string;
  teacherShareSessionId: string;
  contractSessionId: string;
  activeLaneId: string;
  lineageId: string;
  epoch: number;
}

export type RequestOfferRejection =
  | 'non_teacher_share_contract'
  | 'missing_teacher_share_session_id'
  | 'missing_contract_session_id'
  | 'missing_negotiation_id'
  | 'missing_lineage_id'
  | 'missing_epoch'
  | 'missing_active_lane_id'
  | 'contract_session_id_mismatch'
  | 'active_lane_id_mismatch'
  | 'existing_authority_owner_mismatch'
  | 'existing_authority_incomplete'
  | 'older-epoch-authority';

export type RequestOfferVerdict =
  | { kind: 'rejected'; reason: RequestOfferRejection }
  | { kind: 'duplicate' }
  | { kind: 'bootstrap' | 'rotation'; session: TeacherShareSession; negotiationId: string };

const text = (value: unknown): string | null => (typeof value === 'string' && value.length > 0 ? value : null);

export function checkTeacherShareOfferRequest(
  teacherId: string,
  metadata: Record<string, unknown> | null | undefined,
  existing: Partial<TeacherShareSession> | null,
): RequestOfferVerdict {
  const m = metadata ?? {};
  const reject = (reason: RequestOfferRejection): RequestOfferVerdict => ({ kind: 'rejected', reason });
  if (m.contract !== TEACHER_BROADCAST_PRIMARY) return reject('non_teacher_share_contract');
  const teacherShareSessionId = text(m.teacherShareSessionId);
  if (!teacherShareSessionId) return reject('missing_teacher_share_session_id');
  const contractSessionId = text(m.contractSessionId);
  if (!contractSessionId) return reject('missing_contract_session_id');
  const negotiationId = text(m.negotiationId);
  if (!negotiationId) return reject('missing_negotiation_id');
  const lineageId = text(m.lineageId);
  if (!lineageId) return reject('missing_lineage_id');
  const epoch = m.epoch;
  if (typeof epoch !== 'number' || !Number.isFinite(epoch)) return reject('missing_epoch');
  const activeLaneId = text(m.activeLaneId);
  if (!activeLaneId) return reject('missing_active_lane_id');
  if (contractSessionId !== contractSessionIdFor(teacherId, teacherShareSessionId)) {
    return reject('contract_session_id_mismatch');
  }
  if (activeLaneId !== activeLaneIdFor(teacherId, teacherShareSessionId)) return reject('active_lane_id_mismatch');

  const session: TeacherShareSession = {
    ownerId: teacherId,
    teacherShareSessionId,
    contractSessionId,
    activeLaneId,
    lineageId,
    epoch,
  };
  if (!existing) return { kind: 'bootstrap', session, negotiationId };
  if (existing.ownerId !== teacherId) return reject('existing_authority_owner_mismatch');
  const { teacherShareSessionId: s, contractSessionId: c, activeLaneId: l, lineageId: g, epoch: e } = existing;
  if (!s || !c || !l || !g || typeof e !== 'number') return reject('existing_authority_incomplete');
  if (s === teacherShareSessionId && c === contractSessionId && l === activeLaneId && g === lineageId && e === epoch) {
    return { kind: 'duplicate' };
  }
  if (epoch < e) return reject('older-epoch-authority');
  return { kind: 'rotation', session, negotiationId };
}
