// A student's whole screen as H.264 to the teacher over one native broadcast peer: the native capture pipeline feeds
// the student's realtime uplink session, the caller signals the offer, and a burst of key frames gets the teacher's
// first picture quickly. Page thread.
import type { UnlistenFn } from '../../orvel/shell';
import type { Timers } from '../../services/http/timers';
import type { CreatedPeer, LocalIceCandidateEvent, NativeIceCandidate, PeerStateEvent } from '../native-broadcast';
import type { CaptureProducer } from '../orvel-webrtc/teacher/captureProducer';

const TAG = '[StudentRealtimeNativeSession]';

export const KEYFRAME_BOOST_WINDOW_MS = 5_000;
export const KEYFRAME_BOOST_INTERVAL_MS = 1_200;
export const STARTUP_KEYFRAME_BURST_MS = [0, 900, 2_200] as const;
const STOP_PRODUCER_LIMIT_MS = 5_000;

export const NO_OFFER_TEXT = 'StudentRealtimeNativeSession: createPeer returned no offer SDP';
export const NO_VIDEO_TEXT = 'StudentRealtimeNativeSession: native realtime offer missing video m-line';
export const RESUME_WITHOUT_SESSION_TEXT = 'StudentRealtimeNativeSession: resumeFromWarm called without live session';

// The realtime uplink handle of the native broadcast (the student's "sr-" session).
export interface RealtimeUplink {
  createPeer(sessionId: string, peerId: string): Promise<CreatedPeer | null>;
  setRemoteDescription(sessionId: string, peerId: string, sdp: string, type: string): Promise<unknown>;
  addIceCandidate(sessionId: string, peerId: string, candidate: NativeIceCandidate): Promise<unknown>;
  requestKeyframe(sessionId: string): Promise<void>;
  getSummary(sessionId: string): Promise<unknown>;
  getCandidateTelemetry(sessionId: string, peerId: string): Promise<unknown>;
  removePeer(sessionId: string, peerId: string): Promise<unknown>;
  resetSession(sessionId: string): Promise<unknown>;
  onLocalIceCandidate(sessionId: string, handler: (event: LocalIceCandidateEvent) => void): UnlistenFn;
  onPeerState(sessionId: string, handler: (event: PeerStateEvent) => void): UnlistenFn;
}

export interface RealtimeDiagnostic {
  lane: 'realtime_fullscreen';
  cause: string;
  sessionId: string | null;
  teacherPeerId: string | null;
  error?: string;
}

export interface SessionDeps {
  uplink: RealtimeUplink;
  producer: CaptureProducer;
  setBitrate(sessionId: string, bitrateBps: number): Promise<unknown>;
  timers: Timers;
  report(event: RealtimeDiagnostic): void;
  log: Pick<Console, 'info' | 'warn' | 'error'>;
}

export interface RealtimeStartParams {
  sessionId: string;
  teacherPeerId: string;
  width: number;
  height: number;
  fps: number;
  bitrate: number;
  onLocalIceCandidate(candidate: LocalIceCandidateEvent['candidate']): void;
  onPeerFailed?(): void;
  onEnded?(): void;
}

export interface CaptureParams {
  width: number;
  height: number;
  fps: number;
  bitrate: number;
}

// A start that failed inside the capture producer: the caller must not fall back to a browser capture.
export class ProducerStartFailure extends Error {
  readonly producerFailure = true;
  constructor(cause: unknown) {
    super(cause instanceof Error ? cause.message : String(cause), { cause });
    this.name = 'ProducerStartFailure';
  }
}

export const isProducerFailure = (error: unknown): boolean =>
  typeof error === 'object' && error !== null && (error as { producerFailure?: unknown }).producerFailure === true;

const text = (error: unknown) => (error instanceof Error ? error.message : String(error));

export class StudentRealtimeNativeSession {
  private sessionId: string | null = null;
  private teacherPeerId: string | null = null;
  private listeners: UnlistenFn[] = [];
  private peerFailureReported = false;
  private answerApplied = false;
  private answerApplying = false;
  private pendingRemoteIce: NativeIceCandidate[] = [];
  private pendingLocalIce: LocalIceCandidateEvent['candidate'][] = [];
  private offerSignaled = false;
  private burstTimers: unknown[] = [];
  private burstSession: string | null = null;
  private boostTimer: unknown = null;
  private forward: ((candidate: LocalIceCandidateEvent['candidate']) => void) | null = null;
  private onEnded: (() => void) | undefined;
  private startBitrate: number | null = null;
  private pendingTargetBitrate: number | null = null;

  constructor(private readonly deps: SessionDeps) {}

  isRunning(): boolean {
    return this.sessionId !== null;
  }

