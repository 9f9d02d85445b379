// The desktop's platform screen-share adapter. On a student machine it is the thumbnail producer: one native
// thumbnail capture whose frames become surveillance packets for an injected sender, watched for stalls and restarted
// with back-off, paused while the student streams realtime video. A student's share never falls back to a browser
// display picker while the native gate is open. Page thread.
import { MonitoringConfig } from '../evidence';
import type { UnlistenFn } from '../../orvel/shell';
import type { Timers } from '../../services/http/timers';
import { writeSurveillancePacket } from '../lanes/surveillancePacket';
import type { BrowserThumbnailCapture, BrowserThumbnailOptions } from './browserThumbnail';

const TAG = '[OrvelScreenShareAdapter]';

export const NATIVE_THUMBNAIL_FRAME_STALL_MS = 4_000;
export const NATIVE_THUMBNAIL_RESTART_HEALTHY_MS = 15_000;
export const NATIVE_THUMBNAIL_RESTART_BACKOFF_BASE_MS = 2_000;
export const NATIVE_THUMBNAIL_RESTART_BACKOFF_MAX_MS = 60_000;
export const NATIVE_THUMBNAIL_STALL_PROLONGED_LOG_MS = 60_000;
export const NATIVE_THUMBNAIL_STALL_IGNORED_LOG_THROTTLE_MS = 30_000;
const WATCHDOG_INTERVAL_MS = 1_000;
// 1,024 bytes of header and metadata on top of the native capture's 23,552-byte JPEG budget.
export const MAX_SURVEILLANCE_PACKET_BYTES = MonitoringConfig.SURVEILLANCE_THUMBNAIL_MAX_PACKET_BYTES;

export const NATIVE_START_GAVE_UP_TEXT =
  '[OrvelScreenShareAdapter] 네이티브 감시 캡처 미시작 — 학생 강제공유라 getDisplayMedia 폴백 안 함(소스피커 방지). 다음 트리거에서 재시도.';
const NOT_INITIALISED_TEXT = `${TAG} 모듈이 초기화되지 않음`;
const NO_ENCODER_TEXT = 'WebCodecs VideoEncoder is not supported in this environment';

export type ThumbnailRestartReason =
  | 'status-unavailable'
  | 'native-session-missing'
  | 'native-start-failed'
  | 'native-no-frame-yet'
  | 'native-capture-dead';

export interface ThumbnailStatus {
  alive?: boolean;
  frames_emitted?: number;
  last_frame_age_ms?: number;
  since_start_ms?: number;
  start_failed?: boolean;
  known?: boolean;
}

export interface SessionConfig {
  clientId?: string;
  width?: number;
  height?: number;
  fps?: number;
  quality?: number;
}

export type SessionMode = 'streaming' | 'thumbnail';

interface SessionRecord {
  sessionId: string;
  config: SessionConfig;
  isCapturing: boolean;
  isFrozen: boolean;
  frameCount: number;
  forceNextKeyframe: boolean;
  mode: SessionMode;
  fallback: BrowserThumbnailCapture | null;
  sharedStream: MediaStream | null;
  isSharedStream: boolean;
  // Moved on by every pause, stop and clean-up: a watchdog restart that awaited across one must not undo it.
  epoch: number;
}

interface NativeCapture {
  unlisten: UnlistenFn | null;
  lastFrameAt: number;
  watchdogStartedAt: number;
  firstFrameSeen: boolean;
  watchdog: unknown;
  restartInFlight: boolean;
  restartAttempts: number;
  nextRestartAllowedAt: number;
  lastRestartAt: number;
  stallCheckInFlight: boolean;
  lastStallIgnoredLogAt: number;
}

export interface ScreenSourceEntry {
  id: string;
  name: string;
}

export interface AdapterDeps {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<UnlistenFn>;
  timers: Timers;
  // The native gate: the shell carries the native capture and the student thumbnail switch is on.
  gate(): Promise<boolean>;
  shellPresent(): boolean;
  hasVideoEncoder(): boolean;
  // The student's realtime uplink ("sr-" sessions): broadcast keyframe, then the pipeline's.
  requestUplinkKeyframe(sessionId: string): Promise<void>;
  // The browser fallback of a machine whose gate is closed.
  startBrowserCapture?(options: BrowserThumbnailOptions): Promise<BrowserThumbnailCapture>;
  log: Pick<Console, 'info' | 'warn' | 'error'>;
}

