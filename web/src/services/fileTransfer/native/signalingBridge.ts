// `NativeFileTransferSignalingBridge`: the file sender's per-receiver negotiation of the transport (capability
// probe, transport select) and the relay of the native sender's offer, answer and candidates over the service
// socket's WebRTC signalling records. Only records of a native file-transfer session of the current room, addressed
// to this client by the session's other party, are taken. Signals of a session nobody has registered for yet wait
// (bounded, 30 s) and are replayed on registration; the signals of one session are handled one after another.
//
// Single page thread. Timers are injected.
import type { Timers } from '../../http/timers';
import { MsgType } from '../../socket/msgTypes';

const TAG = '[NativeFileTransferSignalingBridge]';

export const NATIVE_SESSION_PREFIX = 'file-transfer-native';
export const NATIVE_ENGINE = 'native-webrtc-binary';
export const JSON_ENGINE = 'js-webrtc-json';
const PROTOCOL_VERSION = 1;

export type TransportMode = 'webrtc_dc' | 'native_webrtc_dc';
export const engineOf = (mode: TransportMode) => (mode === 'native_webrtc_dc' ? NATIVE_ENGINE : JSON_ENGINE);

export const BRIDGE_LIMITS = {
  dispatchPerSession: 128,
  dispatchSessions: 128,
  waitingPerSession: 64,
  waitingSessions: 64,
  waitingExpiryMs: 30_000,
  requestTimeoutMs: 2_000,
};

export const NOT_INITIALIZED = 'NativeFileTransferSignalingBridge not initialized';

export interface NativeSignal {
  type: string;
  sessionId: string;
  fromId: string;
  toId: string;
  sdp?: string;
  candidate?: unknown;
  engine?: string;
  dcProtocolVersion?: number;
  supportedDcEngines?: string[];
  laneSessionId?: string;
}

export interface NativeSessionHandlers {
  onOffer?(signal: NativeSignal): void | Promise<void>;
  onAnswer?(signal: NativeSignal): void | Promise<void>;
  onIceCandidate?(signal: NativeSignal): void | Promise<void>;
}

export interface TransportSelection {
  fileId: string;
  fromId: string;
  transportMode: TransportMode;
}
export type TransportSelectedHandler = (selection: TransportSelection) => boolean | Promise<boolean>;

/** The service socket as the bridge uses it. */
export interface BridgeSocket {
  sendMessage(msgType: number, body: unknown): boolean;
  onMessageType(msgType: number, handler: (envelope: { data?: unknown }) => void): () => void;
}

export interface NativeSessionParts {
  roomId: number;
  teacherId: string;
  studentId: string;
  fileId: string;
}

export function nativeSessionId(roomId: string | number, teacherId: string, studentId: string, fileId: string) {
  return [NATIVE_SESSION_PREFIX, String(roomId), teacherId, studentId, fileId].join(':');
}

/** The parts of a native session id; null when it does not follow the grammar. The file id is the rest. */
export function parseNativeSessionId(sessionId: string): NativeSessionParts | null {
  const parts = sessionId.split(':');
  if (parts.length < 5 || parts[0] !== NATIVE_SESSION_PREFIX) return null;
  const [, room = '', teacherId = '', studentId = ''] = parts;
  const roomId = /^-?\d+$/.test(room) ? Number(room) : NaN;
  const fileId = parts.slice(4).join(':');
  if (!Number.isSafeInteger(roomId) || !teacherId || !studentId || !fileId) return null;
  return { roomId, teacherId, studentId, fileId };
}

type Role = 'sender' | 'receiver';

interface Waiting {
  firstAt: number;
  signals: NativeSignal[];
}

interface Pending {
  resolve(value: boolean): void;
  timer: unknown;
  accept(signal: NativeSignal): boolean;
}

const text = (value: unknown) => (typeof value === 'string' ? value : '');

export class NativeFileTransferSignalingBridge {
  private roomId: number | null = null;
  private clientId: string | null = null;
  private unlisten: (() => void) | null = null;
  private canReceiveNatively = false;
  private readonly handlers = new Map<string, Partial<Record<Role, NativeSessionHandlers>>>();
  private readonly selectedHandlers = new Set<TransportSelectedHandler>();
  private readonly waiting = new Map<string, Waiting>();
  private readonly dispatching = new Map<string, (() => Promise<void>)[]>();
  private readonly pending = new Map<string, Pending>();
  private readonly log: Pick<Console, 'log' | 'warn' | 'error'>;

