// The native capture of a screen or window: what the teacher's share and a student's realtime uplink start and stop
// through the capture pipeline commands. One producer serves both roles. Page thread.
import type { UnlistenFn } from '../../../orvel/shell';

export const CAPTURE_START_FAILED_TEXT = '선택한 화면을 공유할 수 없습니다. 공유 대상을 다시 선택해 주세요.';
export const CAPTURE_PROTECTED_TEXT = '보호된 화면을 닫은 뒤 창 공유를 다시 시작해 주세요.';
export const PIPELINE_ENDED_EVENT = 'wgc-pipeline-ended';

// A capture start that retrying cannot mend.
export class WgcCaptureStartError extends Error {
  constructor(message = CAPTURE_START_FAILED_TEXT, options?: { cause?: unknown }) {
    super(message, options);
    this.name = 'WgcCaptureStartError';
  }
}

export type CaptureSource = { kind: 'window'; hwnd: number } | { kind: 'screen'; monitorX?: number; monitorY?: number };

export interface CaptureProfile {
  width?: number;
  height?: number;
  fps?: number;
  bitrate?: number;
}

export const DEFAULT_CAPTURE_PROFILE: Required<CaptureProfile> = {
  width: 1920,
  height: 1080,
  fps: 30,
  bitrate: 4_000_000,
};

export interface CaptureProducer {
  // Starts capturing into the broadcast session; `onEnded` hears of a pipeline that ended without being asked to.
  start(sessionId: string, source: CaptureSource, profile: CaptureProfile, onEnded?: () => void): Promise<void>;
  // Without a session id, stops the active one.
  stop(sessionId?: string): Promise<void>;
  isRunning(): boolean;
  // Stops listening for the pipeline's end (the pipeline was stopped elsewhere).
  release(): void;
}

export interface CaptureCommands {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<UnlistenFn>;
  log?: Pick<Console, 'info' | 'warn' | 'error'>;
}

export function pipelineStartOptions(sessionId: string, source: CaptureSource, profile: CaptureProfile) {
  const located =
    source.kind === 'window'
      ? { source_kind: 'window', hwnd: source.hwnd }
      : {
          source_kind: 'screen',
          ...(typeof source.monitorX === 'number' && typeof source.monitorY === 'number'
            ? { monitor_x: source.monitorX, monitor_y: source.monitorY }
            : {}),
        };
  return {
    session_id: sessionId,
    ...located,
    width: profile.width ?? DEFAULT_CAPTURE_PROFILE.width,
    height: profile.height ?? DEFAULT_CAPTURE_PROFILE.height,
    fps: profile.fps ?? DEFAULT_CAPTURE_PROFILE.fps,
    bitrate: profile.bitrate ?? DEFAULT_CAPTURE_PROFILE.bitrate,
  };
}

const endedSessionOf = (payload: unknown): string | null => {
  if (typeof payload === 'string') return payload;
  if (payload && typeof payload === 'object') {
    const record = payload as Record<string, unknown>;
    const id = record.session_id ?? record.sessionId;
    return typeof id === 'string' ? id : null;
  }
  return null;
};

export class WgcCaptureProducer implements CaptureProducer {
  private unlisten: UnlistenFn | null = null;
  private activeSessionId: string | null = null;
  // Every start and stop moves it on: a late end event or listener of an older start finds it changed.
  private generation = 0;
  private stopInFlight: Promise<void> | null = null;

  constructor(private readonly commands: CaptureCommands) {}

  private get log() {
    return this.commands.log ?? console;
  }

  isRunning(): boolean {
    return this.activeSessionId !== null;
  }

  async start(sessionId: string, source: CaptureSource, profile: CaptureProfile, onEnded?: () => void): Promise<void> {
    if (this.stopInFlight) await this.stopInFlight.catch(() => undefined);
    if (this.activeSessionId === sessionId) return;
    try {
      if (this.activeSessionId !== null) {
        await this.stop(this.activeSessionId);
      } else if ((await this.commands.invoke('wgc_pipeline_is_running', { sessionId })) === true) {
        // A pipeline of this session outlived the page (a reload): the native side refuses a second one.
        this.log.warn('[WgcCaptureProducer] STALE_NATIVE_WGC_PIPELINE_STOPPED_BEFORE_RESTART', { sessionId });
        await this.commands.invoke('wgc_pipeline_stop', { sessionId });
      }
      this.generation += 1;
      const generation = this.generation;
      this.activeSessionId = sessionId;
      this.dropListener();
      if (onEnded) {
        const unlisten = await this.commands.listen(PIPELINE_ENDED_EVENT, (payload) => {
          if (endedSessionOf(payload) !== sessionId) return;
          if (this.activeSessionId !== sessionId || this.generation !== generation) return;
          void this.endedByItself(sessionId, generation, onEnded);
        });
        if (this.generation !== generation) unlisten();
        else this.unlisten = unlisten;
      }
      await this.commands.invoke('wgc_pipeline_start', { options: pipelineStartOptions(sessionId, source, profile) });
    } catch (error) {
      this.dropListener();
      if (this.activeSessionId === sessionId) this.activeSessionId = null;
      this.log.error('[OrvelWebRTCService] Native capture start failed', error);
      throw new WgcCaptureStartError(CAPTURE_START_FAILED_TEXT, { cause: error });
    }
  }

  private async endedByItself(sessionId: string, generation: number, onEnded: () => void): Promise<void> {
    this.dropListener();
    this.activeSessionId = null;
    try {
      await this.commands.invoke('wgc_pipeline_stop', { sessionId });
    } catch (error) {
      this.log.warn('[WgcCaptureProducer] Stop of an ended pipeline failed', { sessionId, error });
    }
    // A start in between owns the producer now.
    if (this.generation === generation && this.activeSessionId === null) onEnded();
  }

  async stop(sessionId?: string): Promise<void> {
    if (this.stopInFlight) await this.stopInFlight.catch(() => undefined);
    const stopping = (async () => {
      this.generation += 1;
      this.dropListener();
      const active = this.activeSessionId;
      this.activeSessionId = null;
      const target = sessionId ?? active;
      if (target === null) return;
      const running =
        active === target || (await this.commands.invoke('wgc_pipeline_is_running', { sessionId: target })) === true;
      if (running) await this.commands.invoke('wgc_pipeline_stop', { sessionId: target });
    })();
    this.stopInFlight = stopping;
    try {
      await stopping;
    } finally {
      if (this.stopInFlight === stopping) this.stopInFlight = null;
    }
  }

  // The pipeline was stopped elsewhere: forget it without a command.
  release(): void {
    this.generation += 1;
    this.dropListener();
    this.activeSessionId = null;
  }

  private dropListener(): void {
    this.unlisten?.();
    this.unlisten = null;
  }
}
