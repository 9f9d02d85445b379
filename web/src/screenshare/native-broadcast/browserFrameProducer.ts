// The browser frame producer: a media stream that the teacher presents (a student's screen) is drawn onto an
// off-screen canvas, encoded to H.264 with the page's video encoder and pushed into the native broadcast frame by
// frame. Also the keyframe controller of the native broadcast. Page thread; time and the media environment injected.
import type { Timers } from '../../services/http/timers';
import type { EventLog } from '../../services/network/networkLog';
import {
  AccessUnitAssembler,
  ChunkReorderQueue,
  CHUNK_FLUSH_BACKLOG,
  encoderShapeFor,
  type EncodedChunkLike,
  type EncoderShape,
} from './accessUnits';
import type { EncodedFrameOptions } from './commands';

export const HELD_FRAME_RETRY_MS = 600;
export const IDLE_KEYFRAME_QUIET_MS = 600;
export const CHUNK_IDLE_FLUSH_MS = 50;
export const FALLBACK_FRAME_INTERVAL_MS = 33;
export const MAX_ENCODER_QUEUE = 2;
export const NATIVE_KEYFRAME_THROTTLE_MS = 3_000;
export const FANOUT_KEYFRAME_DELAY_MS = 120;

export interface EncoderConfig {
  codec: string;
  width: number;
  height: number;
  bitrate: number;
  framerate: number;
  latencyMode: 'realtime';
  avc: { format: 'annexb' };
}

// The profiles tried in turn, from the one the picture asks for: an engine may list the High profile and still fail
// to open it ("Encoder initialization error"), so each encoder error steps down to Main, then Constrained Baseline,
// all at level 4.0 so that the same picture fits. Every H.264 receiver decodes them. A small picture is Constrained
// Baseline already.
const PROFILE_STEPS: Record<string, readonly string[]> = {
  'avc1.640028': ['avc1.640028', 'avc1.4d0028', 'avc1.42e028'],
};
const profileSteps = (codec: string) => PROFILE_STEPS[codec] ?? [codec];

export interface VideoEncoderLike {
  readonly encodeQueueSize: number;
  readonly state: string;
  configure(config: EncoderConfig): void;
  encode(frame: unknown, options: { keyFrame: boolean }): void;
  close(): void;
}

export interface ChunkOutput {
  type: 'key' | 'delta';
  timestamp: number;
  byteLength: number;
  copyTo(target: Uint8Array): void;
}

export interface SourceVideo {
  // Calls back on each new frame of the source; null when the element has no frame callback.
  onFrame(callback: () => void): (() => void) | null;
  // The size of the decoded picture; null before its first frame.
  frameSize(): { width: number; height: number } | null;
  close(): void;
}

// What the producer needs of the page's media stack; the default is the real one.
export interface MediaEnvironment {
  openVideo(stream: MediaStream): SourceVideo & { element: CanvasImageSource };
  createCanvas(
    width: number,
    height: number,
  ): {
    context: { drawImage(source: CanvasImageSource, x: number, y: number, w: number, h: number): void } | null;
    canvas: unknown;
  };
  createEncoder(output: (chunk: ChunkOutput) => void, error: (error: unknown) => void): VideoEncoderLike;
  // Whether the page's encoder takes the configuration; a query that throws counts as no.
  isConfigSupported(config: EncoderConfig): Promise<boolean>;
  createFrame(canvas: unknown, timestampUs: number): { close(): void };
}

export const browserMediaEnvironment: MediaEnvironment = {
  openVideo(stream) {
    const video = document.createElement('video');
    video.muted = true;
    video.playsInline = true;
    video.srcObject = stream;
    void video.play().catch(() => undefined);
    return {
      element: video,
      onFrame(callback) {
        if (typeof video.requestVideoFrameCallback !== 'function') return null;
        let id = 0;
        let live = true;
        const loop = () => {
          if (!live) return;
          callback();
          id = video.requestVideoFrameCallback(loop);
        };
        id = video.requestVideoFrameCallback(loop);
        return () => {
          live = false;
          video.cancelVideoFrameCallback(id);
        };
      },
      frameSize: () => (video.videoWidth > 0 ? { width: video.videoWidth, height: video.videoHeight } : null),
      close() {
        video.pause();
        video.srcObject = null;
      },
    };
  },
  createCanvas(width, height) {
    const canvas = new OffscreenCanvas(width, height);
    return { canvas, context: canvas.getContext('2d') };
  },
  createEncoder(output, error) {
    return new VideoEncoder({ output: (chunk) => output(chunk), error }) as unknown as VideoEncoderLike;
  },
  async isConfigSupported(config) {
    try {
      return (await VideoEncoder.isConfigSupported(config)).supported === true;
    } catch {
      return false;
    }
  },
  createFrame(canvas, timestampUs) {
    return new VideoFrame(canvas as OffscreenCanvas, { timestamp: timestampUs });
  },
};

