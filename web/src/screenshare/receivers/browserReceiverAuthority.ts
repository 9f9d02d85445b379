// The teacher's side for browser and whiteboard receivers: they send nothing of their own, so the teacher commits a
// synthetic receive context for each and gives it the teacher share's session and lane. Runs before the share
// starts, when a receiver joins during a share and on start retries. Page thread.
import type { OrvelTeacherNegotiationAuthorityFacade, ShareCommitInput } from '../authority/negotiationAuthority';

export interface SyntheticReceiveContext {
  subtype: 'teacher_receive_context';
  requestId: string;
  mode: 'browser-receiver';
  expectedOfferShape: 'dc-only';
  reason: 'browser-receiver-teacher-share';
  useCase: 'initial-attach';
  currentBaseline: null;
  targetBaseline: 'dc-only';
  baselineAuthorityKey: '';
  contractSessionId: '';
  activeLaneId: '';
  lineageId: string;
  epoch: 1;
  expectedPhase: 'SURVEILLANCE';
  authorityOwnerId: string;
}

/** The teacher receive contexts as this step needs them. */
export interface ReceiveContextPort {
  hasCanonicalBaseline(participantId: string): boolean;
  commit(participantId: string, context: SyntheticReceiveContext, source: string): void;
}

export interface BrowserReceiverAuthorityDeps {
  roomId(): number | string | null;
  teacherId(): string | null;
  /** The current teacher share's session id, when a share exists. */
  teacherShareSessionId(): string | null;
  contexts: ReceiveContextPort;
  authority: Pick<OrvelTeacherNegotiationAuthorityFacade, 'activateTeacherShareLane'>;
}

/** What the share's lane carries besides its session and owner: the baseline key, lineage and epoch it keeps. */
export type ReceiverLaneInput = Omit<ShareCommitInput, 'teacherShareSessionId' | 'authorityOwnerId' | 'source'>;

// Browser and whiteboard pages receive the share but send no picture and no receive context of their own.
export const isBrowserReceiverId = (id: string): boolean => id.startsWith('browser-') || id.startsWith('whiteboard-');

export function syntheticReceiveContext(roomId: number | string, receiverId: string): SyntheticReceiveContext {
  const requestId = `browser-receiver:${roomId}:${receiverId}`;
  return {
    subtype: 'teacher_receive_context',
    requestId,
    mode: 'browser-receiver',
    expectedOfferShape: 'dc-only',
    reason: 'browser-receiver-teacher-share',
    useCase: 'initial-attach',
    currentBaseline: null,
    targetBaseline: 'dc-only',
    baselineAuthorityKey: '',
    contractSessionId: '',
    activeLaneId: '',
    lineageId: requestId,
    epoch: 1,
    expectedPhase: 'SURVEILLANCE',
    authorityOwnerId: receiverId,
  };
}

/** Returns the receiver's share lane, or null while there is no share session to give it. */
export function ensureBrowserReceiverTeacherShareAuthority(
  deps: BrowserReceiverAuthorityDeps,
  participantId: string,
  source: string,
  laneInput: ReceiverLaneInput = {},
): { activeLaneId: string; contractSessionId: string; teacherShareSessionId: string } | null {
  const roomId = deps.roomId();
  const teacherId = deps.teacherId();
  if (roomId === null || !teacherId) return null;
  if (!deps.contexts.hasCanonicalBaseline(participantId)) {
    deps.contexts.commit(participantId, syntheticReceiveContext(roomId, participantId), source);
  }
  const teacherShareSessionId = deps.teacherShareSessionId();
  if (!teacherShareSessionId) return null;
  // The share's ids are built from the teacher, whoever owns the receiver's context.
  const lane = deps.authority.activateTeacherShareLane(participantId, {
    ...laneInput,
    teacherShareSessionId,
    authorityOwnerId: teacherId,
    source,
  });
  const { activeLaneId, contractSessionId } = lane;
  return { activeLaneId, contractSessionId, teacherShareSessionId };
}

/**
 * The synthetic contexts of the receivers, kept apart from the students' dispatched ones: a receiver is never sent
 * one, so the last committed context is all there is. A receiver with an authoritative baseline gets none.
 */
export function createReceiverContexts(
  hasAuthoritativeBaseline: (id: string) => boolean = () => false,
): ReceiveContextPort & {
  get(id: string): SyntheticReceiveContext | null;
} {
  const contexts = new Map<string, SyntheticReceiveContext>();
  return {
    hasCanonicalBaseline: (id) => hasAuthoritativeBaseline(id),
    commit: (id, context) => void contexts.set(id, context),
    get: (id) => contexts.get(id) ?? null,
  };
}
