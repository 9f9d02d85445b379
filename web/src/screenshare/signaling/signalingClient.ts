// `SignalingClient`: carries the WebRTC signalling records of the page through the classroom service over the
// page's service socket. It sends offers, answers, candidates and offer requests (as teacher-share records on 72
// when their metadata says so), the status-lane and receive-context records and the teacher's stop signal; it
// matches service replies to its requests; and it classifies, normalises and dispatches every received record to
// the callback of its type. It owns no socket: one client exists per signalling user, built by the socket factory.
//
// Single page thread: every method and callback runs on it. Timers, ids and telemetry are injected.
import { MsgType as M, type SocketEnvelope } from '../../services/socket/msgTypes';
import { isTeacherShareNegotiation } from '../teacher-share/ids';
import type { NegotiationMetadata } from '../teacher-share/negotiationMetadata';
import {
  redactSignalingMessage,
  SignalingOfferSendError,
  summarizeSignalingFailure,
} from '../teacher-share/signalingErrors';
import { PendingRequests } from './pendingRequests';
import {
  routeFor,
  TEACHER_SHARE_METADATA_REQUIRED,
  withMetadata,
  type BaseNegotiationType,
  type SignalingBody,
} from './records';
import { SignalingReceiver } from './signalingReceiver';
import {
  candidateRecord,
  defaultSignalingDeps,
  RECEIVE_CONTEXT_FIELDS,
  RECEIVE_CONTEXT_STATUS_FIELDS,
  WEBRTC_CALLBACKS,
  type IceCandidateLike,
  type MonitorLevel,
  type ReceiveContext,
  type SessionDescriptionLike,
  type SignalingCallbacks,
  type SignalingClientDeps,
  type SignalingTransport,
} from './signalingTypes';

export * from './signalingTypes';

const TAG = '[SignalingClient]';
export const REQUEST_OFFER_TIMEOUT_MS = 5_000;
export const DEFAULT_REQUEST_TIMEOUT_MS = 10_000;
export const SEND_CONNECTION_WAIT_MS = 3_000;
export const SEND_CONNECTION_POLL_MS = 100;
export const CONNECT_CHECK_INTERVAL_MS = 500;
export const CONNECT_CHECK_LIMIT = 20;

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));
const sdpOf = (description: SessionDescriptionLike) =>
  typeof description === 'string' ? description : (description?.sdp ?? '');