export interface ProducerDeps {
  timers: Timers;
  env: MediaEnvironment;
  push(sessionId: string, frame: EncodedFrameOptions): Promise<unknown>;
  targetBitrate(): number;
  log: EventLog;
}

type Context2d = { drawImage(source: CanvasImageSource, x: number, y: number, w: number, h: number): void };

interface Run {
  sessionId: string;
  trackFrameRate: number | undefined;
  // The picture's size and codec; null until the size is known.
  shape: EncoderShape | null;
  // The profiles left to try at this shape, the current one first.
  profiles: string[];
  config: EncoderConfig | null;
  // Null while the size is unknown, while a new size is being set up, or once every profile failed.
  encoder: VideoEncoderLike | null;
  video: SourceVideo & { element: CanvasImageSource };
  canvas: unknown;
  context: Context2d;
  // The size a reshape is under way for.
  reshapingTo: string | null;
  stopFrames: () => void;
}

const sizeKey = (size: { width: number; height: number }) => `${size.width}x${size.height}`;

export class BrowserFrameProducer {
  private run: Run | null = null;
  private readonly assembler = new AccessUnitAssembler();
  private readonly queue = new ChunkReorderQueue<EncodedChunkLike>();
  private forceNextKeyframe = true;
  private lastTimestampUs = 0;
  private lastEncodeAt = -Infinity;
  private lastSourceAt = 0;
  private held = false;
  private idleKeyframeDone = false;
  private lastOutputKey = true;
  private idleTimer: unknown = null;
  private flushTimer: unknown = null;
  private pushChain: Promise<void> = Promise.resolve();
  private generation = 0;
  framesPushed = 0;
  droppedFrames = 0;
  keyframeRequests = 0;

  constructor(private readonly deps: ProducerDeps) {}

  isRunning = () => this.run !== null;
  getShape = () => this.run?.shape ?? null;

  // A remote track (a presented student's screen) reports no size: the encoder then waits for the first decoded
  // frame, and follows the picture whenever its size changes, so it never encodes a guessed size.
  async start(sessionId: string, stream: MediaStream): Promise<void> {
    this.stop();
    const generation = this.generation;
    const track = stream.getVideoTracks()[0];
    if (!track) throw new Error('Native teacher broadcast requires a local video track');
    const settings = track.getSettings();
    const reported = settings.width && settings.height ? { width: settings.width, height: settings.height } : null;
    const shape = encoderShapeFor({ ...reported, frameRate: settings.frameRate });
    const { canvas, context } = this.deps.env.createCanvas(shape.width, shape.height);
    if (!context) throw new Error('Failed to create native broadcast canvas context');
    const profiles = reported ? await this.encodableProfiles(shape) : [];
    // A newer start or a stop came while the engine was asked.
    if (generation !== this.generation) return;
    const video = this.deps.env.openVideo(stream);
    const run: Run = {
      sessionId,
      trackFrameRate: settings.frameRate,
      shape: reported ? shape : null,
      profiles,
      config: null,
      encoder: null,
      video,
      canvas,
      context,
      reshapingTo: null,
      stopFrames: () => undefined,
    };
    this.run = run;
    if (reported) this.openEncoder(run);
    const stopCallback = video.onFrame(() => this.onSourceFrame());
    if (stopCallback) run.stopFrames = stopCallback;
    else {
      const tick = () => {
        if (this.run !== run) return;
        handle = this.deps.timers.setTimeout(tick, FALLBACK_FRAME_INTERVAL_MS);
        this.onSourceFrame();
      };
      let handle = this.deps.timers.setTimeout(tick, FALLBACK_FRAME_INTERVAL_MS);
      run.stopFrames = () => this.deps.timers.clearTimeout(handle);
    }
  }

