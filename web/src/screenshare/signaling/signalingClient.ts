// `SignalingClient`: carries the WebRTC signalling records of the page through the classroom service over the
// page's service socket. It sends offers, answers, candidates and offer requests (as teacher-share records on 72
// when their metadata says so), the status-lane and receive-context records and the teacher's stop signal; it
// matches service replies to its requests; and it classifies, normalises and dispatches every received record to
// the callback of its type. It owns no socket: one client exists per signalling user, built by the socket factory.
//
// Single page thread: every method and callback runs on it. Timers, ids and telemetry are injected.
import { realTimers, type Timers } from '../../services/http/timers';
import { monitoringLogger, type MonitoringEventInput } from '../../services/monitoring/monitoringLogger';
import { reportSignalingServiceError } from '../../services/room/membershipRecovery';
import type { SocketEnvelope } from '../../services/socket/msgTypes';
import { isTeacherShareNegotiation } from '../../services/teacher-share/ids';
import type { NegotiationMetadata } from '../../services/teacher-share/negotiationMetadata';
import { presentationPresence } from '../../services/teacher-share/presentationPresence';
import { redactSignalingMessage } from '../../services/teacher-share/signalingErrors';
import { classifyEnvelope, extractSignalingPayload, type Classification } from './classifyEnvelope';
import { normalizeSignalingRecord, type SignalingRecord } from './normalizeRecord';
import {
  FILE_TRANSFER_TYPES,
  routeFor,
  SIGNALING_RECORD_MSG_TYPES,
  SignalingMsgType as M,
  TEACHER_SHARE_METADATA_REQUIRED,
  withMetadata,
  type BaseNegotiationType,
  type SignalingBody,
} from './records';
import { mapRecoveryDirective, type RecoveryDirective } from './recoveryDirective';

const TAG = '[SignalingClient]';
export const REQUEST_OFFER_TIMEOUT_MS = 5_000;
export const DEFAULT_REQUEST_TIMEOUT_MS = 10_000;
export const SEND_CONNECTION_WAIT_MS = 3_000;
export const SEND_CONNECTION_POLL_MS = 100;
export const CONNECT_CHECK_INTERVAL_MS = 500;
export const CONNECT_CHECK_LIMIT = 20;
export const DEBUG_LOG_WINDOW_MS = 15_000;
export const RUNTIME_STATE_REJECTED_TEXT = '서버가 방 화면공유 상태 보고를 거부했다: ';

type RecordCallback = (record: SignalingRecord) => void | Promise<void>;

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

