// The student's side of a teacher share: which incoming share session is recorded, when a teacher is guarded (its
// share holds the route, so the student's own primary lane for that teacher stays put), the route barrier that
// clears stale negotiation tracking when the share's identity changes, the selection hold that keeps a received share
// selected, and whether a new native offer from the teacher replaces the receive peer. Page thread.
import { normalizeContract, SHARE_CONTRACT } from './contracts';
import { buildRecvShareKey, isTeacherClientId, TEACHER_BROADCAST_PRIMARY } from '../teacher-share/ids';
import type { NegotiationMetadata } from '../teacher-share/negotiationMetadata';
import type { TeacherShareStateMachine } from '../teacher-share/shareStateMachine';
import type { ShareDescriptor } from '../teacher-share/shareStores';

export const ROUTE_BARRIER_REASON_PREFIX = 'teacher_share_route_barrier:';
export const SELECTION_HOLD_REASON_PREFIX = 'teacher-share-selection-hold:';

export type SenderReplacement =
  'native_sender_lineage_replaced' | 'native_sender_session_replaced' | 'reuse_existing_peer';

export interface ReceiveBaseline {
  lineageId: string | null;
  epoch: number | null;
  baseline: string | null;
}

export interface ActiveStreamEntry {
  participantId: string;
  contractSessionId: string;
  activeLaneId: string;
  baselineAuthorityKey: string | null;
  source: 'remoteStreams';
  multicastGroup: '';
  multicastAddress: '';
  profileType: 'teacher';
  networkMode: 'webrtc_p2p_native_direct' | 'webrtc_p2p';
  renderState: 'ready';
  renderReason: string;
  streamId: string | null;
}

export interface ReceiveGuardDeps {
  records: TeacherShareStateMachine;
  isStudent(): boolean;
  // The student's receive-context baseline for a teacher, if one is committed.
  receiveBaseline(teacherId: string): ReceiveBaseline | null;
  clearNegotiationTracking(peerKey: string, reason: string): void;
  // Retires the teacher's active-stream entries of the other baseline family.
  retireOppositeFamily(teacherId: string, targetFamily: 'realtime' | 'thumbnail'): void;
  upsertActiveStream(entry: ActiveStreamEntry): void;
  nativeDirectMode(teacherId: string): boolean;
  monitoringSelects(teacherId: string, streamId: string | null): boolean;
  selectRealtime(teacherId: string, streamId: string | null): void;
}

export interface GuardContext {
  teacherId: string;
  peerKey: string;
  descriptor: ShareDescriptor;
}

const text = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);

// The "o=" line's session id: the second field.
export function sdpOriginSessionId(sdp: string | null | undefined): string | null {
  const line = (sdp ?? '').split(/\r?\n/).find((entry) => entry.startsWith('o='));
  return line?.slice(2).trim().split(/\s+/)[1] ?? null;
}

// A native sender that was replaced (new lineage, or a new SDP session) needs a new receive peer.
export function decideNativeSenderReplacement(
  previous: { lineageId?: unknown; sdp?: string | null } | null,
  incoming: { lineageId?: unknown; sdp: string },
): SenderReplacement {
  if (!previous) return 'reuse_existing_peer';
  const before = text(previous.lineageId);
  const after = text(incoming.lineageId);
  if (before && after && before !== after) return 'native_sender_lineage_replaced';
  const beforeSession = sdpOriginSessionId(previous.sdp);
  const afterSession = sdpOriginSessionId(incoming.sdp);
  if (beforeSession && afterSession && beforeSession !== afterSession) return 'native_sender_session_replaced';
  return 'reuse_existing_peer';
}

export class TeacherShareReceiveGuard {
  private readonly barrierTokens = new Map<string, string>();

  constructor(private readonly deps: ReceiveGuardDeps) {}