  constructor(
    private readonly deps: {
      socket(): BridgeSocket;
      timers: Timers;
      log?: Pick<Console, 'log' | 'warn' | 'error'>;
    },
  ) {
    this.log = deps.log ?? console;
  }

  /** Starts listening for the room and client; the same room and client again changes nothing. */
  initialize(options: { roomId: string | number; clientId: string }): void {
    const roomId = Number(options.roomId);
    if (this.unlisten && this.roomId === roomId && this.clientId === options.clientId) return;
    this.close();
    this.roomId = roomId;
    this.clientId = options.clientId;
    this.unlisten = this.deps
      .socket()
      .onMessageType(MsgType.WEBRTC_SIGNALING, (envelope) => this.receive(envelope.data));
  }

  close(): void {
    this.unlisten?.();
    this.unlisten = null;
    this.roomId = null;
    this.clientId = null;
    this.handlers.clear();
    this.waiting.clear();
    this.dispatching.clear();
    for (const [key, pending] of [...this.pending]) this.settle(key, pending, false);
  }

  setNativeReceiverCapability(capable: boolean): void {
    this.canReceiveNatively = capable;
  }

  onTransportSelected(handler: TransportSelectedHandler): () => void {
    this.selectedHandlers.add(handler);
    return () => void this.selectedHandlers.delete(handler);
  }

  registerSenderSession(sessionId: string, handlers: NativeSessionHandlers): () => void {
    return this.register(sessionId, 'sender', handlers);
  }

  registerReceiverSession(sessionId: string, handlers: NativeSessionHandlers): () => void {
    return this.register(sessionId, 'receiver', handlers);
  }

  /** True when the peer answers that it takes the native frames; false on any other answer or none in time. */
  probeNativeReceiver(
    sessionId: string,
    fileId: string,
    peer: string,
    timeoutMs = BRIDGE_LIMITS.requestTimeoutMs,
  ): Promise<boolean> {
    return this.ask(
      sessionId,
      peer,
      { type: 'file-transfer-capability-request', engine: NATIVE_ENGINE, laneSessionId: fileId },
      'file-transfer-capability-response',
      (reply) =>
        typeof reply.dcProtocolVersion === 'number' &&
        reply.dcProtocolVersion >= PROTOCOL_VERSION &&
        Array.isArray(reply.supportedDcEngines) &&
        reply.supportedDcEngines.includes(NATIVE_ENGINE),
      timeoutMs,
    );
  }

  /** True when the peer takes the transport it is asked to use. */
  selectTransport(
    sessionId: string,
    fileId: string,
    peer: string,
    mode: TransportMode,
    timeoutMs = BRIDGE_LIMITS.requestTimeoutMs,
  ): Promise<boolean> {
    const engine = engineOf(mode);
    return this.ask(
      sessionId,
      peer,
      { type: 'file-transfer-transport-select', engine, laneSessionId: fileId },
      'file-transfer-transport-selected',
      (reply) => reply.engine === engine,
      timeoutMs,
    );
  }

  sendOffer(sessionId: string, toId: string, sdp: string, fileId?: string): boolean {
    return this.send({ type: 'offer', sessionId, toId, sdp, ...(fileId ? { laneSessionId: fileId } : {}) });
  }

  sendAnswer(sessionId: string, toId: string, sdp: string, fileId?: string): boolean {
    return this.send({ type: 'answer', sessionId, toId, sdp, ...(fileId ? { laneSessionId: fileId } : {}) });
  }

  sendIceCandidate(sessionId: string, toId: string, candidate: Record<string, unknown>): boolean {
    return this.send({ type: 'ice-candidate', sessionId, toId, candidate });
  }

  // ---- sending

  private send(record: Omit<NativeSignal, 'fromId' | 'dcProtocolVersion'> & Record<string, unknown>): boolean {
    if (this.clientId === null || this.roomId === null) throw new Error(NOT_INITIALIZED);
    const body = { ...record, fromId: this.clientId, dcProtocolVersion: PROTOCOL_VERSION, roomId: this.roomId };
    return this.deps.socket().sendMessage(MsgType.WEBRTC_SIGNALING, body);
  }