  private configFor(shape: EncoderShape, codec: string): EncoderConfig {
    return {
      codec,
      width: shape.width,
      height: shape.height,
      bitrate: this.deps.targetBitrate(),
      framerate: shape.framerate,
      latencyMode: 'realtime',
      avc: { format: 'annexb' },
    };
  }

  // The shape's profiles that the engine says it encodes; when it claims none, all of them, whose failures the
  // encoder then reports one by one.
  private async encodableProfiles(shape: EncoderShape): Promise<string[]> {
    const steps = profileSteps(shape.codec);
    const encodable: string[] = [];
    for (const codec of steps) {
      if (await this.deps.env.isConfigSupported(this.configFor(shape, codec))) encodable.push(codec);
    }
    return encodable.length > 0 ? encodable : [...steps];
  }

  // A new encoder for the run's current profile; the first frame it gets is a keyframe with fresh SPS and PPS.
  private openEncoder(run: Run): void {
    this.closeEncoder(run);
    const codec = run.profiles[0];
    if (!run.shape || !codec) return;
    const config = this.configFor(run.shape, codec);
    const encoder = this.deps.env.createEncoder(
      (chunk) => this.onChunk(chunk),
      (error) => this.onEncoderError(run, encoder, error),
    );
    run.encoder = encoder;
    run.config = config;
    this.assembler.reset();
    this.forceNextKeyframe = true;
    try {
      encoder.configure(config);
    } catch (error) {
      this.onEncoderError(run, encoder, error);
      return;
    }
    // A still picture sends no new frames: the keyframe is encoded from the one on show.
    if (this.run === run && run.video.frameSize()) this.armIdle(0);
  }

  private closeEncoder(run: Run): void {
    const encoder = run.encoder;
    run.encoder = null;
    try {
      if (encoder && encoder.state !== 'closed') encoder.close();
    } catch (error) {
      console.warn('[OrvelWebRTCService] Native broadcast encoder close failed', error);
    }
  }

  private onEncoderError(run: Run, encoder: VideoEncoderLike, error: unknown): void {
    if (this.run !== run || run.encoder !== encoder) return;
    const failed = run.profiles.shift();
    if (run.profiles.length > 0) {
      console.warn('[OrvelWebRTCService] Native broadcast encoder failed, next profile', {
        failed,
        next: run.profiles[0],
        error,
      });
      this.openEncoder(run);
      return;
    }
    console.error('[OrvelWebRTCService] Native broadcast encoder error', { codec: failed, error });
    this.closeEncoder(run);
  }

  // The decoded picture has a size the encoder does not have: a canvas and an encoder of that size.
  private async reshape(run: Run, size: { width: number; height: number }): Promise<void> {
    const key = sizeKey(size);
    run.reshapingTo = key;
    const shape = encoderShapeFor({ ...size, frameRate: run.trackFrameRate });
    const profiles = await this.encodableProfiles(shape);
    if (this.run !== run || run.reshapingTo !== key) return;
    run.reshapingTo = null;
    const { canvas, context } = this.deps.env.createCanvas(shape.width, shape.height);
    if (!context) {
      console.error('[OrvelWebRTCService] Native broadcast canvas context failed', { size: key });
      return;
    }
    console.info('[OrvelWebRTCService] Native broadcast encodes the picture at its size', { size: key, profiles });
    Object.assign(run, { shape, profiles, canvas, context });
    this.openEncoder(run);
  }

  stop(): void {
    this.generation += 1;
    const run = this.run;
    this.run = null;
    if (run) {
      run.stopFrames();
      run.video.close();
      this.closeEncoder(run);
    }
    this.clearTimer('idleTimer');
    this.clearTimer('flushTimer');
    this.assembler.reset();
    this.queue.reset();
    this.forceNextKeyframe = true;
    this.lastTimestampUs = 0;
    this.lastEncodeAt = -Infinity;
    this.held = false;
    this.framesPushed = 0;
    this.droppedFrames = 0;
  }

  refreshTargetBitrate(): void {
    const run = this.run;
    if (!run?.encoder || !run.config || run.encoder.state !== 'configured') return;
    const bitrate = this.deps.targetBitrate();
    if (bitrate === run.config.bitrate) return;
    run.config = { ...run.config, bitrate };
    run.encoder.configure(run.config);
    this.forceNextKeyframe = true;
  }

  forceKeyframe(): void {
    this.forceNextKeyframe = true;
    this.keyframeRequests += 1;
    if (this.run) this.armIdle(0);
  }

  // ---- pacing