let initialised = false;
let latest: OrvelScreenShareAdapter | null = null;

/** @internal Forgets the module state between tests. */
export function resetAdapterModule(): void {
  initialised = false;
  latest = null;
}

export const getLatestInstance = (): OrvelScreenShareAdapter | null => latest;

const registerLatest = (adapter: OrvelScreenShareAdapter) => {
  latest = adapter;
};

// A quality of at most 1 is a fraction; a larger one is already a percentage.
export function nativeThumbnailQuality(quality: number | undefined): number {
  const q = typeof quality === 'number' && Number.isFinite(quality) ? quality : 0.5;
  const percent = q <= 1 ? Math.round(q * 100) : Math.round(q);
  return Math.min(100, Math.max(1, percent));
}

export const thumbnailFrameEvent = (sessionId: string) => `student-thumbnail-frame:${sessionId.replace(/\./g, '_')}`;

export const restartBackoffMs = (attempts: number) =>
  Math.min(NATIVE_THUMBNAIL_RESTART_BACKOFF_BASE_MS * 2 ** attempts, NATIVE_THUMBNAIL_RESTART_BACKOFF_MAX_MS);

export function restartReason(status: ThumbnailStatus | null): ThumbnailRestartReason {
  if (!status) return 'status-unavailable';
  if (status.known !== true) return 'native-session-missing';
  if (status.start_failed === true) return 'native-start-failed';
  if (status.alive === true && !(Number(status.frames_emitted) > 0)) return 'native-no-frame-yet';
  return 'native-capture-dead';
}

