// `NativeFileTransferRtc`: the web interface's side of the shell's native file sender. It negotiates the transport
// with each receiver over the signalling bridge, creates one native sender session per receiver (its offer relayed
// through the bridge, the receiver's answer and candidates handed back to the shell), starts, resends and removes
// them, and passes the shell's sender events to its observers. This desktop client never receives natively.
//
// Single page thread.
import {
  nativeSessionId,
  type NativeFileTransferSignalingBridge,
  type NativeSignal,
  type TransportMode,
  type TransportSelectedHandler,
} from './signalingBridge';

const TAG = '[NativeFileTransferRtc]';

export const NATIVE_EVENTS = {
  localIceCandidate: 'ft-native-rtc:local-ice-candidate',
  progress: 'ft-native-rtc:sender-progress',
  state: 'ft-native-rtc:sender-state',
  complete: 'ft-native-rtc:sender-complete',
  error: 'ft-native-rtc:sender-error',
} as const;

export const NOT_IN_SHELL = 'Native sender is only supported on Orvel';
export const NO_SESSIONS = 'No native sender sessions to start';

export interface NativeTarget {
  roomId: string | number;
  teacherId: string;
  studentId: string;
  fileId: string;
}

export interface NativeSessionOptions extends NativeTarget {
  filePath: string;
  fileName: string;
  fileSize: number;
  totalChunks: number;
  chunkSize: number;
  checksum: string;
  sessionKey: string;
}

export interface SenderProgress {
  sessionId: string;
  fileId: string;
  sentChunks: number;
  totalChunks: number;
  progress: number;
}
export interface SenderState {
  sessionId: string;
  peerId: string;
  state: string;
}
export interface SenderComplete {
  sessionId: string;
  fileId: string;
  transmissionTimeMs: number;
}
export interface SenderError {
  sessionId: string;
  fileId: string;
  error: string;
}

interface NativeIceServer {
  urls: string[];
  username?: string;
  credential?: string;
}

/** The shared WebRTC configuration's servers as the shell takes them: a list of urls and only a text credential. */
export function toNativeIceServers(servers: readonly RTCIceServer[] | undefined): NativeIceServer[] {
  return (servers ?? []).map((server) => {
    const urls = Array.isArray(server.urls) ? [...(server.urls as string[])] : [server.urls as string];
    const converted: NativeIceServer = { urls };
    if (typeof server.username === 'string') converted.username = server.username;
    if (typeof server.credential === 'string') converted.credential = server.credential;
    return converted;
  });
}

type Bridge = Pick<
  NativeFileTransferSignalingBridge,
  | 'initialize'
  | 'setNativeReceiverCapability'
  | 'onTransportSelected'
  | 'registerSenderSession'
  | 'probeNativeReceiver'
  | 'selectTransport'
  | 'sendOffer'
  | 'sendIceCandidate'
>;

export interface NativeRtcDeps {
  bridge: Bridge;
  invoke<T>(command: string, args: Record<string, unknown>): Promise<T>;
  /** Listens to a shell event; resolves with the remover. */
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  inShell(): boolean;
  /** The build's native file-transfer switch; unset or "true" means on. */
  enabledFlag(): string | undefined;
  iceServers(): readonly RTCIceServer[] | undefined;
  log?: Pick<Console, 'log' | 'warn' | 'error'>;
}

type Observer<T> = (payload: T) => void;

const text = (value: unknown) => (typeof value === 'string' ? value : '');
const record = (value: unknown): Record<string, unknown> =>
  typeof value === 'object' && value !== null ? (value as Record<string, unknown>) : {};
const optionalText = (value: unknown) => (typeof value === 'string' ? value : null);
const optionalNumber = (value: unknown) => (typeof value === 'number' ? value : null);

// The candidate of a received signal: an object with its text, or the text alone.
function candidateOf(signal: NativeSignal) {
  const raw = signal.candidate;
  if (typeof raw === 'string') return { candidate: raw, sdpMid: null, sdpMLineIndex: null, usernameFragment: null };
  const c = record(raw);
  return {
    candidate: text(c.candidate),
    sdpMid: optionalText(c.sdpMid),
    sdpMLineIndex: optionalNumber(c.sdpMLineIndex),
    usernameFragment: optionalText(c.usernameFragment),
  };
}