  private gapMs = () => 1000 / (this.run?.shape?.framerate ?? 30) - 1;

  private onSourceFrame(): void {
    const run = this.run;
    if (!run) return;
    const size = run.video.frameSize();
    const shape = size && encoderShapeFor(size);
    if (shape && sizeKey(shape) !== run.reshapingTo && (!run.shape || sizeKey(shape) !== sizeKey(run.shape))) {
      void this.reshape(run, { width: shape.width, height: shape.height });
    }
    if (!run.encoder) return;
    const now = this.deps.timers.now();
    this.lastSourceAt = now;
    this.idleKeyframeDone = false;
    if (now - this.lastEncodeAt >= this.gapMs()) this.encode('source');
    else this.held = true;
    this.armIdle(this.lastEncodeAt + this.gapMs() - now);
  }

  private armIdle(delayMs: number): void {
    this.clearTimer('idleTimer');
    const delay = Math.min(100, Math.max(1, delayMs));
    this.idleTimer = this.deps.timers.setTimeout(() => {
      this.idleTimer = null;
      this.onIdle();
    }, delay);
  }

  private onIdle(): void {
    if (!this.run?.encoder) return;
    const now = this.deps.timers.now();
    const quiet = now - this.lastSourceAt;
    let ok = true;
    if (this.held && quiet >= this.gapMs()) ok = this.encode('encodeHeld');
    else if (this.forceNextKeyframe) ok = this.encode('refreshKeyframe');
    else if (!this.lastOutputKey && quiet >= IDLE_KEYFRAME_QUIET_MS && !this.idleKeyframeDone) {
      this.idleKeyframeDone = true;
      this.forceNextKeyframe = true;
      ok = this.encode('refreshKeyframe');
    }
    if (!ok) this.armIdle(HELD_FRAME_RETRY_MS);
    else if (this.held || this.forceNextKeyframe) this.armIdle(this.lastEncodeAt + this.gapMs() - now);
    else if (!this.lastOutputKey && !this.idleKeyframeDone) this.armIdle(100);
  }

  // One frame of the canvas into the encoder; false when it failed and should be retried.
  private encode(reason: string): boolean {
    const run = this.run;
    if (!run?.encoder || !run.shape) return true;
    if (run.encoder.encodeQueueSize >= MAX_ENCODER_QUEUE) {
      this.droppedFrames += 1;
      this.held = true;
      return true;
    }
    const now = this.deps.timers.now();
    try {
      run.context.drawImage(run.video.element, 0, 0, run.shape.width, run.shape.height);
      this.lastTimestampUs = Math.max(this.lastTimestampUs + 1, Math.floor(now * 1000));
      const frame = this.deps.env.createFrame(run.canvas, this.lastTimestampUs);
      const keyFrame = this.forceNextKeyframe;
      try {
        run.encoder.encode(frame, { keyFrame });
      } finally {
        frame.close();
      }
      this.forceNextKeyframe = false;
      this.lastEncodeAt = now;
      this.held = false;
      return true;
    } catch (error) {
      console.warn('[OrvelWebRTCService] Native broadcast encode failed', { reason, error });
      return false;
    }
  }

  // ---- output

  private onChunk(output: ChunkOutput): void {
    if (!this.run) return;
    const data = new Uint8Array(output.byteLength);
    output.copyTo(data);
    this.queue.add({ key: output.type === 'key', timestamp: output.timestamp, data });
    if (this.queue.size() > CHUNK_FLUSH_BACKLOG) this.flush(false);
    this.clearTimer('flushTimer');
    this.flushTimer = this.deps.timers.setTimeout(() => {
      this.flushTimer = null;
      this.flush(true);
    }, CHUNK_IDLE_FLUSH_MS);
  }

  private flush(all: boolean): void {
    const run = this.run;
    const shape = run?.shape;
    if (!run || !shape) return;
    const { ready, dropped } = this.queue.take(all);
    for (const chunk of dropped) {
      this.forceNextKeyframe = true;
      this.deps.log('warn', {
        module: 'OrvelWebRTCService',
        eventCode: 'NATIVE_BROADCAST_CHUNK_REORDER_DROP',
        message: `chunk ${chunk.timestamp} older than the last dispatched one`,
        sinks: { backend: 'none' },
      });
    }
    for (const chunk of ready) this.dispatch(run.sessionId, shape, chunk);
  }

