// The native capture of the teacher's screen: what the share starts and stops through the capture pipeline
// commands. Page thread.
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
  start(sessionId: string, source: CaptureSource, profile: CaptureProfile, onEnded: () => void): Promise<void>;
  stop(sessionId: string): Promise<void>;
  // Stops listening for the pipeline's end (the pipeline was stopped elsewhere).
  release(): void;
}

export interface CaptureCommands {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<UnlistenFn>;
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

export class WgcCaptureProducer implements CaptureProducer {
  private unlisten: UnlistenFn | null = null;

  constructor(private readonly commands: CaptureCommands) {}

  async start(sessionId: string, source: CaptureSource, profile: CaptureProfile, onEnded: () => void): Promise<void> {
    try {
      if ((await this.commands.invoke('wgc_pipeline_is_running', { sessionId })) === true) {
        await this.commands.invoke('wgc_pipeline_stop', { sessionId });
      }
      this.dropListener();
      this.unlisten = await this.commands.listen(PIPELINE_ENDED_EVENT, (payload) => {
        if (payload === sessionId) onEnded();
      });
      await this.commands.invoke('wgc_pipeline_start', { options: pipelineStartOptions(sessionId, source, profile) });
    } catch (error) {
      this.dropListener();
      console.error('[OrvelWebRTCService] Native capture start failed', error);
      throw new WgcCaptureStartError(CAPTURE_START_FAILED_TEXT, { cause: error });
    }
  }

  async stop(sessionId: string): Promise<void> {
    this.dropListener();
    await this.commands.invoke('wgc_pipeline_stop', { sessionId });
  }

  release(): void {
    this.dropListener();
  }

  private dropListener(): void {
    this.unlisten?.();
    this.unlisten = null;
  }
}