export class NativeFileTransferRtc {
  private subscribed = false;
  private readonly sessions = new Map<string, () => void>();
  private readonly observers = {
    progress: new Set<Observer<SenderProgress>>(),
    state: new Set<Observer<SenderState>>(),
    complete: new Set<Observer<SenderComplete>>(),
    error: new Set<Observer<SenderError>>(),
  };
  private readonly log: Pick<Console, 'log' | 'warn' | 'error'>;

  constructor(private readonly deps: NativeRtcDeps) {
    this.log = deps.log ?? console;
  }

  isSupportedSenderPlatform(): boolean {
    const flag = this.deps.enabledFlag();
    return (flag === undefined || flag === '' || flag === 'true') && this.deps.inShell();
  }

  /** Receiving native frames exists only on other platforms. */
  isSupportedReceiverPlatform(): boolean {
    return false;
  }

  initialize(options: { roomId: string | number; clientId: string }): void {
    this.deps.bridge.initialize(options);
    this.deps.bridge.setNativeReceiverCapability(this.isSupportedReceiverPlatform());
    if (this.subscribed) return;
    this.subscribed = true;
    const on = (event: string, handle: (payload: Record<string, unknown>) => void) =>
      this.deps
        .listen(event, (payload) => handle(record(payload)))
        .catch((error: unknown) => this.log.warn(TAG, `Listening to ${event} failed:`, error));
    void on(NATIVE_EVENTS.localIceCandidate, (p) => this.sendLocalCandidate(p));
    void on(NATIVE_EVENTS.progress, (p) =>
      this.notify(this.observers.progress, {
        sessionId: text(p.sessionId),
        fileId: text(p.fileId),
        sentChunks: Number(p.sentChunks) || 0,
        totalChunks: Number(p.totalChunks) || 0,
        progress: Number(p.progress) || 0,
      }),
    );
    void on(NATIVE_EVENTS.state, (p) =>
      this.notify(this.observers.state, {
        sessionId: text(p.sessionId),
        peerId: text(p.peerId),
        state: text(p.state),
      }),
    );
    void on(NATIVE_EVENTS.complete, (p) =>
      this.notify(this.observers.complete, {
        sessionId: text(p.sessionId),
        fileId: text(p.fileId),
        transmissionTimeMs: Number(p.transmissionTimeMs) || 0,
      }),
    );
    void on(NATIVE_EVENTS.error, (p) =>
      this.notify(this.observers.error, {
        sessionId: text(p.sessionId),
        fileId: text(p.fileId),
        error: text(p.error),
      }),
    );
  }

  onTransportSelected(handler: TransportSelectedHandler): () => void {
    return this.deps.bridge.onTransportSelected(handler);
  }

  probeReceiverCapability(target: NativeTarget): Promise<boolean> {
    this.initialize({ roomId: target.roomId, clientId: target.teacherId });
    return this.deps.bridge.probeNativeReceiver(this.sessionIdOf(target), target.fileId, target.studentId);
  }

  selectReceiverTransport(target: NativeTarget & { transportMode: TransportMode }): Promise<boolean> {
    this.initialize({ roomId: target.roomId, clientId: target.teacherId });
    return this.deps.bridge.selectTransport(
      this.sessionIdOf(target),
      target.fileId,
      target.studentId,
      target.transportMode,
    );
  }