  private ask(
    sessionId: string,
    peer: string,
    record: { type: string; engine: string; laneSessionId: string },
    replyType: string,
    accept: (reply: NativeSignal) => boolean,
    timeoutMs: number,
  ): Promise<boolean> {
    if (this.clientId === null) return Promise.reject(new Error(NOT_INITIALIZED));
    const key = `${sessionId}|${peer}`;
    const older = this.pending.get(key);
    if (older) this.settle(key, older, false);
    return new Promise<boolean>((resolve) => {
      const entry: Pending = {
        resolve,
        accept: (reply) => reply.type === replyType && accept(reply),
        timer: this.deps.timers.setTimeout(() => this.settle(key, entry, false), timeoutMs),
      };
      this.pending.set(key, entry);
      let sent = false;
      try {
        sent = this.send({ ...record, sessionId, toId: peer });
      } catch (error) {
        this.log.warn(TAG, `${record.type} not sent:`, error);
      }
      if (!sent) this.settle(key, entry, false);
    });
  }

  private settle(key: string, entry: Pending, value: boolean): void {
    if (this.pending.get(key) === entry) this.pending.delete(key);
    this.deps.timers.clearTimeout(entry.timer);
    entry.resolve(value);
  }

  // ---- receiving

  // The record when it belongs to a native session of this room and comes from the session's other party to us.
  private admit(data: unknown): NativeSignal | null {
    if (typeof data !== 'object' || data === null) return null;
    const record = data as Record<string, unknown>;
    const sessionId = text(record.sessionId);
    if (!sessionId.startsWith(`${NATIVE_SESSION_PREFIX}:`)) return null;
    const parts = parseNativeSessionId(sessionId);
    if (!parts || parts.roomId !== this.roomId) return null;
    const me = this.clientId;
    const fromId = text(record.fromId);
    if (!me || text(record.toId) !== me) return null;
    const fromOtherParty =
      (me === parts.teacherId && fromId === parts.studentId) || (me === parts.studentId && fromId === parts.teacherId);
    if (!fromOtherParty) return null;
    return { ...(record as unknown as NativeSignal), sessionId, fromId, type: text(record.type) };
  }

  private receive(data: unknown): void {
    const signal = this.admit(data);
    if (!signal) return;
    switch (signal.type) {
      case 'file-transfer-capability-request':
        this.answerCapability(signal);
        return;
      case 'file-transfer-transport-select':
        void this.answerSelect(signal);
        return;
      case 'file-transfer-capability-response':
      case 'file-transfer-transport-selected': {
        const key = `${signal.sessionId}|${signal.fromId}`;
        const pending = this.pending.get(key);
        if (pending) this.settle(key, pending, pending.accept(signal));
        return;
      }
      case 'offer':
      case 'answer':
      case 'ice-candidate':
        this.route(signal);
        return;
      default:
        return;
    }
  }

  private reply(request: NativeSignal, record: Record<string, unknown> & { type: string }): void {
    try {
      this.send({
        ...record,
        sessionId: request.sessionId,
        toId: request.fromId,
        laneSessionId: request.laneSessionId,
      });
    } catch (error) {
      this.log.warn(TAG, `${record.type} not sent:`, error);
    }
  }

  private answerCapability(request: NativeSignal): void {
    this.reply(request, {
      type: 'file-transfer-capability-response',
      engine: NATIVE_ENGINE,
      supportedDcEngines: this.canReceiveNatively ? [NATIVE_ENGINE] : [],
    });
  }

  private async answerSelect(request: NativeSignal): Promise<void> {
    const engine = text(request.engine);
    const acceptable = engine === JSON_ENGINE || (engine === NATIVE_ENGINE && this.canReceiveNatively);
    const fileId = text(request.laneSessionId);
    let accepted = false;
    if (acceptable && fileId) {
      const selection: TransportSelection = {
        fileId,
        fromId: request.fromId,
        transportMode: engine === NATIVE_ENGINE ? 'native_webrtc_dc' : 'webrtc_dc',
      };
      for (const handler of [...this.selectedHandlers]) {
        try {
          if (await handler(selection)) accepted = true;
        } catch (error) {
          this.log.warn(TAG, 'Transport selection handler failed:', error);
        }
      }
    }
    this.reply(request, { type: 'file-transfer-transport-selected', engine: accepted ? engine : 'unsupported' });
  }