  private dispatch(sessionId: string, shape: EncoderShape, chunk: EncodedChunkLike): void {
    const result = this.assembler.assemble(chunk);
    if (result.kind === 'hold') {
      this.forceNextKeyframe = true;
      return;
    }
    this.lastOutputKey = result.key;
    this.framesPushed += 1;
    const frame: EncodedFrameOptions = {
      frame_data: Array.from(result.data),
      frame_type: result.key ? 'key' : 'delta',
      timestamp: chunk.timestamp,
      width: shape.width,
      height: shape.height,
      has_codec_config: result.key,
      codec: 'h264',
    };
    this.pushChain = this.pushChain
      .then(() => this.deps.push(sessionId, frame))
      .then(
        () => undefined,
        (error) => console.warn('[OrvelWebRTCService] Native broadcast frame push failed', error),
      );
  }

  private clearTimer(name: 'idleTimer' | 'flushTimer'): void {
    if (this[name] !== null) this.deps.timers.clearTimeout(this[name]);
    this[name] = null;
  }
}

export interface KeyframeDeps {
  timers: Timers;
  nativeEnabled(): boolean;
  sessionId(): string | null;
  requestKeyframe(sessionId: string): Promise<unknown>;
  producer: Pick<BrowserFrameProducer, 'forceKeyframe' | 'framesPushed'>;
  // The video senders of open "send-" browser connections, for the browser path.
  browserVideoSenders(): BrowserVideoSender[];
}

export interface BrowserVideoSender {
  generateKeyFrame?: () => Promise<void>;
  getParameters(): { degradationPreference?: string } & Record<string, unknown>;
  setParameters(parameters: Record<string, unknown>): Promise<void>;
}

export class NativeKeyframeController {
  private lastRequestAt: number | null = null;
  private fanoutHandle: unknown = null;
  private readonly fanoutReasons = new Set<string>();

  constructor(private readonly deps: KeyframeDeps) {}

  requestNativeKeyframeIfEnabled(reason: string): boolean {
    const sessionId = this.deps.sessionId();
    if (!this.deps.nativeEnabled() || !sessionId) return false;
    const now = this.deps.timers.now();
    if (
      this.deps.producer.framesPushed > 0 &&
      this.lastRequestAt !== null &&
      now - this.lastRequestAt < NATIVE_KEYFRAME_THROTTLE_MS
    ) {
      return false;
    }
    this.lastRequestAt = now;
    this.deps.producer.forceKeyframe();
    this.deps
      .requestKeyframe(sessionId)
      .catch((error) => console.debug('[OrvelWebRTCService] Native keyframe request failed', { reason, error }));
    return true;
  }

  scheduleFanoutKeyframe(reason: string, delayMs = FANOUT_KEYFRAME_DELAY_MS): void {
    this.fanoutReasons.add(reason);
    if (this.fanoutHandle !== null) return;
    this.fanoutHandle = this.deps.timers.setTimeout(() => {
      this.fanoutHandle = null;
      const reasons = [...this.fanoutReasons].join(',');
      this.fanoutReasons.clear();
      void this.requestKeyframeForAllPeers(reasons);
    }, delayMs);
  }

  clearScheduledFanoutKeyframe(): void {
    if (this.fanoutHandle !== null) this.deps.timers.clearTimeout(this.fanoutHandle);
    this.fanoutHandle = null;
    this.fanoutReasons.clear();
  }

  async requestKeyframeForAllPeers(reason: string): Promise<void> {
    if (this.deps.nativeEnabled()) {
      this.requestNativeKeyframeIfEnabled(reason);
      return;
    }
    const senders = this.deps.browserVideoSenders();
    let forced = 0;
    for (const sender of senders) {
      try {
        if (typeof sender.generateKeyFrame === 'function') await sender.generateKeyFrame();
        else {
          const parameters = sender.getParameters();
          const original = parameters.degradationPreference ?? 'balanced';
          const flipped = original === 'maintain-resolution' ? 'maintain-framerate' : 'maintain-resolution';
          await sender.setParameters({ ...parameters, degradationPreference: flipped });
          await sender.setParameters({ ...sender.getParameters(), degradationPreference: original });
        }
        forced += 1;
      } catch (error) {
        console.debug('[OrvelWebRTCService] Keyframe force failed', { reason, error });
      }
    }
    console.info(`[OrvelWebRTCService] Keyframe forced: ${forced}/${senders.length}`, { reason });
  }
}
