// What a signalling client is built from and what its users hand it: the callbacks, the transport it rides on,
// its injected dependencies, the payload shapes of its sends, and the tables that route a received record to its
// callback. Single page thread.
import { realTimers, type Timers } from '../../services/http/timers';
import { monitoringLogger, type MonitoringEventInput } from '../../services/monitoring/monitoringLogger';
import { reportSignalingServiceError } from '../../services/room/membershipRecovery';
import type { SocketEnvelope } from '../../services/socket/msgTypes';
import { presentationPresence, type PresentationPresenceStore } from '../teacher-share/presentationPresence';
import type { SignalingRecord } from './normalizeRecord';
import type { RecoveryDirective } from './recoveryDirective';

export type RecordCallback = (record: SignalingRecord) => void | Promise<void>;

export interface SignalingCallbacks {
  onConnect?: () => void;
  onDisconnect?: () => void;
  onError?: (error: Error) => void;
  onOffer?: RecordCallback;
  onAnswer?: RecordCallback;
  onIceCandidate?: RecordCallback;
  onRequestOffer?: RecordCallback;
  onTeacherShareOffer?: RecordCallback;
  onTeacherShareAnswer?: RecordCallback;
  onTeacherShareIceCandidate?: RecordCallback;
  onTeacherShareRequestOffer?: RecordCallback;
  onTeacherShareStop?: RecordCallback;
  onStatusOffer?: RecordCallback;
  onStatusAnswer?: RecordCallback;
  onStatusIceCandidate?: RecordCallback;
  onStatusRequestOffer?: RecordCallback;
  onTeacherReceiveContext?: RecordCallback;
  onTeacherReceiveContextRequest?: RecordCallback;
  onTeacherReceiveContextAck?: RecordCallback;
  onTeacherReceiveContextStatus?: RecordCallback;
  onUpgradeProposal?: RecordCallback;
  onLineageCreated?: RecordCallback;
  onAnswerRejected?: RecordCallback;
  onRecoveryDirective?: (directive: RecoveryDirective) => void | Promise<void>;
}

// The part of the socket bridge the client rides on.
export interface SignalingTransport {
  sendMessage(msgType: number, body: unknown, requestId?: string): boolean;
  onMessageType(msgType: number, handler: (envelope: SocketEnvelope) => void): () => void;
  on(event: 'open', handler: (payload: Record<string, never>) => void): void;
  off(event: 'open', handler?: (payload: Record<string, never>) => void): void;
  isConnected(): boolean;
}

export type MonitorLevel = 'info' | 'warn' | 'error';

export interface SignalingClientDeps {
  timers: Timers;
  randomUUID(): string;
  log: Pick<Console, 'debug' | 'log' | 'warn' | 'error'>;
  monitor(level: MonitorLevel, event: MonitoringEventInput): void;
  // Service error texts go to the room's membership recovery.
  reportServiceError(errorText: string): unknown;
  // The presentation session a teacher-share offer names.
  presentationSessionId(): string | null;
  // The presentation presence that message 97 updates.
  presence?: Pick<PresentationPresenceStore, 'apply'>;
}

export const defaultSignalingDeps = (): SignalingClientDeps => ({
  timers: realTimers,
  randomUUID: () => globalThis.crypto.randomUUID(),
  log: console,
  monitor: (level, event) => void monitoringLogger.log(level, event),
  reportServiceError: reportSignalingServiceError,
  presentationSessionId: () => {
    const presence = presentationPresence.get();
    return presence.active ? presence.sessionId : null;
  },
});

export type SessionDescriptionLike = string | { type?: string; sdp?: string | null };

export interface IceCandidateLike {
  candidate: string;
  sdpMid?: string | null;
  sdpMLineIndex?: number | null;
  usernameFragment?: string | null;
  type?: string | null;
}

export type ReceiveContextSubtype =
  'teacher_receive_context' | 'teacher_receive_context_ack' | 'teacher_receive_context_status';

export interface ReceiveContext {
  subtype?: ReceiveContextSubtype;
  requestId?: string;
  reason?: string;
  duplicate?: boolean;
  [field: string]: unknown;
}

export const RECEIVE_CONTEXT_FIELDS = [
  'useCase',
  'currentBaseline',
  'targetBaseline',
  'reentryIntent',
  'restartRequired',
  'lineageId',
  'epoch',
  'mode',
  'expectedOfferShape',
  'baselineAuthorityKey',
  'contractSessionId',
  'activeLaneId',
  'expectedPhase',
  'authorityOwnerId',
  'restoreAttemptId',
] as const;

// A student's report of its uplink start towards the teacher's context.
export const RECEIVE_CONTEXT_STATUS_FIELDS = [
  'status',
  'detail',
  'nativeActiveOwnerState',
  'lineageId',
  'epoch',
] as const;

export const RECORD_CALLBACKS: Record<string, keyof SignalingCallbacks> = {
  offer: 'onOffer',
  answer: 'onAnswer',
  'ice-candidate': 'onIceCandidate',
  'request-offer': 'onRequestOffer',
  'teacher-share-offer': 'onTeacherShareOffer',
  'teacher-share-answer': 'onTeacherShareAnswer',
  'teacher-share-ice-candidate': 'onTeacherShareIceCandidate',
  'teacher-share-request-offer': 'onTeacherShareRequestOffer',
  'teacher-share-stop': 'onTeacherShareStop',
  'status-offer': 'onStatusOffer',
  'status-answer': 'onStatusAnswer',
  'status-ice-candidate': 'onStatusIceCandidate',
  'status-request-offer': 'onStatusRequestOffer',
  'upgrade-proposal': 'onUpgradeProposal',
  'lineage-created': 'onLineageCreated',
  'answer-rejected': 'onAnswerRejected',
};
export const HANDSHAKE_CALLBACKS: Record<string, keyof SignalingCallbacks> = {
  teacher_receive_context: 'onTeacherReceiveContext',
  teacher_receive_context_request: 'onTeacherReceiveContextRequest',
  teacher_receive_context_ack: 'onTeacherReceiveContextAck',
  teacher_receive_context_status: 'onTeacherReceiveContextStatus',
};
export const REQUIRED_CALLBACKS = new Set(['onOffer', 'onAnswer', 'onIceCandidate', 'onRequestOffer']);
export const WEBRTC_CALLBACKS: (keyof SignalingCallbacks)[] = [
  'onOffer',
  'onAnswer',
  'onIceCandidate',
  'onRequestOffer',
  'onUpgradeProposal',
  'onLineageCreated',
  'onAnswerRejected',
  'onTeacherReceiveContext',
  'onTeacherReceiveContextRequest',
  'onTeacherReceiveContextAck',
  'onTeacherReceiveContextStatus',
];

// The candidate as a record carries it: the platform's type, else the word after "typ" in the line.
export function candidateRecord(candidate: IceCandidateLike): Record<string, unknown> {
  const type = candidate.type || /\btyp\s+(\S+)/.exec(candidate.candidate ?? '')?.[1] || undefined;
  return {
    candidate: candidate.candidate,
    sdpMid: candidate.sdpMid ?? null,
    sdpMLineIndex: candidate.sdpMLineIndex ?? null,
    usernameFragment: candidate.usernameFragment ?? null,
    type,
  };
}