  private targets(signal: NativeSignal): { role: Role; handler: NativeSessionHandlers }[] {
    const registered = this.handlers.get(signal.sessionId) ?? {};
    const roles: Role[] =
      signal.type === 'offer' ? ['receiver'] : signal.type === 'answer' ? ['sender'] : ['sender', 'receiver'];
    return roles.flatMap((role) => (registered[role] ? [{ role, handler: registered[role] }] : []));
  }

  private route(signal: NativeSignal): void {
    if (this.targets(signal).length > 0) {
      this.dispatch(signal);
      return;
    }
    this.pruneWaiting();
    const waiting = this.waiting.get(signal.sessionId);
    if (!waiting && this.waiting.size >= BRIDGE_LIMITS.waitingSessions) {
      this.log.warn(TAG, 'Dropping signal: too many sessions with waiting signals', signal.sessionId);
      return;
    }
    if (waiting && waiting.signals.length >= BRIDGE_LIMITS.waitingPerSession) {
      this.log.warn(TAG, 'Dropping signal: too many waiting signals for session', signal.sessionId);
      return;
    }
    if (waiting) waiting.signals.push(signal);
    else this.waiting.set(signal.sessionId, { firstAt: this.deps.timers.now(), signals: [signal] });
  }

  private pruneWaiting(): void {
    const now = this.deps.timers.now();
    for (const [sessionId, waiting] of [...this.waiting]) {
      if (now - waiting.firstAt >= BRIDGE_LIMITS.waitingExpiryMs) this.waiting.delete(sessionId);
    }
  }

  // Handles the session's signals strictly one after another.
  private dispatch(signal: NativeSignal): void {
    const queue = this.dispatching.get(signal.sessionId);
    if (
      (queue && queue.length >= BRIDGE_LIMITS.dispatchPerSession) ||
      (!queue && this.dispatching.size >= BRIDGE_LIMITS.dispatchSessions)
    ) {
      this.log.warn(TAG, 'Dropping signal because dispatch backlog is full', signal.sessionId);
      return;
    }
    const work = async () => {
      for (const { handler } of this.targets(signal)) {
        const handle =
          signal.type === 'offer'
            ? handler.onOffer
            : signal.type === 'answer'
              ? handler.onAnswer
              : handler.onIceCandidate;
        try {
          await handle?.call(handler, signal);
        } catch (error) {
          this.log.warn(TAG, `${signal.type} handler failed:`, error);
        }
      }
    };
    if (queue) {
      queue.push(work);
      return;
    }
    const fresh = [work];
    this.dispatching.set(signal.sessionId, fresh);
    void this.drain(signal.sessionId, fresh);
  }

  private async drain(sessionId: string, queue: (() => Promise<void>)[]): Promise<void> {
    while (queue.length > 0) {
      await queue[0]!();
      queue.shift();
    }
    if (this.dispatching.get(sessionId) === queue) this.dispatching.delete(sessionId);
  }

  private register(sessionId: string, role: Role, handlers: NativeSessionHandlers): () => void {
    const registered = this.handlers.get(sessionId) ?? {};
    registered[role] = handlers;
    this.handlers.set(sessionId, registered);
    this.pruneWaiting();
    const waiting = this.waiting.get(sessionId);
    if (waiting) {
      const replayed = (s: NativeSignal) =>
        s.type === 'ice-candidate' || s.type === (role === 'sender' ? 'answer' : 'offer');
      const keep = waiting.signals.filter((s) => !replayed(s));
      const replay = waiting.signals.filter(replayed);
      if (keep.length > 0) waiting.signals = keep;
      else this.waiting.delete(sessionId);
      for (const signal of replay) this.dispatch(signal);
    }
    return () => {
      const current = this.handlers.get(sessionId);
      if (current?.[role] !== handlers) return;
      delete current[role];
      if (!current.sender && !current.receiver) this.handlers.delete(sessionId);
    };
  }
}
