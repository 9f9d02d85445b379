// Signalling records: which of the socket's message numbers carry records, the record types and which number carries them,
// the teacher-share form of the four negotiation types, the flattening of negotiation metadata into a record, and
// the session scope read from a record's session id. Pure; any thread.
import { MsgType } from '../../services/socket/msgTypes';
import { isTeacherShareNegotiation } from '../teacher-share/ids';
import type { NegotiationMetadata } from '../teacher-share/negotiationMetadata';

export const SIGNALING_RECORD_MSG_TYPES: readonly number[] = [
  MsgType.WEBRTC_SIGNALING,
  MsgType.TEACHER_SHARE_SIGNALING,
  MsgType.STATUS_SIGNALING,
];

export type BaseNegotiationType = 'offer' | 'answer' | 'ice-candidate' | 'request-offer';

export const TEACHER_SHARE_TYPES = [
  'teacher-share-offer',
  'teacher-share-answer',
  'teacher-share-ice-candidate',
  'teacher-share-request-offer',
  'teacher-share-stop',
] as const;

export const FILE_TRANSFER_TYPES = new Set([
  'file-transfer-capability-request',
  'file-transfer-capability-response',
  'file-transfer-transport-select',
  'file-transfer-transport-selected',
]);

export const TEACHER_SHARE_METADATA_REQUIRED = 'Teacher-share transport requires teacher-share negotiation metadata';

export interface Route {
  type: string;
  msgType: number;
}

// A base type goes as its teacher-share form on 72 exactly when its metadata is a teacher-share negotiation.
export function routeFor(type: BaseNegotiationType, metadata?: Partial<NegotiationMetadata> | null): Route {
  return isTeacherShareNegotiation(metadata)
    ? { type: `teacher-share-${type}`, msgType: MsgType.TEACHER_SHARE_SIGNALING }
    : { type, msgType: MsgType.WEBRTC_SIGNALING };
}

// Copied to the top level whenever metadata is present.
export const FLATTENED_FIELDS = [
  'restoreAttemptId',
  'phase',
  'lineageId',
  'offerVersion',
  'inReplyTo',
  'generation',
  'intent',
  'peerRole',
  'contract',
  'contractSessionId',
  'teacherShareSessionId',
  'mlineId',
  'mlineIndex',
  'mlineMap',
  'mlineOrder',
  'mlineSignature',
  'sdpHash',
  'timestamp',
  'baselineAuthorityKey',
  'activeLaneId',
  'authorityOwnerId',
  'useCase',
  'currentBaseline',
  'targetBaseline',
  'expectedPhase',
  'epoch',
] as const;

// Copied only where the record has none of its own.
export const DATA_CHANNEL_FIELDS = [
  'plane',
  'lane',
  'engine',
  'dcProtocolVersion',
  'supportedDcEngines',
  'supportedLanes',
  'laneSessionId',
] as const;

export type SignalingBody = Record<string, unknown> & { type: string };

export function withMetadata(body: SignalingBody, metadata?: Partial<NegotiationMetadata> | null): SignalingBody {
  if (!metadata) return body;
  const source = metadata as Record<string, unknown>;
  const out: SignalingBody = { ...body, negotiationMetadata: metadata };
  for (const field of FLATTENED_FIELDS) if (source[field] !== undefined) out[field] = source[field];
  if (source.negotiationId !== undefined) out.offerId = source.negotiationId;
  for (const field of DATA_CHANNEL_FIELDS) {
    if (out[field] === undefined && source[field] !== undefined) out[field] = source[field];
  }
  return out;
}

export type SessionScope = 'independent' | 'file-transfer' | 'unknown' | 'room';

export function sessionScopeOf(sessionId: unknown): SessionScope {
  if (typeof sessionId !== 'string' || sessionId.length === 0) return 'unknown';
  if (sessionId.startsWith('independent:')) return 'independent';
  if (sessionId.startsWith('file-transfer:') || sessionId.startsWith('file-transfer-native:')) return 'file-transfer';
  return 'room';
}

// The room's media services leave offers, answers, candidates and offer requests of other scopes alone.
export const isRoomMediaScope = (sessionId: unknown): boolean => {
  const scope = sessionScopeOf(sessionId);
  return scope === 'room' || scope === 'unknown';
};
