// The record handed to signalling callbacks: a fixed set of fields, the metadata-backed ones taken from the record
// or else from its negotiation metadata, engine words of the codec transport dropped, the offer shape reduced to
// "video" or "dc-only", and re-entry fields only for records outside the teacher share. Pure; any thread.
import { readNegotiationMetadata, type NegotiationMetadata } from '../teacher-share/negotiationMetadata';
import { TEACHER_SHARE_TYPES } from './records';

const SHARE_TYPES: ReadonlySet<string> = new Set(TEACHER_SHARE_TYPES);

export interface SignalingRecord {
  type: string;
  subtype?: string;
  sessionId?: string;
  fromId: string;
  toId: string;
  sdp?: string;
  candidate?: Record<string, unknown>;
  negotiationMetadata: NegotiationMetadata | null;
  offerId?: string;
  expectedOfferShape: 'video' | 'dc-only';
  reentryIntent?: unknown;
  restartRequired?: boolean;
  [field: string]: unknown;
}

const FROM_RECORD_OR_METADATA = [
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
  'mlineSignature',
  'sdpHash',
  'useCase',
  'currentBaseline',
  'targetBaseline',
  'baselineAuthorityKey',
  'activeLaneId',
  'expectedPhase',
  'authorityOwnerId',
  'epoch',
  'timestamp',
  'plane',
  'lane',
  'dcProtocolVersion',
  'supportedLanes',
  'laneSessionId',
] as const;

const AS_RECEIVED = [
  'failureReason',
  'targetPhase',
  'requestId',
  'mode',
  'reason',
  'duplicate',
  'timingTrace',
  'studentId',
  'status',
  'detail',
  'nativeActiveOwnerState',
] as const;

// Words of the codec transport, not data-channel engines.
const TRANSPORT_WORDS = new Set(['native-webrtc-binary', 'js-webrtc-json', 'unsupported']);
const VIDEO_SHAPES = new Set(['video', 'video-capable', 'native-uplink']);

const text = (value: unknown): string | undefined => (typeof value === 'string' ? value : undefined);

export function normalizeSignalingRecord(raw: Record<string, unknown>): SignalingRecord {
  const metadata = readNegotiationMetadata(raw);
  const fromMetadata = (metadata ?? {}) as Record<string, unknown>;
  const record: SignalingRecord = {
    type: raw.type as string,
    subtype: text(raw.subtype),
    sessionId: text(raw.sessionId),
    fromId: raw.fromId as string,
    toId: raw.toId as string,
    sdp: text(raw.sdp),
    candidate:
      typeof raw.candidate === 'object' && raw.candidate !== null
        ? (raw.candidate as Record<string, unknown>)
        : undefined,
    negotiationMetadata: metadata,
    expectedOfferShape: VIDEO_SHAPES.has(raw.expectedOfferShape as string) ? 'video' : 'dc-only',
  };
  for (const field of FROM_RECORD_OR_METADATA) record[field] = raw[field] ?? fromMetadata[field];
  record.offerId = text(raw.offerId) ?? text(fromMetadata.negotiationId);

  const engine = raw.engine ?? fromMetadata.engine;
  record.engine = typeof engine === 'string' && TRANSPORT_WORDS.has(engine) ? undefined : engine;
  const engines = raw.supportedDcEngines ?? fromMetadata.supportedDcEngines;
  record.supportedDcEngines = Array.isArray(engines)
    ? engines.filter((item) => !TRANSPORT_WORDS.has(item as string))
    : engines;

  for (const field of AS_RECEIVED) record[field] = raw[field];
  if (!SHARE_TYPES.has(record.type)) {
    record.reentryIntent = raw.reentryIntent;
    record.restartRequired = raw.restartRequired === true;
  }
  return record;
}