  async start(params: RealtimeStartParams): Promise<string> {
    const { sessionId, teacherPeerId } = params;
    const { uplink } = this.deps;
    this.forward = params.onLocalIceCandidate;
    this.onEnded = params.onEnded;
    let phase: 'peer' | 'producer' = 'peer';
    try {
      this.listeners.push(
        uplink.onLocalIceCandidate(sessionId, (event) => {
          if (event.peerId !== teacherPeerId) return;
          if (this.offerSignaled) this.forward?.(event.candidate);
          else this.pendingLocalIce.push(event.candidate);
        }),
        uplink.onPeerState(sessionId, (event) => {
          if (event.peerId !== teacherPeerId || event.state !== 'failed' || this.peerFailureReported) return;
          this.peerFailureReported = true;
          params.onPeerFailed?.();
        }),
      );
      const peer = await uplink.createPeer(sessionId, teacherPeerId);
      const offer = peer?.offerSdp;
      if (!offer) throw new Error(NO_OFFER_TEXT);
      if (!offer.includes('m=video')) throw new Error(NO_VIDEO_TEXT);
      phase = 'producer';
      await this.deps.producer.start(
        sessionId,
        { kind: 'screen' },
        { width: params.width, height: params.height, fps: params.fps, bitrate: params.bitrate },
        () => this.onEnded?.(),
      );
      this.sessionId = sessionId;
      this.teacherPeerId = teacherPeerId;
      this.startBitrate = params.bitrate;
      if (this.pendingTargetBitrate !== null) await this.applyBitrateCap();
      return offer;
    } catch (error) {
      const cause = phase === 'producer' ? 'producer_start_failed' : 'start_failed';
      // The peer may exist already: stop with the ids of this start.
      this.sessionId = sessionId;
      this.teacherPeerId = teacherPeerId;
      await this.stop();
      this.deps.report({ lane: 'realtime_fullscreen', cause, sessionId, teacherPeerId, error: text(error) });
      throw phase === 'producer' ? new ProducerStartFailure(error) : error;
    }
  }

  // The offer went out: the kept local candidates follow it, and the teacher's first picture is asked for.
  markOfferSignaled(): void {
    if (this.offerSignaled) return;
    this.offerSignaled = true;
    const kept = this.pendingLocalIce;
    this.pendingLocalIce = [];
    for (const candidate of kept) this.forward?.(candidate);
    this.startKeyframeBurst();
  }

  private startKeyframeBurst(): void {
    const sessionId = this.sessionId;
    if (!sessionId || this.burstSession === sessionId) return;
    this.burstSession = sessionId;
    this.burstTimers = STARTUP_KEYFRAME_BURST_MS.map((at) =>
      this.deps.timers.setTimeout(() => this.requestKeyframe(sessionId, 'startup_burst'), at),
    );
  }

  private requestKeyframe(sessionId: string, why: string): void {
    if (this.sessionId !== sessionId) return;
    void this.deps.uplink.requestKeyframe(sessionId).catch((error) =>
      this.deps.report({
        lane: 'realtime_fullscreen',
        cause: `keyframe_request_failed:${why}`,
        sessionId,
        teacherPeerId: this.teacherPeerId,
        error: text(error),
      }),
    );
  }

  async applyAnswer(sdp: string): Promise<void> {
    const sessionId = this.sessionId;
    const peerId = this.teacherPeerId;
    if (!sessionId || !peerId || this.answerApplied || this.answerApplying) return;
    this.answerApplying = true;
    try {
      await this.deps.uplink.setRemoteDescription(sessionId, peerId, sdp, 'answer');
    } catch (error) {
      this.deps.report({
        lane: 'realtime_fullscreen',
        cause: 'answer_apply_failed',
        sessionId,
        teacherPeerId: peerId,
        error: text(error),
      });
      throw error;
    } finally {
      this.answerApplying = false;
    }
    if (this.sessionId !== sessionId) return;
    this.answerApplied = true;
    const buffered = this.pendingRemoteIce;
    this.pendingRemoteIce = [];
    for (const candidate of buffered) await this.addCandidate(sessionId, peerId, candidate);
    this.startBoost(sessionId);
  }

  private startBoost(sessionId: string): void {
    this.stopBoost();
    const until = this.deps.timers.now() + KEYFRAME_BOOST_WINDOW_MS;
    const tick = () => {
      this.requestKeyframe(sessionId, 'answer_boost');
      if (this.deps.timers.now() + KEYFRAME_BOOST_INTERVAL_MS > until) {
        this.boostTimer = null;
        return;
      }
      this.boostTimer = this.deps.timers.setTimeout(tick, KEYFRAME_BOOST_INTERVAL_MS);
    };
    tick();
  }