export class SignalingClient {
  private readonly deps: SignalingClientDeps;
  private bridge: SignalingTransport | null;
  private connected = false;
  private roomId: string | null = null;
  private readonly requests: PendingRequests;
  private readonly receiver: SignalingReceiver;
  private readonly unsubscribes: (() => void)[] = [];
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
    this.requests = new PendingRequests(this.deps.timers, this.deps.randomUUID);
    this.receiver = new SignalingReceiver(clientId, callbacks, this.requests, this.deps, () => this.roomId);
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
      this.unsubscribes.push(
        bridge.onMessageType(msgType, (envelope) => void this.receiver.receive(msgType, envelope)),
      );
    if (given(WEBRTC_CALLBACKS)) {
      listen(M.WEBRTC_SIGNALING);
      // The room's media client also follows the teacher's presentation of a student's screen.
      listen(M.STUDENT_PRESENTATION);
    }
    if (
      given([
        'onTeacherShareOffer',
        'onTeacherShareAnswer',
        'onTeacherShareIceCandidate',
        'onTeacherShareRequestOffer',
        'onTeacherShareStop',
      ])
    ) {
      listen(M.TEACHER_SHARE_SIGNALING);
    }
    if (given(['onStatusOffer', 'onStatusAnswer', 'onStatusIceCandidate', 'onStatusRequestOffer']))
      listen(M.STATUS_SIGNALING);
    if (given(['onRecoveryDirective'])) listen(M.RECOVERY_DIRECTIVE);
    listen(M.ROOM_RUNTIME_STATE);
    bridge.on('open', this.opened);
    this.unsubscribes.push(() => bridge.off('open', this.opened));
  }

  private readonly opened = (): void => {
    this.connected = true;
    this.receiver.connectionOpened();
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
    // A refused offer is logged as the offer-send failure; anything thrown is summarised with its text redacted.
    const isOffer = body.type === 'offer' || body.type === 'teacher-share-offer';
    try {
      const sent = bridge.sendMessage(msgType, body, requestId);
      if (!sent) {
        const failure = isOffer ? summarizeSignalingFailure(new SignalingOfferSendError({ msgType })) : null;
        this.deps.log.warn(`${TAG} Transport refused ${body.type} (msgType ${msgType})`, ...(failure ? [failure] : []));
      }
      return sent;
    } catch (error) {
      this.deps.log.error(`${TAG} Send of ${body.type} threw:`, summarizeSignalingFailure(error));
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
    return this.requests.request(msgType, timeoutMs, (requestId) => {
      try {
        return this.bridge?.sendMessage(msgType, body, requestId) ?? false;
      } catch (error) {
        this.deps.log.error(`${TAG} Request send threw:`, error);
        return false;
      }
    });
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
    if (
      route.msgType === M.TEACHER_SHARE_SIGNALING &&
      kind === 'offer' &&
      metadata &&
      !metadata.presentationSessionId
    ) {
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
    // Why the offer is wanted travels beside the metadata, as the receiver reads it.
    const reason = (metadata as { reason?: unknown } | null | undefined)?.reason;
    return { msgType, body: { ...body, ...(typeof reason === 'string' ? { reason } : {}), timingTrace: trace } };
  }

  // On 70 the service's reply decides: false when it says the request was not relayed. On 72 only the send counts.
  async sendRequestOfferAsync(
    sessionId: string,
    toId: string,
    metadata?: Partial<NegotiationMetadata> | null,
    timingTrace?: Record<string, unknown>,
  ): Promise<boolean> {
    const { msgType, body } = this.requestOfferBody(sessionId, toId, metadata, timingTrace);
    if (msgType === M.TEACHER_SHARE_SIGNALING) return this.sendAccepted(msgType, body);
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
      reply = await this.sendRequestAsync(M.TEACHER_SHARE_SIGNALING, body, REQUEST_OFFER_TIMEOUT_MS);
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
      M.STATUS_SIGNALING,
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
      M.STATUS_SIGNALING,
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
      M.STATUS_SIGNALING,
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
    return this.relayedRequest(M.STATUS_SIGNALING, body);
  }

  // ---- lineage outcomes and receive-context handshakes

  sendAnswerRejected(
    sessionId: string,
    toId: string,
    failureReason: string,
    metadata?: Partial<NegotiationMetadata> | null,
  ): boolean {
    return this.fireAndForget(
      M.WEBRTC_SIGNALING,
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
    if (subtype === 'teacher_receive_context_status') {
      for (const field of RECEIVE_CONTEXT_STATUS_FIELDS) body[field] = context[field];
    } else if (subtype !== 'teacher_receive_context_request') {
      for (const field of RECEIVE_CONTEXT_FIELDS) body[field] = context[field];
    }
    if (subtype === 'teacher_receive_context_ack') body.duplicate = context.duplicate;
    // The student the record is about; the service overwrites it with the sender when a student sends.
    if (typeof context.studentId === 'string' && context.studentId) body.studentId = context.studentId;
    return body;
  }

  sendTeacherReceiveContext(sessionId: string, toId: string, context: ReceiveContext): boolean {
    return this.fireAndForget(
      M.WEBRTC_SIGNALING,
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
      await this.sendRequestAsync(M.WEBRTC_SIGNALING, body, timeoutMs);
      return true;
    } catch (error) {
      this.deps.log.warn(`${TAG} Receive context not delivered:`, redactSignalingMessage(errorText(error)));
      return false;
    }
  }

  sendTeacherReceiveContextRequest(
    sessionId: string,
    toId: string,
    request: { requestId?: string; reason?: string; studentId?: string } = {},
  ): boolean {
    return this.fireAndForget(
      M.WEBRTC_SIGNALING,
      this.handshakeBody('teacher_receive_context_request', sessionId, toId, request),
    );
  }

  sendRealtimeUplinkBitrate(sessionId: string, toId: string, targetBitrate: number): boolean {
    return this.fireAndForget(M.WEBRTC_SIGNALING, {
      ...this.base('handshake', sessionId, toId),
      subtype: 'realtime_uplink_bitrate',
      targetBitrate,
      timestamp: this.deps.timers.now(),
    });
  }
}