const RECEIVE_CONTEXT_FIELDS = [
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

const RECORD_CALLBACKS: Record<string, keyof SignalingCallbacks> = {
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
const HANDSHAKE_CALLBACKS: Record<string, keyof SignalingCallbacks> = {
  teacher_receive_context: 'onTeacherReceiveContext',
  teacher_receive_context_request: 'onTeacherReceiveContextRequest',
  teacher_receive_context_ack: 'onTeacherReceiveContextAck',
  teacher_receive_context_status: 'onTeacherReceiveContextStatus',
};
const REQUIRED_CALLBACKS = new Set(['onOffer', 'onAnswer', 'onIceCandidate', 'onRequestOffer']);
const WEBRTC_CALLBACKS: (keyof SignalingCallbacks)[] = [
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

interface PendingRequest {
  msgType: number;
  timer: unknown;
  resolve(envelope: SocketEnvelope): void;
  reject(error: Error): void;
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));
const sdpOf = (description: SessionDescriptionLike) =>
  typeof description === 'string' ? description : (description?.sdp ?? '');

export class SignalingClient {
  private readonly deps: SignalingClientDeps;
  private bridge: SignalingTransport | null;
  private connected = false;
  private roomId: string | null = null;
  private readonly pending = new Map<string, PendingRequest>();
  private readonly unsubscribes: (() => void)[] = [];
  private readonly runtimeStateRejections = new Set<string>();
  private readonly debugSeen = new Map<string, { at: number; suppressed: number }>();
  private connectTimer: unknown = null;

  constructor(
    readonly serverUrl: string,
    private readonly clientId: string,
    private readonly callbacks: SignalingCallbacks,
    bridge: SignalingTransport | null,
    deps: Partial<SignalingClientDeps> = {},
  ) {
    this.deps = { ...defaultSignalingDeps(), ...deps };
    this.bridge = bridge;
    if (!bridge) return;
    this.subscribe(bridge);
    if (bridge.isConnected()) {
      this.connected = true;
      this.callbacks.onConnect?.();
    } else {
      this.watchConnection(1);
    }
  }

  // ---- subscriptions and connection

  private subscribe(bridge: SignalingTransport): void {
    const given = (names: (keyof SignalingCallbacks)[]) => names.some((name) => this.callbacks[name] !== undefined);
    const listen = (msgType: number) =>
      this.unsubscribes.push(bridge.onMessageType(msgType, (envelope) => void this.receive(msgType, envelope)));
    if (given(WEBRTC_CALLBACKS)) listen(M.WebRTCSignaling);
    if (
      given([
        'onTeacherShareOffer',
        'onTeacherShareAnswer',
        'onTeacherShareIceCandidate',
        'onTeacherShareRequestOffer',
        'onTeacherShareStop',
      ])
    ) {
      listen(M.TeacherShareSignaling);
    }
    if (given(['onStatusOffer', 'onStatusAnswer', 'onStatusIceCandidate', 'onStatusRequestOffer']))
      listen(M.StatusSignaling);
    if (given(['onRecoveryDirective'])) listen(M.RecoveryDirective);
    listen(M.RoomRuntimeState);
    bridge.on('open', this.opened);
    this.unsubscribes.push(() => bridge.off('open', this.opened));
  }

  private readonly opened = (): void => {
    this.connected = true;
    this.runtimeStateRejections.clear();
    this.callbacks.onConnect?.();
  };

  private watchConnection(check: number): void {
    this.connectTimer = this.deps.timers.setTimeout(() => {
      this.connectTimer = null;
      const bridge = this.bridge;
      if (!bridge || this.connected) return;
      if (bridge.isConnected()) {
        this.connected = true;
        this.callbacks.onConnect?.();
        return;
      }
      if (check < CONNECT_CHECK_LIMIT) {
        this.watchConnection(check + 1);
        return;
      }
      this.deps.monitor('error', {
        module: 'SignalingClient',
        eventCode: 'SIGNALING_TIMEOUT',
        message: 'SocketBridge connection timeout',
        context: { clientId: this.clientId, handled: true, tags: { failure_reason: 'socket_bridge_connect_timeout' } },
      });
      this.callbacks.onError?.(new Error('SocketBridge connection timeout'));
    }, CONNECT_CHECK_INTERVAL_MS);
  }

  isConnected(): boolean {
    const bridge = this.bridge;
    if (bridge && typeof bridge.isConnected === 'function') return bridge.isConnected();
    return this.connected;
  }

  // Resolves true once connected, false after the time-out (polling every `pollMs`).
  waitForConnection(timeoutMs = 5_000, pollMs = 500): Promise<boolean> {
    return new Promise((resolve) => {
      const started = this.deps.timers.now();
      const check = () => {
        if (!this.bridge) return resolve(false);
        if (this.isConnected()) return resolve(true);
        if (this.deps.timers.now() - started >= timeoutMs) return resolve(false);
        this.deps.timers.setTimeout(check, pollMs);
      };
      check();
    });
  }

  setRoomId(roomId: string | null): void {
    this.roomId = roomId;
  }

  getRoomId(): string | null {
    return this.roomId;
  }

  getClientId(): string {
    return this.clientId;
  }

  // Waiting requests are left to their timers.
  disconnect(): void {
    for (const unsubscribe of this.unsubscribes.splice(0)) unsubscribe();
    if (this.connectTimer !== null) this.deps.timers.clearTimeout(this.connectTimer);
    this.connectTimer = null;
    this.bridge = null;
    const wasConnected = this.connected;
    this.connected = false;
    if (wasConnected) this.callbacks.onDisconnect?.();
  }

  // ---- sending primitives

  private async ready(waitForConnection: boolean): Promise<boolean> {
    if (!this.bridge) {
      this.deps.log.warn(`${TAG} Cannot send: no socket bridge`);
      return false;
    }
    if (!waitForConnection || this.isConnected()) return true;
    const connected = await this.waitForConnection(SEND_CONNECTION_WAIT_MS, SEND_CONNECTION_POLL_MS);
    if (!connected) this.deps.log.warn(`${TAG} Cannot send: socket bridge stayed disconnected`);
    return connected;
  }

  private transmit(msgType: number, body: SignalingBody, requestId?: string): boolean {
    const bridge = this.bridge;
    if (!bridge) {
      this.deps.log.warn(`${TAG} Cannot send: no socket bridge`);
      return false;
    }
    try {
      const sent = bridge.sendMessage(msgType, body, requestId);
      if (!sent) this.deps.log.warn(`${TAG} Transport refused ${body.type} (msgType ${msgType})`);
      return sent;
    } catch (error) {
      this.deps.log.error(`${TAG} Send of ${body.type} threw:`, error);
      return false;
    }
  }

  private fireAndForget(msgType: number, body: SignalingBody): boolean {
    const sent = this.transmit(msgType, body);
    if (!sent) this.deps.log.warn(`${TAG} Fire-and-forget send reported failure:`, body.type);
    return sent;
  }

  private async sendAccepted(msgType: number, body: SignalingBody): Promise<boolean> {
    if (!(await this.ready(true))) return false;
    return this.transmit(msgType, body, this.deps.randomUUID());
  }

  // The request/reply primitive: resolves with the service's reply, rejects on an error reply, a refused send or
  // the time-out.
  sendRequestAsync(msgType: number, body: unknown, timeoutMs = DEFAULT_REQUEST_TIMEOUT_MS): Promise<SocketEnvelope> {
    const requestId = this.deps.randomUUID();
    return new Promise<SocketEnvelope>((resolve, reject) => {
      const timer = this.deps.timers.setTimeout(() => {
        this.pending.delete(requestId);
        reject(new Error(`Request timeout: MsgType ${msgType} (${timeoutMs}ms)`));
      }, timeoutMs);
      this.pending.set(requestId, { msgType, timer, resolve, reject });
      let sent = false;
      try {
        sent = this.bridge?.sendMessage(msgType, body, requestId) ?? false;
      } catch (error) {
        this.deps.log.error(`${TAG} Request send threw:`, error);
      }
      if (!sent) {
        this.deps.timers.clearTimeout(timer);
        this.pending.delete(requestId);
        reject(new Error(`Transport send failed: MsgType ${msgType}`));
      }
    });
  }

  private settle(requestId: string, envelope: SocketEnvelope): void {
    const request = this.pending.get(requestId);
    if (!request) return;
    this.pending.delete(requestId);
    this.deps.timers.clearTimeout(request.timer);
    if (envelope.status === 'error') request.reject(new Error(envelope.message || 'Request failed'));
    else request.resolve(envelope);
  }

  private settleOldest(msgType: number, envelope: SocketEnvelope): boolean {
    for (const [requestId, request] of this.pending) {
      if (request.msgType === msgType) {
        this.settle(requestId, envelope);
        return true;
      }
    }
    return false;
  }

  // ---- records

  private base(type: string, sessionId: string, toId: string): SignalingBody {
    return { type, sessionId, fromId: this.clientId, toId };
  }

  private negotiationBody(
    kind: BaseNegotiationType,
    sessionId: string,
    toId: string,
    extra: Record<string, unknown>,
    metadata?: Partial<NegotiationMetadata> | null,
  ): { msgType: number; body: SignalingBody } {
    const route = routeFor(kind, metadata);
    let carried = metadata;
    if (route.msgType === M.TeacherShareSignaling && kind === 'offer' && metadata && !metadata.presentationSessionId) {
      const presentationSessionId = this.deps.presentationSessionId();
      if (presentationSessionId) carried = { ...metadata, presentationSessionId };
    }
    const body = withMetadata({ ...this.base(route.type, sessionId, toId), ...extra }, carried);
    return { msgType: route.msgType, body };
  }

  private requireTeacherShare(metadata: Partial<NegotiationMetadata> | null | undefined): void {
    if (!isTeacherShareNegotiation(metadata)) throw new Error(TEACHER_SHARE_METADATA_REQUIRED);
  }

  private withTrace(body: SignalingBody, timingTrace?: Record<string, unknown>): SignalingBody {
    return timingTrace ? { ...body, timingTrace } : body;
  }

  // ---- offers and answers

  async sendOfferAsync(
    sessionId: string,
    toId: string,
    description: SessionDescriptionLike,
    metadata?: Partial<NegotiationMetadata> | null,
    timingTrace?: Record<string, unknown>,
  ): Promise<boolean> {
    const { msgType, body } = this.negotiationBody('offer', sessionId, toId, { sdp: sdpOf(description) }, metadata);
    return this.sendAccepted(msgType, this.withTrace(body, timingTrace));
  }

  async sendAnswerAsync(
    sessionId: string,
    toId: string,
    description: SessionDescriptionLike,
    metadata?: Partial<NegotiationMetadata> | null,
    timingTrace?: Record<string, unknown>,
  ): Promise<boolean> {
    const { msgType, body } = this.negotiationBody('answer', sessionId, toId, { sdp: sdpOf(description) }, metadata);
    return this.sendAccepted(msgType, this.withTrace(body, timingTrace));
  }

  sendOffer(
    sessionId: string,
    toId: string,
    description: SessionDescriptionLike,
    metadata?: Partial<NegotiationMetadata> | null,
  ): boolean {
    const { msgType, body } = this.negotiationBody('offer', sessionId, toId, { sdp: sdpOf(description) }, metadata);
    return this.fireAndForget(msgType, body);
  }

  sendAnswer(
    sessionId: string,
    toId: string,
    description: SessionDescriptionLike,
    metadata?: Partial<NegotiationMetadata> | null,
  ): boolean {
    const { msgType, body } = this.negotiationBody('answer', sessionId, toId, { sdp: sdpOf(description) }, metadata);
    return this.fireAndForget(msgType, body);
  }

  sendIceCandidate(
    sessionId: string,
    toId: string,
    candidate: IceCandidateLike,
    metadata?: Partial<NegotiationMetadata> | null,
  ): boolean {
    const { msgType, body } = this.negotiationBody(
      'ice-candidate',
      sessionId,
      toId,
      { candidate: candidateRecord(candidate) },
      metadata,
    );
    return this.fireAndForget(msgType, body);
  }

  private requestOfferBody(
    sessionId: string,
    toId: string,
    metadata?: Partial<NegotiationMetadata> | null,
    timingTrace?: Record<string, unknown>,
  ) {
    const trace = { ...(timingTrace ?? {}) };
    if (trace.requestOfferSentAt === undefined) trace.requestOfferSentAt = this.deps.timers.now();
    const { msgType, body } = this.negotiationBody('request-offer', sessionId, toId, {}, metadata);
    return { msgType, body: { ...body, timingTrace: trace } };
  }

  // On 70 the service's reply decides: false when it says the request was not relayed. On 72 only the send counts.
  async sendRequestOfferAsync(
    sessionId: string,
    toId: string,
    metadata?: Partial<NegotiationMetadata> | null,
    timingTrace?: Record<string, unknown>,
  ): Promise<boolean> {
    const { msgType, body } = this.requestOfferBody(sessionId, toId, metadata, timingTrace);
    if (msgType === M.TeacherShareSignaling) return this.sendAccepted(msgType, body);
    return this.relayedRequest(msgType, body);
  }

  sendRequestOffer(
    sessionId: string,
    toId: string,
    metadata?: Partial<NegotiationMetadata> | null,
    timingTrace?: Record<string, unknown>,
  ): boolean {
    const { msgType, body } = this.requestOfferBody(sessionId, toId, metadata, timingTrace);
    return this.fireAndForget(msgType, body);
  }

  private async relayedRequest(msgType: number, body: SignalingBody): Promise<boolean> {
    if (!(await this.ready(true))) return false;
    try {
      const reply = await this.sendRequestAsync(msgType, body, REQUEST_OFFER_TIMEOUT_MS);
      const data = (reply.data ?? {}) as Record<string, unknown>;
      if (data.success === false || data.relayed === false) {
        this.deps.log.warn(`${TAG} REQUEST_OFFER acknowledged but not relayed:`, {
          toId: body.toId,
          type: body.type,
          data,
        });
        return false;
      }
      return true;
    } catch (error) {
      this.deps.log.warn(`${TAG} ${body.type} request failed:`, redactSignalingMessage(errorText(error)));
      return false;
    }
  }

  // ---- the teacher share

  async sendTeacherShareOfferAsync(
    sessionId: string,
    toId: string,
    description: SessionDescriptionLike,
    metadata: Partial<NegotiationMetadata>,
    timingTrace?: Record<string, unknown>,
  ): Promise<boolean> {
    this.requireTeacherShare(metadata);
    return this.sendOfferAsync(sessionId, toId, description, metadata, timingTrace);
  }

  async sendTeacherShareAnswerAsync(
    sessionId: string,
    toId: string,
    description: SessionDescriptionLike,
    metadata: Partial<NegotiationMetadata>,
    timingTrace?: Record<string, unknown>,
  ): Promise<boolean> {
    this.requireTeacherShare(metadata);
    return this.sendAnswerAsync(sessionId, toId, description, metadata, timingTrace);
  }

  sendTeacherShareIceCandidate(
    sessionId: string,
    toId: string,
    candidate: IceCandidateLike,
    metadata: Partial<NegotiationMetadata>,
  ): boolean {
    this.requireTeacherShare(metadata);
    return this.sendIceCandidate(sessionId, toId, candidate, metadata);
  }

  async sendTeacherShareRequestOfferAsync(
    sessionId: string,
    toId: string,
    metadata: Partial<NegotiationMetadata>,
    timingTrace?: Record<string, unknown>,
  ): Promise<boolean> {
    this.requireTeacherShare(metadata);
    return this.sendRequestOfferAsync(sessionId, toId, metadata, timingTrace);
  }

  // Tells one student the share ended; true when the service relayed it. A send that throws is reported and
  // rethrown.
  async sendTeacherShareStopAsync(
    sessionId: string,
    toId: string,
    metadata: Partial<NegotiationMetadata> | null,
    reason?: string,
  ): Promise<boolean> {
    const body = withMetadata(
      { ...this.base('teacher-share-stop', sessionId, toId), reason, timestamp: this.deps.timers.now() },
      metadata,
    );
    const report = (level: MonitorLevel, eventCode: string, message: string, error?: unknown) =>
      this.deps.monitor(level, {
        module: 'SignalingClient',
        eventCode,
        message,
        error: error instanceof Error ? error : undefined,
        context: {
          clientId: this.clientId,
          peerId: toId,
          handled: true,
          tags: { lane: 'teacher_broadcast', role: 'send', phase: 'recovery' },
          extra: { reason: reason ?? null, teacherShareSessionId: metadata?.teacherShareSessionId ?? null },
        },
      });
    let reply: SocketEnvelope;
    try {
      if (!this.bridge) throw new Error('Socket bridge unavailable');
      reply = await this.sendRequestAsync(M.TeacherShareSignaling, body, REQUEST_OFFER_TIMEOUT_MS);
    } catch (error) {
      report(
        'warn',
        'TEACHER_SHARE_STOP_SIGNAL_THREW',
        'Teacher share stop signal send threw; student may keep a frozen last frame',
        error,
      );
      throw error;
    }
    const data = (reply.data ?? {}) as Record<string, unknown>;
    const relayed = data.success !== false && data.relayed !== false;
    if (relayed) report('info', 'TEACHER_SHARE_STOP_SIGNAL_RELAYED', 'Teacher share stop signal relayed to students');
    else {
      report(
        'warn',
        'TEACHER_SHARE_STOP_SIGNAL_NOT_RELAYED',
        'Teacher share stop signal was not relayed (server rejected); student may keep a frozen last frame',
      );
    }
    return relayed;
  }

  // ---- the status lane

  async sendStatusOfferAsync(
    sessionId: string,
    toId: string,
    description: SessionDescriptionLike,
    metadata?: Partial<NegotiationMetadata> | null,
  ): Promise<boolean> {
    return this.sendAccepted(
      M.StatusSignaling,
      withMetadata({ ...this.base('status-offer', sessionId, toId), sdp: sdpOf(description) }, metadata),
    );
  }

  async sendStatusAnswerAsync(
    sessionId: string,
    toId: string,
    description: SessionDescriptionLike,
    metadata?: Partial<NegotiationMetadata> | null,
  ): Promise<boolean> {
    return this.sendAccepted(
      M.StatusSignaling,
      withMetadata({ ...this.base('status-answer', sessionId, toId), sdp: sdpOf(description) }, metadata),
    );
  }

  sendStatusIceCandidate(
    sessionId: string,
    toId: string,
    candidate: IceCandidateLike,
    metadata?: Partial<NegotiationMetadata> | null,
  ): boolean {
    return this.fireAndForget(
      M.StatusSignaling,
      withMetadata(
        { ...this.base('status-ice-candidate', sessionId, toId), candidate: candidateRecord(candidate) },
        metadata,
      ),
    );
  }

  async sendStatusRequestOfferAsync(
    sessionId: string,
    toId: string,
    metadata?: Partial<NegotiationMetadata> | null,
  ): Promise<boolean> {
    const body = withMetadata(
      {
        ...this.base('status-request-offer', sessionId, toId),
        timingTrace: { requestOfferSentAt: this.deps.timers.now() },
      },
      metadata,
    );
    return this.relayedRequest(M.StatusSignaling, body);
  }

  // ---- lineage outcomes and receive-context handshakes

  sendAnswerRejected(
    sessionId: string,
    toId: string,
    failureReason: string,
    metadata?: Partial<NegotiationMetadata> | null,
  ): boolean {
    return this.fireAndForget(
      M.WebRTCSignaling,
      withMetadata({ ...this.base('answer-rejected', sessionId, toId), failureReason }, metadata),
    );
  }

  private handshakeBody(subtype: string, sessionId: string, toId: string, context: ReceiveContext): SignalingBody {
    const body: SignalingBody = {
      ...this.base('handshake', sessionId, toId),
      subtype,
      requestId: context.requestId ?? this.deps.randomUUID(),
      reason: context.reason,
      timestamp: this.deps.timers.now(),
    };
    if (subtype !== 'teacher_receive_context_request') {
      for (const field of RECEIVE_CONTEXT_FIELDS) body[field] = context[field];
    }
    if (subtype === 'teacher_receive_context_ack') body.duplicate = context.duplicate;
    return body;
  }

  sendTeacherReceiveContext(sessionId: string, toId: string, context: ReceiveContext): boolean {
    return this.fireAndForget(
      M.WebRTCSignaling,
      this.handshakeBody(context.subtype ?? 'teacher_receive_context', sessionId, toId, context),
    );
  }

  async sendTeacherReceiveContextAsync(
    sessionId: string,
    toId: string,
    context: ReceiveContext,
    timeoutMs = 5_000,
  ): Promise<boolean> {
    if (!(await this.ready(true))) return false;
    const body = this.handshakeBody(context.subtype ?? 'teacher_receive_context', sessionId, toId, context);
    try {
      await this.sendRequestAsync(M.WebRTCSignaling, body, timeoutMs);
      return true;
    } catch (error) {
      this.deps.log.warn(`${TAG} Receive context not delivered:`, redactSignalingMessage(errorText(error)));
      return false;
    }
  }

  sendTeacherReceiveContextRequest(
    sessionId: string,
    toId: string,
    request: { requestId?: string; reason?: string } = {},
  ): boolean {
    return this.fireAndForget(
      M.WebRTCSignaling,
      this.handshakeBody('teacher_receive_context_request', sessionId, toId, request),
    );
  }

  sendRealtimeUplinkBitrate(sessionId: string, toId: string, targetBitrate: number): boolean {
    return this.fireAndForget(M.WebRTCSignaling, {
      ...this.base('handshake', sessionId, toId),
      subtype: 'realtime_uplink_bitrate',
      targetBitrate,
      timestamp: this.deps.timers.now(),
    });
  }

  // ---- receiving

  private async receive(msgType: number, envelope: SocketEnvelope): Promise<void> {
    try {
      await this.handleEnvelope(msgType, envelope);
    } catch (error) {
      this.deps.log.error(`${TAG} Failed to handle msgType ${msgType}:`, error);
    }
  }

  private async handleEnvelope(msgType: number, envelope: SocketEnvelope): Promise<void> {
    const isRecordType = SIGNALING_RECORD_MSG_TYPES.includes(msgType);
    let classification: Classification | null = null;
    if (isRecordType) {
      try {
        classification = classifyEnvelope(envelope);
      } catch (error) {
        this.deps.log.warn(`${TAG} Classification failed:`, error);
      }
    }
    const requestId = typeof envelope.requestId === 'string' && envelope.requestId ? envelope.requestId : null;

    if (requestId) {
      if (this.pending.has(requestId)) {
        this.settle(requestId, envelope);
        return;
      }
      if (!classification || !isRecordType) {
        this.deps.log.warn(`${TAG} ORVEL_SIGNALING_REQUESTID_WITHOUT_PENDING`, { msgType, requestId });
      } else if (classification.kind === 'malformed') {
        this.deps.log.warn(`${TAG} ORVEL_SIGNALING_REQUESTID_WITHOUT_PENDING`, {
          msgType,
          requestId,
          reason: classification.reason,
        });
      }
    } else if (!isRecordType) {
      if (!this.settleOldest(msgType, envelope)) {
        this.debugOnce('no-pending', String(msgType), `${TAG} ORVEL_SIGNALING_NO_PENDING_REQUEST_FOR_MSGTYPE`, {
          msgType,
        });
      }
    } else if (classification?.kind === 'delivery-ack') {
      this.settleOldest(msgType, envelope);
    }

    if (isRecordType && classification) {
      if (classification.kind === 'signaling' || classification.kind === 'handshake') {
        await this.dispatch(classification.payload!);
        return;
      }
      if (classification.kind === 'delivery-ack') return;
      if (classification.kind === 'malformed') {
        this.deps.log.warn(`${TAG} ORVEL_SIGNALING_MISSING_PAYLOAD`, { msgType, reason: classification.reason });
        return;
      }
    }

    if (msgType === M.RoomRuntimeState) {
      this.runtimeStateReply(envelope);
      return;
    }
    const status = envelope.status;
    if ((status === 'success' || status === 'accepted') && msgType !== M.RecoveryDirective) return;
    if (status === 'error') {
      const message = envelope.message || envelope.errorCode || 'unknown';
      if (classification?.kind !== 'delivery-error') {
        this.deps.log.error(`${TAG} Service error (msgType ${msgType}):`, redactSignalingMessage(String(message)));
      }
      this.deps.reportServiceError(String(message));
      return;
    }
    if (status === 'signal' && envelope.data) {
      const payload = extractSignalingPayload(envelope);
      if (payload) await this.dispatch(payload);
      return;
    }
    if (msgType === M.RecoveryDirective && (status === 'success' || status === 'accepted') && envelope.data) {
      await this.recoveryDirective(envelope.data);
    }
  }

  private async recoveryDirective(data: unknown): Promise<void> {
    const outcome = mapRecoveryDirective(data);
    if (outcome.kind === 'invalid') {
      this.deps.log.warn(`${TAG} Invalid Msg75 payload received, ignoring`);
      return;
    }
    if (outcome.kind === 'ack') return;
    await this.callbacks.onRecoveryDirective?.(outcome.directive);
  }

  private runtimeStateReply(envelope: SocketEnvelope): void {
    if (envelope.status === 'success' || envelope.status === 'accepted') return;
    if (envelope.errorCode === 'unsupported_msg_type') return;
    const key = `${String(envelope.errorCode ?? '')}|${envelope.message ?? ''}`;
    if (this.runtimeStateRejections.has(key)) return;
    this.runtimeStateRejections.add(key);
    const said = envelope.message || (envelope.errorCode as string | undefined) || 'unknown';
    this.deps.monitor('warn', {
      module: 'SignalingClient',
      eventCode: 'ROOM_RUNTIME_STATE_REPORT_REJECTED',
      message: `${RUNTIME_STATE_REJECTED_TEXT}${said}`,
      context: {
        clientId: this.clientId,
        handled: true,
        extra: { errorCode: envelope.errorCode ?? null, roomId: this.roomId },
      },
    });
  }

  private async dispatch(raw: Record<string, unknown>): Promise<void> {
    if (typeof raw.type !== 'string' || !raw.type) {
      this.deps.log.warn(`${TAG} Message missing type field, ignoring`);
      return;
    }
    if (typeof raw.fromId !== 'string' || !raw.fromId || typeof raw.toId !== 'string' || !raw.toId) {
      this.deps.log.warn(`${TAG} Message missing fromId/toId fields, ignoring`, { type: raw.type });
      return;
    }
    if (raw.toId !== this.clientId) {
      this.deps.log.warn(`${TAG} Signaling message addressed to different client, ignoring`, {
        type: raw.type,
        toId: raw.toId,
      });
      return;
    }
    const record = normalizeSignalingRecord(raw);
    let callbackName: keyof SignalingCallbacks | undefined;
    if (record.type === 'handshake') {
      if (record.subtype === 'realtime_uplink_bitrate') return;
      callbackName = HANDSHAKE_CALLBACKS[record.subtype ?? ''];
      if (!callbackName) {
        this.deps.log.warn(`${TAG} Unknown handshake subtype:`, record.subtype);
        return;
      }
    } else if (FILE_TRANSFER_TYPES.has(record.type)) {
      return;
    } else {
      callbackName = RECORD_CALLBACKS[record.type];
      if (!callbackName) {
        this.deps.log.warn(`${TAG} Unknown message type:`, record.type);
        return;
      }
    }
    this.debugOnce(
      'received',
      `${record.type}|${record.fromId}`,
      `${TAG} Received ${record.type} from ${record.fromId}`,
    );
    const callback = this.callbacks[callbackName] as RecordCallback | undefined;
    if (!callback) {
      if (REQUIRED_CALLBACKS.has(callbackName))
        this.deps.log.error(`${TAG} No ${callbackName} handler for ${record.type}`);
      return;
    }
    await callback(record);
  }

  // Identical debug lines (same key and signature) at most once per window; repeats are counted.
  private debugOnce(key: string, signature: string, ...args: unknown[]): void {
    const id = `${key}|${signature}`;
    const now = this.deps.timers.now();
    const seen = this.debugSeen.get(id);
    if (seen && now - seen.at < DEBUG_LOG_WINDOW_MS) {
      seen.suppressed += 1;
      return;
    }
    const suppressed = seen?.suppressed ?? 0;
    this.debugSeen.set(id, { at: now, suppressed: 0 });
    this.deps.log.debug(...args, ...(suppressed > 0 ? [`(${suppressed} repeats suppressed)`] : []));
  }
}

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