  // Records the share session an incoming negotiation names; "active" activates the descriptor, "pending" only
  // ensures it. Returns whether the metadata named a share session.
  registerIncomingSession(
    teacherId: string,
    metadata: Partial<NegotiationMetadata> | null | undefined,
    status: 'pending' | 'active',
    source: string,
  ): boolean {
    if (!metadata) return false;
    const contract =
      normalizeContract(metadata.contract) ??
      (metadata.intent === TEACHER_BROADCAST_PRIMARY ? SHARE_CONTRACT : null) ??
      (metadata.peerRole === 'student-requesting-teacher-broadcast-primary' ? SHARE_CONTRACT : null);
    const sessionId = text(metadata.teacherShareSessionId);
    const contractSessionId = text(metadata.contractSessionId);
    if (contract !== SHARE_CONTRACT || !sessionId || !contractSessionId) return false;
    const baseline = this.deps.receiveBaseline(teacherId);
    this.deps.records.ensureDescriptor({
      participantId: teacherId,
      teacherShareSessionId: sessionId,
      contractSessionId,
      activeLaneId: text(metadata.activeLaneId),
      authorityOwnerId: text(metadata.authorityOwnerId) ?? teacherId,
      baselineAuthorityKey: text(metadata.baselineAuthorityKey),
      expectedPhase: text(metadata.expectedPhase),
      lineageId: text(metadata.lineageId) ?? baseline?.lineageId ?? null,
      epoch: typeof metadata.generation === 'number' ? metadata.generation : (baseline?.epoch ?? null),
      baseline: baseline?.baseline ?? null,
      source,
    });
    if (status === 'active') this.deps.records.activateDescriptor(teacherId, source);
    return true;
  }

  // Only a student guards, only a teacher, and only while a share descriptor names both session ids.
  guardContext(teacherId: string, peerKey?: string | null): GuardContext | null {
    if (!this.deps.isStudent() || !isTeacherClientId(teacherId)) return null;
    const descriptor = this.deps.records.stores.descriptors.get(teacherId);
    if (!descriptor?.teacherShareSessionId || !descriptor.contractSessionId) return null;
    const shareKey = buildRecvShareKey(teacherId, descriptor.teacherShareSessionId);
    if (peerKey && peerKey !== shareKey) return null;
    return { teacherId, peerKey: shareKey, descriptor };
  }

  // While the share holds a teacher, the student's primary lane for it is not changed by anything but the share.
  suppressesPrimaryLaneMutation(teacherId: string, contract: unknown): boolean {
    if (contract === TEACHER_BROADCAST_PRIMARY) return false;
    return this.guardContext(teacherId) !== null;
  }

  // Returns true when the share's identity changed and the barrier cleared the old tracking.
  applyRouteBarrier(teacherId: string, reason: string): boolean {
    const context = this.guardContext(teacherId);
    if (!context) return false;
    const { descriptor } = context;
    const token = [
      descriptor.contractSessionId || 'none',
      descriptor.lineageId || 'none',
      typeof descriptor.epoch === 'number' ? String(descriptor.epoch) : 'none',
    ].join('|');
    if (this.barrierTokens.get(context.peerKey) === token) return false;
    this.deps.clearNegotiationTracking(context.peerKey, `${ROUTE_BARRIER_REASON_PREFIX}${reason}`);
    this.barrierTokens.set(context.peerKey, token);
    this.deps.retireOppositeFamily(teacherId, 'realtime');
    return true;
  }

  // Keeps a received share selected: its active-stream entry is upserted and monitoring shows it.
  holdSelection(teacherId: string, stream: { id: string } | null, reason: string): boolean {
    const context = this.guardContext(teacherId);
    if (!context || !stream) return false;
    const { descriptor } = context;
    this.deps.upsertActiveStream({
      participantId: teacherId,
      contractSessionId: descriptor.contractSessionId ?? '',
      activeLaneId: descriptor.activeLaneId ?? '',
      baselineAuthorityKey: descriptor.baselineAuthorityKey,
      source: 'remoteStreams',
      multicastGroup: '',
      multicastAddress: '',
      profileType: 'teacher',
      networkMode: this.deps.nativeDirectMode(teacherId) ? 'webrtc_p2p_native_direct' : 'webrtc_p2p',
      renderState: 'ready',
      renderReason: `${SELECTION_HOLD_REASON_PREFIX}${reason}`,
      streamId: stream.id,
    });
    this.deps.retireOppositeFamily(teacherId, 'realtime');
    if (!this.deps.monitoringSelects(teacherId, stream.id)) this.deps.selectRealtime(teacherId, stream.id);
    return true;
  }

  // Whether a native direct offer from a teacher replaces the student's receive peer for it.
  nativeSenderReplacement(
    teacherId: string,
    previous: { lineageId?: unknown; sdp?: string | null } | null,
    incoming: { lineageId?: unknown; sdp: string },
  ): SenderReplacement {
    if (!isTeacherClientId(teacherId)) return 'reuse_existing_peer';
    return decideNativeSenderReplacement(previous, incoming);
  }

  forget(teacherId: string): void {
    for (const key of [...this.barrierTokens.keys()]) {
      if (key.startsWith(`recv-share-${teacherId}:`)) this.barrierTokens.delete(key);
    }
  }
}