  private stopBoost(): void {
    if (this.boostTimer !== null) this.deps.timers.clearTimeout(this.boostTimer);
    this.boostTimer = null;
  }

  private async addCandidate(sessionId: string, peerId: string, candidate: NativeIceCandidate): Promise<boolean> {
    try {
      await this.deps.uplink.addIceCandidate(sessionId, peerId, candidate);
      return true;
    } catch (error) {
      this.deps.report({
        lane: 'realtime_fullscreen',
        cause: 'ice_apply_failed',
        sessionId,
        teacherPeerId: peerId,
        error: text(error),
      });
      return false;
    }
  }

  async addRemoteIce(candidate: NativeIceCandidate): Promise<'applied' | 'buffered' | 'ignored'> {
    const sessionId = this.sessionId;
    const peerId = this.teacherPeerId;
    if (!sessionId || !peerId) {
      this.deps.report({ lane: 'realtime_fullscreen', cause: 'ice_before_ready', sessionId, teacherPeerId: peerId });
      return 'ignored';
    }
    if (!this.answerApplied) {
      this.pendingRemoteIce.push(candidate);
      return 'buffered';
    }
    return (await this.addCandidate(sessionId, peerId, candidate)) ? 'applied' : 'ignored';
  }

  async setTargetBitrate(bitsPerSecond: number): Promise<void> {
    if (!Number.isFinite(bitsPerSecond) || bitsPerSecond <= 0) return;
    this.pendingTargetBitrate = bitsPerSecond;
    if (this.sessionId) await this.applyBitrateCap();
  }

  // The capture never sends more than it started with.
  private async applyBitrateCap(): Promise<void> {
    const sessionId = this.sessionId;
    if (!sessionId || this.pendingTargetBitrate === null) return;
    const bitrate =
      this.startBitrate === null ? this.pendingTargetBitrate : Math.min(this.pendingTargetBitrate, this.startBitrate);
    try {
      await this.deps.setBitrate(sessionId, bitrate);
    } catch (error) {
      this.deps.log.warn(`${TAG} TARGET_BITRATE_APPLY_FAILED`, { sessionId, bitrate, error });
    }
  }

  getStats(): Promise<unknown> {
    return this.sessionId ? this.deps.uplink.getSummary(this.sessionId) : Promise.resolve(null);
  }

  getCandidateTelemetry(): Promise<unknown> {
    return this.sessionId && this.teacherPeerId
      ? this.deps.uplink.getCandidateTelemetry(this.sessionId, this.teacherPeerId)
      : Promise.resolve(null);
  }

  // Keeps the peer; only the capture stops.
  async pauseForWarm(): Promise<void> {
    this.stopBoost();
    await this.deps.producer.stop(this.sessionId ?? undefined);
  }

  async resumeFromWarm(params: CaptureParams): Promise<void> {
    const sessionId = this.sessionId;
    if (!sessionId) throw new Error(RESUME_WITHOUT_SESSION_TEXT);
    this.startBitrate = params.bitrate;
    await this.deps.producer.start(sessionId, { kind: 'screen' }, params, () => this.onEnded?.());
    await this.applyBitrateCap();
  }

  async stop(): Promise<void> {
    const sessionId = this.sessionId;
    const peerId = this.teacherPeerId;
    for (const handle of this.burstTimers) this.deps.timers.clearTimeout(handle);
    this.burstTimers = [];
    this.burstSession = null;
    this.stopBoost();
    for (const unlisten of this.listeners.splice(0)) unlisten();
    this.pendingRemoteIce = [];
    this.pendingLocalIce = [];
    this.forward = null;
    this.onEnded = undefined;
    this.sessionId = null;
    this.teacherPeerId = null;
    this.offerSignaled = false;
    this.answerApplied = false;
    this.answerApplying = false;
    this.peerFailureReported = false;
    this.startBitrate = null;
    this.pendingTargetBitrate = null;
    await this.bounded(this.deps.producer.stop(sessionId ?? undefined));
    if (!sessionId) return;
    if (peerId) await this.deps.uplink.removePeer(sessionId, peerId).catch(() => undefined);
    await this.deps.uplink.resetSession(sessionId).catch(() => undefined);
  }

  private bounded(work: Promise<unknown>): Promise<void> {
    return new Promise((resolve) => {
      const timer = this.deps.timers.setTimeout(() => {
        this.deps.log.warn(`${TAG} Capture stop did not finish in time; continuing`);
        resolve();
      }, STOP_PRODUCER_LIMIT_MS);
      work
        .catch((error) => this.deps.log.warn(`${TAG} Capture stop failed`, error))
        .finally(() => {
          this.deps.timers.clearTimeout(timer);
          resolve();
        });
    });
  }
}
