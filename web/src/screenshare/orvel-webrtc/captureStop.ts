// The stop of the teacher's capture pipeline in the shell: one at a time, awaited for at most five seconds. Without a
// producer of its own the page still asks the shell whether a pipeline of this session runs (a page reload leaves
// one behind). Page thread; timers injected.
import type { OrvelHost } from './collaborators';
import type { OrvelWebRTCDeps } from './serviceDeps';
import { boundedWait } from './studentStop';
import { CAPTURE_STOP_TIMEOUT_MS } from './timing';

const TAG = '[OrvelWebRTCService]';

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export class CaptureStop {
  private inFlight: Promise<void> | null = null;

  constructor(
    private readonly host: OrvelHost,
    private readonly deps: Pick<OrvelWebRTCDeps, 'timers' | 'invoke' | 'log'>,
  ) {}

  stop(): Promise<void> {
    const roomId = this.host.roomId();
    if (roomId === null) return Promise.resolve();
    const sessionId = String(roomId);
    const stop = async () => {
      if (this.host.captureMode() !== 'wgc') {
        const running = await this.deps.invoke('wgc_pipeline_is_running', { sessionId }).catch(() => false);
        if (running !== true) return;
      }
      await this.deps.invoke('wgc_pipeline_stop', { sessionId });
    };
    this.inFlight ??= boundedWait(this.deps.timers, stop(), CAPTURE_STOP_TIMEOUT_MS, (error) =>
      this.deps.log.warn(`${TAG} WGC capture stop failed`, errorText(error)),
    )
      .then((outcome) => {
        if (outcome === 'timeout') this.deps.log.warn(`${TAG} WGC capture stop timed out; continuing terminal cleanup`);
      })
      .finally(() => {
        this.inFlight = null;
      });
    return this.inFlight;
  }
}