function decodeBase64(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export class OrvelScreenShareAdapter {
  private readonly activeSessions = new Map<string, SessionRecord>();
  private thumbnailSessionId: string | null = null;
  private readonly nativeThumbnailSessions = new Set<string>();
  private readonly native = new Map<string, NativeCapture>();
  private dataChannelSender: ((packet: Uint8Array) => void) | null = null;
  // The newest packet of the thumbnail session, sent or not: the capture reports a still screen once, possibly before
  // any sender exists, so a sender injected later starts from it.
  private lastThumbnailPacket: { sessionId: string; packet: Uint8Array } | null = null;
  private firstFrameAck: (() => void) | null = null;
  private classroomThumbnailEmitHold = false;
  private userName = '';
  private onStoppedExternally: ((sessionId: string, mode: SessionMode) => void) | null = null;
  private gateOpen = false;

  constructor(private readonly deps: AdapterDeps) {
    registerLatest(this);
    this.initialiseModule();
  }

  private initialiseModule(): void {
    if (initialised || !this.deps.shellPresent()) return;
    if (!this.deps.hasVideoEncoder()) {
      this.deps.log.error(`${TAG} 초기화 실패:`, new Error(NO_ENCODER_TEXT));
      return;
    }
    initialised = true;
  }

  private ready(): boolean {
    if (!initialised) this.deps.log.warn(NOT_INITIALISED_TEXT);
    return initialised;
  }

  private async readGate(): Promise<boolean> {
    try {
      this.gateOpen = await this.deps.gate();
    } catch {
      this.gateOpen = false;
    }
    return this.gateOpen;
  }

  // ---- injected collaborators

  setDataChannelSender(sender: ((packet: Uint8Array) => void) | null): void {
    this.dataChannelSender = sender;
    const id = this.thumbnailSessionId;
    const session = id ? this.activeSessions.get(id) : undefined;
    this.deps.log.info(`${TAG} Data channel sender injected`, {
      hasSender: !!sender,
      thumbnailSessionId: id,
      gateOpen: this.gateOpen,
      hasSession: !!session,
      sessionMode: session?.mode ?? null,
    });
    if (!sender || !id || !session || session.mode !== 'thumbnail') return;
    this.sendNewestThumbnail('Newest thumbnail handed to the injected sender');
    void this.readGate().then(async (open) => {
      if (!open || this.thumbnailSessionId !== id) return;
      try {
        await this.startNativeCapture(id);
      } catch (error) {
        this.deps.log.warn(`${TAG} Native thumbnail start on sender injection failed`, { sessionId: id, error });
      }
    });
  }

  setThumbnailFirstFrameAckHandler(handler: (() => void) | null): void {
    this.firstFrameAck = handler;
  }

  setUserName(name: string): void {
    this.userName = name;
  }

  setOnStreamStoppedExternally(callback: ((sessionId: string, mode: SessionMode) => void) | null): void {
    this.onStoppedExternally = callback;
  }

  setClassroomThumbnailEmitHold(hold: boolean, reason: string): void {
    if (this.classroomThumbnailEmitHold === hold) return;
    this.classroomThumbnailEmitHold = hold;
    this.deps.log.info(`${TAG} ORVEL_THUMBNAIL_CLASSROOM_EMIT_HOLD`, { hold, reason });
    // A still screen changed under the hold sends no other picture: the teacher would keep the one from before it.
    if (!hold) this.sendNewestThumbnail('Newest thumbnail sent after the emission hold');
  }

  // The thumbnail session's newest packet to the sender, when there is one and nothing holds it back.
  private sendNewestThumbnail(what: string): void {
    const id = this.thumbnailSessionId;
    const sender = this.dataChannelSender;
    const last = this.lastThumbnailPacket;
    if (!sender || !id || !last || last.sessionId !== id || this.classroomThumbnailEmitHold) return;
    if (this.activeSessions.get(id)?.mode !== 'thumbnail') return;
    this.deps.log.info(`${TAG} ${what}`, { sessionId: id });
    sender(last.packet);
  }

  // ---- sessions

  createSession(sessionId: string, config: SessionConfig): boolean {
    if (!this.ready()) return false;
    const existing = this.activeSessions.get(sessionId);
    if (existing) {
      if (existing.isCapturing) void this.cleanSession(existing);
      existing.config = { ...config };
      return true;
    }
    this.activeSessions.set(sessionId, {
      sessionId,
      config: { ...config },
      isCapturing: false,
      isFrozen: false,
      frameCount: 0,
      forceNextKeyframe: false,
      mode: 'streaming',
      fallback: null,
      sharedStream: null,
      isSharedStream: false,
      epoch: 0,
    });
    return true;
  }

  async startThumbnailMode(
    sessionId: string,
    _targetAddress: string,
    _targetPort: number,
    _transportKey: string,
    clientId: string,
    options: SessionConfig = {},
    sharedStream?: MediaStream | null,
  ): Promise<boolean> {
    if (!this.ready()) return false;
    const session = this.activeSessions.get(sessionId);
    if (!session) return false;
    const gateOpen = await this.readGate();
    const previous = this.thumbnailSessionId ? this.activeSessions.get(this.thumbnailSessionId) : undefined;
    if (gateOpen && previous && previous !== session && previous.mode === 'thumbnail') {
      await this.stopNativeCapture(previous.sessionId);
      previous.isCapturing = false;
    }
    if (session.isCapturing) await this.cleanSession(session);
    session.mode = 'thumbnail';
    this.thumbnailSessionId = sessionId;
    session.config = {
      ...session.config,
      clientId,
      width: options.width ?? 426,
      height: options.height ?? 240,
      fps: options.fps ?? 1,
      quality: options.quality ?? 0.5,
    };
    if (gateOpen) {
      for (let attempt = 1; attempt <= 2; attempt += 1) {
        session.isCapturing = true;
        try {
          if (await this.startNativeCapture(sessionId)) return true;
        } catch (error) {
          this.deps.log.warn(`${TAG} Native thumbnail start failed`, { sessionId, attempt, error });
        }
        await this.stopNativeCapture(sessionId);
      }
      this.deps.log.warn(NATIVE_START_GAVE_UP_TEXT);
      session.isCapturing = false;
      return true;
    }
    try {
      await this.startBrowserFallback(session, sharedStream ?? null, { width: 426, height: 240, fps: 1, quality: 0.5 });
      return true;
    } catch (error) {
      this.deps.log.error(`${TAG} 썸네일 모드 시작 실패`, error);
      await this.cleanSession(session);
      return false;
    }
  }

  async stopThumbnailMode(sessionId: string): Promise<boolean> {
    const session = this.activeSessions.get(sessionId);
    try {
      if (session) {
        session.isCapturing = false;
        session.epoch += 1;
      }
      await this.stopNativeCapture(sessionId);
      if (session) {
        this.releaseFallback(session, true);
        session.frameCount = 0;
        session.mode = 'streaming';
      }
      if (this.thumbnailSessionId === sessionId) this.thumbnailSessionId = null;
      return true;
    } catch (error) {
      this.deps.log.error(`${TAG} Thumbnail mode stop failed`, { sessionId, error });
      return false;
    }
  }

  async stopActiveThumbnailMode(): Promise<boolean> {
    const id = this.thumbnailSessionId;
    if (!id) return false;
    const stopped = await this.stopThumbnailMode(id);
    this.activeSessions.delete(id);
    return stopped;
  }

  // Realtime video takes the screen: the thumbnail capture stops, its session and config stay for the resume.
  async pauseThumbnailForH264(): Promise<boolean> {
    const id = this.thumbnailSessionId;
    const session = id ? this.activeSessions.get(id) : undefined;
    if (!id || !session) return false;
    session.isCapturing = false;
    session.epoch += 1;
    await this.stopNativeCapture(id);
    this.releaseFallback(session, false);
    return true;
  }

  async resumeThumbnailMode(): Promise<boolean> {
    const id = this.thumbnailSessionId;
    const session = id ? this.activeSessions.get(id) : undefined;
    if (!id || !session) return false;
    if (session.isCapturing && (session.fallback || this.nativeThumbnailSessions.has(id))) return true;
    if (await this.readGate()) {
      session.isFrozen = false;
      session.isCapturing = true;
      let started = false;
      try {
        started = await this.startNativeCapture(id);
      } catch (error) {
        this.deps.log.warn(`${TAG} 네이티브 감시 재개 실패(피커 폴백 안 함)`, { sessionId: id, error });
      }
      if (!started) {
        this.deps.log.warn(`${TAG} 네이티브 감시 재시작 실패 — getDisplayMedia 차단(강제공유). 다음 트리거 재시도.`);
        session.isCapturing = false;
      }
      return true;
    }
    try {
      await this.startBrowserFallback(session, session.sharedStream, { width: 640, height: 360, fps: 3, quality: 0.7 });
      return true;
    } catch (error) {
      this.deps.log.error(`${TAG} Thumbnail resume failed`, error);
      return false;
    }
  }

  async stopTransmission(sessionId: string): Promise<void> {
    const session = this.activeSessions.get(sessionId);
    if (session) await this.cleanSession(session);
  }

  async destroySession(sessionId: string): Promise<void> {
    const session = this.activeSessions.get(sessionId);
    if (!session) return;
    await this.stopThumbnailMode(sessionId);
    await this.cleanSession(session);
    this.activeSessions.delete(sessionId);
  }

  isCapturing(sessionId?: string): boolean {
    if (sessionId !== undefined) return this.activeSessions.get(sessionId)?.isCapturing === true;
    return [...this.activeSessions.values()].some((session) => session.isCapturing);
  }

  freezeTransmission(sessionId: string): void {
    const session = this.activeSessions.get(sessionId);
    if (session) session.isFrozen = true;
  }

  unfreezeTransmission(sessionId: string): void {
    const session = this.activeSessions.get(sessionId);
    if (session) session.isFrozen = false;
  }

  hasActiveNativeThumbnailCapture(): boolean {
    const id = this.thumbnailSessionId;
    const session = id ? this.activeSessions.get(id) : undefined;
    return !!id && !!session && this.nativeThumbnailSessions.has(id) && session.isCapturing && !session.isFrozen;
  }

  thumbnailSession(): string | null {
    return this.thumbnailSessionId;
  }

  getSharedMediaStream(): MediaStream | null {
    const id = this.thumbnailSessionId;
    return (id && this.activeSessions.get(id)?.sharedStream) || null;
  }

  /** @internal What a session's record says, for tests and the test hook. */
  sessionView(sessionId: string) {
    const session = this.activeSessions.get(sessionId);
    if (!session) return null;
    const native = this.native.get(sessionId);
    return {
      mode: session.mode,
      isCapturing: session.isCapturing,
      isFrozen: session.isFrozen,
      frameCount: session.frameCount,
      forceNextKeyframe: session.forceNextKeyframe,
      config: { ...session.config },
      native: this.nativeThumbnailSessions.has(sessionId),
      restartAttempts: native?.restartAttempts ?? 0,
    };
  }

  async getScreenSources(): Promise<ScreenSourceEntry[]> {
    try {
      const displays = (await this.deps.invoke('wgc_get_displays')) as {
        index: number;
        name: string;
        is_primary?: boolean;
      }[];
      const windows = (await this.deps.invoke('wgc_get_windows')) as { hwnd: number; title: string }[];
      return [
        ...displays.map((d) => ({ id: `screen:${d.index}`, name: d.is_primary ? `${d.name} (Primary)` : d.name })),
        ...windows
          .filter((w) => typeof w.title === 'string' && w.title.trim() !== '')
          .map((w) => ({ id: `window:${w.hwnd}`, name: w.title })),
      ];
    } catch (error) {
      this.deps.log.warn(`${TAG} Screen source listing failed`, error);
      return [{ id: 'screen:0', name: 'Screen (Browser Picker)' }];
    }
  }

  requestKeyframe(sessionId: string): boolean {
    if (sessionId.startsWith('sr-')) {
      void this.deps
        .requestUplinkKeyframe(sessionId)
        .catch((error) => this.deps.log.warn(`${TAG} Student native keyframe request failed`, { sessionId, error }));
      return true;
    }
    const records = [...this.activeSessions.values()];
    const capturing = records.filter((session) => session.isCapturing);
    const selected =
      this.activeSessions.get(sessionId) ??
      (capturing.length === 1 ? capturing[0] : records.length === 1 ? records[0] : undefined);
    if (!selected) return false;
    selected.forceNextKeyframe = true;
    return true;
  }

  // ---- native capture

  private async startNativeCapture(sessionId: string): Promise<boolean> {
    const session = this.activeSessions.get(sessionId);
    if (!session) {
      this.deps.log.warn(`${TAG} Native thumbnail start without a session`, { sessionId });
      return false;
    }
    const existing = this.native.get(sessionId);
    if (existing?.unlisten && session.isCapturing && !session.isFrozen && session.mode === 'thumbnail') {
      this.deps.log.info(`${TAG} Native thumbnail capture already active`, { sessionId });
      this.armWatchdog(sessionId);
      return true;
    }
    const clientId = session.config.clientId ?? '';
    const width = session.config.width ?? 426;
    const height = session.config.height ?? 240;
    const fps = session.config.fps ?? 1;
    const quality = nativeThumbnailQuality(session.config.quality);

    const capture = this.captureOf(sessionId);
    capture.unlisten?.();
    capture.unlisten = null;
    const unlisten = await this.deps.listen(thumbnailFrameEvent(sessionId), (payload) =>
      this.onFrame(sessionId, clientId, payload),
    );
    if (this.native.get(sessionId) !== capture) {
      unlisten();
      return false;
    }
    capture.unlisten = unlisten;
    await this.deps.invoke('student_thumbnail_start', {
      options: { session_id: sessionId, width, height, fps, quality },
    });
    this.nativeThumbnailSessions.add(sessionId);
    session.isCapturing = true;
    session.mode = 'thumbnail';
    this.armWatchdog(sessionId);
    return true;
  }

  private captureOf(sessionId: string): NativeCapture {
    let capture = this.native.get(sessionId);
    if (!capture) {
      capture = {
        unlisten: null,
        lastFrameAt: this.deps.timers.now(),
        watchdogStartedAt: this.deps.timers.now(),
        firstFrameSeen: false,
        watchdog: null,
        restartInFlight: false,
        restartAttempts: 0,
        nextRestartAllowedAt: 0,
        lastRestartAt: 0,
        stallCheckInFlight: false,
        lastStallIgnoredLogAt: Number.NEGATIVE_INFINITY,
      };
      this.native.set(sessionId, capture);
    }
    return capture;
  }

  private onFrame(sessionId: string, clientId: string, payload: unknown): void {
    try {
      const session = this.activeSessions.get(sessionId);
      const capture = this.native.get(sessionId);
      if (!session || !capture || !session.isCapturing || session.isFrozen || session.mode !== 'thumbnail') return;
      const frame = (payload ?? {}) as { data?: unknown; width?: unknown; height?: unknown; timestamp?: unknown };
      if (typeof frame.data !== 'string') return;
      const jpeg = decodeBase64(frame.data);
      const packet = writeSurveillancePacket(
        {
          cid: clientId,
          un: this.userName,
          w: Number(frame.width),
          h: Number(frame.height),
          ts: Number(frame.timestamp),
          fmt: 'jpeg',
        },
        jpeg,
      );
      if (packet.length > MAX_SURVEILLANCE_PACKET_BYTES) {
        this.deps.log.warn(`${TAG} ORVEL_SURVEILLANCE_THUMBNAIL_DROPPED_OVERSIZE`, {
          sessionId,
          packetBytes: packet.length,
          jpegBytes: jpeg.length,
        });
        return;
      }
      const now = this.deps.timers.now();
      if (!capture.firstFrameSeen) {
        capture.firstFrameSeen = true;
        this.deps.log.info(`${TAG} First native thumbnail frame`, {
          sessionId,
          latencyMs: now - capture.watchdogStartedAt,
        });
      }
      capture.lastFrameAt = now;
      if (capture.lastRestartAt === 0 || now - capture.lastRestartAt >= NATIVE_THUMBNAIL_RESTART_HEALTHY_MS) {
        capture.restartAttempts = 0;
        capture.nextRestartAllowedAt = 0;
      }
      session.frameCount += 1;
      this.lastThumbnailPacket = { sessionId, packet };
      if (this.classroomThumbnailEmitHold) return;
      const sender = this.dataChannelSender;
      if (!sender) return;
      sender(packet);
      this.firstFrameAck?.();
    } catch (error) {
      this.deps.log.warn(`${TAG} Native thumbnail frame handling failed`, { sessionId, error });
    }
  }

  private async stopNativeCapture(sessionId: string): Promise<void> {
    const capture = this.native.get(sessionId);
    const wasNative = this.nativeThumbnailSessions.delete(sessionId);
    if (capture) {
      if (capture.watchdog !== null) this.deps.timers.clearTimeout(capture.watchdog);
      capture.unlisten?.();
      this.native.delete(sessionId);
    }
    if (!capture && !wasNative) return;
    try {
      await this.deps.invoke('student_thumbnail_stop', { sessionId });
    } catch {
      // The capture may already be gone.
    }
  }

  // A stop and a fresh start of the capture keep the back-off count of the capture before them.
  private carryBackoff(sessionId: string, from: NativeCapture): void {
    const next = this.captureOf(sessionId);
    next.restartAttempts = from.restartAttempts;
    next.nextRestartAllowedAt = from.nextRestartAllowedAt;
    next.lastRestartAt = from.lastRestartAt;
    next.lastStallIgnoredLogAt = from.lastStallIgnoredLogAt;
  }

  // ---- stall watchdog

  private armWatchdog(sessionId: string): void {
    const capture = this.captureOf(sessionId);
    if (capture.watchdog !== null) this.deps.timers.clearTimeout(capture.watchdog);
    const now = this.deps.timers.now();
    capture.watchdogStartedAt = now;
    capture.lastFrameAt = now;
    const tick = () => {
      if (this.native.get(sessionId) !== capture) return;
      capture.watchdog = this.deps.timers.setTimeout(tick, WATCHDOG_INTERVAL_MS);
      this.checkStall(sessionId, capture);
    };
    capture.watchdog = this.deps.timers.setTimeout(tick, WATCHDOG_INTERVAL_MS);
  }

  private stopWatchdog(capture: NativeCapture): void {
    if (capture.watchdog !== null) this.deps.timers.clearTimeout(capture.watchdog);
    capture.watchdog = null;
  }

  private checkStall(sessionId: string, capture: NativeCapture): void {
    const session = this.activeSessions.get(sessionId);
    if (!this.gateOpen || !session || session.mode !== 'thumbnail') {
      this.stopWatchdog(capture);
      return;
    }
    if (!session.isCapturing || session.isFrozen || !this.dataChannelSender) return;
    const now = this.deps.timers.now();
    const stalledFor = now - capture.lastFrameAt;
    if (stalledFor < NATIVE_THUMBNAIL_FRAME_STALL_MS) return;
    if (capture.restartInFlight || now < capture.nextRestartAllowedAt || capture.stallCheckInFlight) return;
    capture.stallCheckInFlight = true;
    void this.runStallCheck(sessionId, capture, stalledFor).finally(() => {
      capture.stallCheckInFlight = false;
    });
  }

  private async runStallCheck(sessionId: string, capture: NativeCapture, stalledFor: number): Promise<void> {
    let status: ThumbnailStatus | null = null;
    try {
      status = ((await this.deps.invoke('student_thumbnail_status', { sessionId })) ?? null) as ThumbnailStatus | null;
    } catch (error) {
      this.deps.log.warn(`${TAG} NATIVE_THUMBNAIL_STATUS_QUERY_FAILED`, { sessionId, error });
    }
    if (status && status.known === true && status.alive === true && Number(status.frames_emitted) > 0) {
      // The capture only sends changed pictures: a still screen is healthy.
      const now = this.deps.timers.now();
      if (now - capture.lastStallIgnoredLogAt >= NATIVE_THUMBNAIL_STALL_IGNORED_LOG_THROTTLE_MS) {
        capture.lastStallIgnoredLogAt = now;
        const prolonged = stalledFor >= NATIVE_THUMBNAIL_STALL_PROLONGED_LOG_MS;
        this.deps.log.info(
          `${TAG} ${prolonged ? 'STALL_IGNORED_SCREEN_IDLE_PROLONGED' : 'STALL_IGNORED_SCREEN_IDLE'}`,
          { sessionId, stalledForMs: stalledFor, framesEmitted: status.frames_emitted },
        );
      }
      return;
    }
    const session = this.activeSessions.get(sessionId);
    if (capture.restartInFlight || !session || session.mode !== 'thumbnail' || this.native.get(sessionId) !== capture)
      return;
    const now = this.deps.timers.now();
    const reason = restartReason(status);
    capture.nextRestartAllowedAt = now + restartBackoffMs(capture.restartAttempts);
    capture.restartAttempts += 1;
    capture.lastRestartAt = now;
    capture.restartInFlight = true;
    this.deps.log.warn(`${TAG} Native thumbnail capture restart`, {
      sessionId,
      reason,
      attempt: capture.restartAttempts,
      stalledForMs: stalledFor,
    });
    const epoch = session.epoch;
    try {
      session.isCapturing = false;
      await this.stopNativeCapture(sessionId);
      if (session.epoch !== epoch || this.activeSessions.get(sessionId) !== session || session.mode !== 'thumbnail') {
        // Paused for realtime or stopped while the old capture stopped: that decision stands.
        this.deps.log.info(`${TAG} Native thumbnail restart abandoned`, { sessionId, reason });
        return;
      }
      this.carryBackoff(sessionId, capture);
      session.isCapturing = true;
      await this.startNativeCapture(sessionId);
    } catch (error) {
      this.deps.log.warn(`${TAG} Native thumbnail restart failed`, { sessionId, reason, error });
      // The watchdog keeps watching a failed restart, so the next one follows after the back-off.
      const current = this.activeSessions.get(sessionId);
      if (current && current.mode === 'thumbnail' && this.native.has(sessionId)) this.armWatchdog(sessionId);
    } finally {
      capture.restartInFlight = false;
    }
  }

  // ---- browser fallback (gate closed)

  private async startBrowserFallback(
    session: SessionRecord,
    sharedStream: MediaStream | null,
    defaults: Required<Omit<SessionConfig, 'clientId'>>,
  ): Promise<void> {
    if (!this.deps.startBrowserCapture) throw new Error('No browser capture on this platform');
    this.releaseFallback(session, false);
    const stream = sharedStream && sharedStream.active ? sharedStream : session.sharedStream;
    const capture = await this.deps.startBrowserCapture({
      stream: stream && stream.active ? stream : null,
      width: session.config.width ?? defaults.width,
      height: session.config.height ?? defaults.height,
      fps: session.config.fps ?? defaults.fps,
      quality: session.config.quality && session.config.quality <= 1 ? session.config.quality : defaults.quality,
      shouldDraw: () =>
        session.isCapturing && !session.isFrozen && session.mode === 'thumbnail' && !this.classroomThumbnailEmitHold,
      onFrame: (webp, width, height) => {
        const packet = writeSurveillancePacket(
          {
            cid: session.config.clientId ?? '',
            un: this.userName,
            w: width,
            h: height,
            ts: this.deps.timers.now(),
            fmt: 'webp',
          },
          webp,
        );
        session.frameCount += 1;
        this.dataChannelSender?.(packet);
        if (this.dataChannelSender) this.firstFrameAck?.();
      },
      onEnded: () => {
        void this.stopThumbnailMode(session.sessionId);
        this.onStoppedExternally?.(session.sessionId, 'thumbnail');
      },
    });
    session.fallback = capture;
    session.sharedStream = capture.stream;
    session.isSharedStream = capture.stream === sharedStream && sharedStream !== null;
    session.isCapturing = true;
  }

  private releaseFallback(session: SessionRecord, releaseStream: boolean): void {
    session.fallback?.stop(releaseStream && !session.isSharedStream);
    session.fallback = null;
    if (releaseStream) session.sharedStream = null;
  }

  private async cleanSession(session: SessionRecord): Promise<void> {
    session.isCapturing = false;
    session.epoch += 1;
    await this.stopNativeCapture(session.sessionId);
    this.releaseFallback(session, true);
    session.mode = 'streaming';
  }
}