  async createSenderSession(options: NativeSessionOptions): Promise<string> {
    if (!this.deps.inShell()) throw new Error(NOT_IN_SHELL);
    this.initialize({ roomId: options.roomId, clientId: options.teacherId });
    const sessionId = this.sessionIdOf(options);
    const { invoke, bridge } = this.deps;
    this.sessions.get(sessionId)?.();
    const unregister = bridge.registerSenderSession(sessionId, {
      onAnswer: async (signal) => {
        if (!signal.sdp) return;
        await invoke('ft_native_rtc_set_sender_remote_description', {
          options: { sessionId, sdp: signal.sdp, type: 'answer' },
        }).catch((error: unknown) => this.log.warn(TAG, 'Applying the answer failed:', error));
      },
      onIceCandidate: async (signal) => {
        const candidate = candidateOf(signal);
        if (!candidate.candidate) return;
        await invoke('ft_native_rtc_add_sender_ice_candidate', { options: { sessionId, ...candidate } }).catch(
          (error: unknown) => this.log.warn(TAG, 'Adding a remote candidate failed:', error),
        );
      },
    });
    this.sessions.set(sessionId, unregister);
    try {
      const reply = record(
        await invoke('ft_native_rtc_create_sender_session', {
          options: {
            sessionId,
            peerId: options.studentId,
            fileId: options.fileId,
            filePath: options.filePath,
            fileName: options.fileName,
            fileSize: options.fileSize,
            totalChunks: options.totalChunks,
            chunkSize: options.chunkSize,
            checksum: options.checksum,
            sessionKey: options.sessionKey,
            iceServers: toNativeIceServers(this.deps.iceServers()),
          },
        }),
      );
      if (!bridge.sendOffer(sessionId, options.studentId, text(reply.offerSdp), options.fileId)) {
        throw new Error(`Failed to send native file-transfer offer to ${options.studentId}`);
      }
      return sessionId;
    } catch (error) {
      await this.removeSenderSession(sessionId).catch(() => undefined);
      throw error;
    }
  }

  async startSenderTransfer(sessionId: string): Promise<void> {
    await this.deps.invoke('ft_native_rtc_start_sender_transfer', { options: { sessionId } });
  }

  async startSenderTransferToPeers(sessionIds: string[]): Promise<void> {
    if (sessionIds.length === 0) throw new Error(NO_SESSIONS);
    await this.deps.invoke('ft_native_rtc_start_sender_transfer_multi', { options: { sessionIds } });
  }

  async retransmitChunks(sessionId: string, chunkIndices: number[]): Promise<void> {
    await this.deps.invoke('ft_native_rtc_retransmit_chunks', { options: { sessionId, chunkIndices } });
  }

  async removeSenderSession(sessionId: string): Promise<void> {
    this.sessions.get(sessionId)?.();
    this.sessions.delete(sessionId);
    await this.deps.invoke('ft_native_rtc_remove_sender_session', { options: { sessionId } });
  }

  onSenderProgress = (observer: Observer<SenderProgress>) => this.observe(this.observers.progress, observer);
  onSenderState = (observer: Observer<SenderState>) => this.observe(this.observers.state, observer);
  onSenderComplete = (observer: Observer<SenderComplete>) => this.observe(this.observers.complete, observer);
  onSenderError = (observer: Observer<SenderError>) => this.observe(this.observers.error, observer);

  // ---- helpers

  private sessionIdOf(target: NativeTarget): string {
    return nativeSessionId(target.roomId, target.teacherId, target.studentId, target.fileId);
  }

  private sendLocalCandidate(payload: Record<string, unknown>): void {
    const candidate = text(payload.candidate);
    const type = / typ (\S+)/.exec(candidate)?.[1] ?? 'unknown';
    try {
      const sent = this.deps.bridge.sendIceCandidate(text(payload.sessionId), text(payload.peerId), {
        candidate,
        sdpMid: optionalText(payload.sdpMid),
        sdpMLineIndex: optionalNumber(payload.sdpMLineIndex),
        usernameFragment: optionalText(payload.usernameFragment),
      });
      if (!sent) this.log.warn(TAG, `Local ${type} candidate not sent`);
    } catch (error) {
      this.log.warn(TAG, `Local ${type} candidate not sent:`, error);
    }
  }

  private observe<T>(set: Set<Observer<T>>, observer: Observer<T>): () => void {
    set.add(observer);
    return () => void set.delete(observer);
  }

  private notify<T>(set: Set<Observer<T>>, payload: T): void {
    for (const observer of [...set]) {
      try {
        observer(payload);
      } catch (error) {
        this.log.warn(TAG, 'Observer failed:', error);
      }
    }
  }
}
