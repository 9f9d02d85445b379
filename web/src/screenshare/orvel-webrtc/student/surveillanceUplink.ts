// The student's uplink to its teacher once the thumbnails run: it asks the teacher for its receive context and, for a
// thumbnail-only context, opens the thumbnail lane of the context's epoch over the native lane runtime (the lane
// binds the adapter's frame sender when it opens); without a usable context or runtime it offers a browser
// connection with a "quality-control" channel instead. It is also the port the receive-context handler runs its
// actions through (start-up, restore, realtime promotion) and where the teacher's quality modes switch the uplink
// between thumbnails and realtime video. Page thread; timers and the bridge are injected.
import type { Timers } from '../../../services/http/timers';
import type {
  CommittedContext,
  ReceiveContextUplink,
  UplinkCommand,
} from '../../receive-context/studentReceiveContexts';
import type { LaneStateSnapshot } from '../../lanes/laneRuntime';
import type { StartLaneRequest } from '../lanes/surveillanceLanes';
import type { SurveillanceUplink } from '../laterParts';

const TAG = '[OrvelWebRTCService]';
export const RUNTIME_UNAVAILABLE = 'ORVEL_SURVEILLANCE_STARTUP_RUNTIME_UNAVAILABLE';
export const FALLBACK_TO_LEGACY = 'ORVEL_SURVEILLANCE_STARTUP_FALLBACK_TO_LEGACY_OFFER';
// The teacher's modes that ask for realtime video; every other mode means thumbnails.
export const REALTIME_MODES: ReadonlySet<string> = new Set(['realtime', 'count:1']);

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export interface ContextSource {
  getCommitted(teacherId: string): CommittedContext | null;
  requestAndWaitForTeacherReceiveContext(
    teacherId: string,
    request?: { sessionId?: string; reason?: string },
    options?: { forceRefresh?: boolean },
  ): Promise<CommittedContext | null>;
}

export interface RealtimePort {
  start(teacherId: string): Promise<boolean>;
  stop(teacherId: string, reason?: string): Promise<void>;
  active(teacherId: string): boolean;
}

export interface StudentSurveillanceUplinkHost {
  timers: Timers;
  log: Pick<Console, 'info' | 'warn' | 'error'>;
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  contexts: ContextSource;
  lanes: { startOrvelSurveillanceLibdatachannelProductLane(r: StartLaneRequest): Promise<LaneStateSnapshot | null> };
  // The student's share runs (a stop ends every start under way).
  sharing(): boolean;
  // The native thumbnail switch and gate.
  nativeThumbnails(): boolean;
  // The native realtime switch and gate: the student's video strategy.
  nativeRealtime(): boolean;
  // The browser path: a connection with a "quality-control" channel offered to the teacher; true when it went out.
  legacyOffer(teacherId: string): Promise<boolean>;
  realtime: RealtimePort;
  // Whether the teacher's baseline lets this path leave thumbnails for video.
  promotionAllowed(teacherId: string): boolean;
  // After realtime ended: the path's negotiation state cleared, the thumbnail monitor restarted on the lane and
  // the "surveillance-restored" receipt emitted.
  restoreSurveillance(teacherId: string, reason: string): void;
  restartShare(teacherId: string, reason: string): void;
  // The share's own lane start under the committed context, run as the switch attempt of that context; true when
  // the lane runs.
  startAsAttempt(teacherId: string, committed: CommittedContext, start: () => Promise<boolean>): Promise<boolean>;
}

export type UplinkStart = 'lane' | 'legacy' | 'none';

export class StudentSurveillanceUplink implements SurveillanceUplink, ReceiveContextUplink {
  // Lane starts under way, by teacher, with the generation they start.
  private readonly attempts = new Map<string, { generation: number; run: Promise<boolean> }>();
  private readonly modeSwitch = new Map<string, Promise<void>>();

  constructor(private readonly host: StudentSurveillanceUplinkHost) {}

  // ---- the share's start

  start(teacherId: string, facts: { thumbnailsStarted: boolean }): void {
    void this.startUplink(teacherId, facts.thumbnailsStarted ? 'share-start' : 'share-start-without-thumbnails');
  }

  async startUplink(teacherId: string, source: string): Promise<UplinkStart> {
    const { host } = this;
    let committed: CommittedContext | null = null;
    try {
      committed = await host.contexts.requestAndWaitForTeacherReceiveContext(teacherId, {
        reason: 'student_share_start',
      });
    } catch (error) {
      host.log.warn(`${TAG} Teacher receive context request failed`, { teacherId, error: errorText(error) });
    }
    if (!host.sharing()) return 'none';
    const context = committed;
    if (context?.context.expectedOfferShape === 'dc-only' && host.nativeThumbnails()) {
      const start = () => this.canonicalStartup(teacherId, context, 'startup', source);
      if (await host.startAsAttempt(teacherId, context, start)) return 'lane';
      if (!host.sharing()) return 'none';
    }
    return this.fallback(teacherId, committed, source);
  }

  private async fallback(teacherId: string, committed: CommittedContext | null, source: string): Promise<UplinkStart> {
    const { host } = this;
    host.log.warn(`${TAG} ${FALLBACK_TO_LEGACY}`, {
      teacherId,
      source,
      expectedOfferShape: committed?.context.expectedOfferShape ?? null,
    });
    try {
      return (await host.legacyOffer(teacherId)) ? 'legacy' : 'none';
    } catch (error) {
      host.log.warn(`${TAG} Legacy offer failed`, { teacherId, error: errorText(error) });
      return 'none';
    }
  }

  private async runtimeAvailable(): Promise<boolean> {
    try {
      const status = (await this.host.invoke('screenshare_libdatachannel_runtime_status')) as {
        available?: unknown;
      } | null;
      return status?.available === true;
    } catch (error) {
      this.host.log.warn(`${TAG} Lane runtime status failed`, errorText(error));
      return false;
    }
  }

  // The canonical surveillance start-up of the context's epoch; one at a time per teacher and generation. True when
  // the lane runs (open or still connecting).
  canonicalStartup(
    teacherId: string,
    committed: CommittedContext,
    arm: StartLaneRequest['arm'],
    source: string,
  ): Promise<boolean> {
    const generation = Number(committed.context.epoch);
    const running = this.attempts.get(teacherId);
    if (running && running.generation === generation) return running.run;
    const run = this.runStartup(teacherId, committed, generation, arm, source);
    const entry = { generation, run };
    this.attempts.set(teacherId, entry);
    const settle = () => {
      if (this.attempts.get(teacherId) === entry) this.attempts.delete(teacherId);
    };
    run.then(settle, settle);
    return run;
  }

  private async runStartup(
    teacherId: string,
    committed: CommittedContext,
    generation: number,
    arm: StartLaneRequest['arm'],
    source: string,
  ): Promise<boolean> {
    const { host } = this;
    if (!Number.isFinite(generation) || generation <= 0) {
      host.log.warn(`${TAG} Surveillance start-up without an epoch`, { teacherId, epoch: committed.context.epoch });
      return false;
    }
    if (!(await this.runtimeAvailable())) {
      host.log.warn(`${TAG} ${RUNTIME_UNAVAILABLE}`, { teacherId, generation });
      return false;
    }
    const stale = () => !host.sharing() || host.contexts.getCommitted(teacherId) !== committed;
    if (stale()) return false;
    host.log.info(`${TAG} Surveillance start-up`, { teacherId, generation, arm, source });
    try {
      const snapshot = await host.lanes.startOrvelSurveillanceLibdatachannelProductLane({
        teacherId,
        arm,
        source,
        generation,
        contractSessionId: committed.context.contractSessionId || null,
        isStale: stale,
      });
      return snapshot !== null && snapshot.state !== 'closed' && snapshot.state !== 'failed';
    } catch (error) {
      host.log.warn(`${TAG} Surveillance lane start failed`, { teacherId, generation, error: errorText(error) });
      return false;
    }
  }

  // ---- the receive-context handler's actions

  // True when the action went out (its outcome is the uplink's later evidence).
  run(command: UplinkCommand): boolean {
    const { host } = this;
    const { teacherId, action } = command;
    const committed = host.contexts.getCommitted(teacherId);
    const source = `receive-context:${action}`;
    switch (action) {
      case 'surveillance-startup':
      case 'surveillance-restore': {
        // Without a share there is nothing to send yet: the share's own start opens the lane.
        if (!host.sharing() || !committed) {
          host.log.info(`${TAG} Uplink action waits for the share`, { teacherId, action });
          return false;
        }
        void this.restoreThenStart(teacherId, committed, action === 'surveillance-startup' ? 'startup' : 'recovery');
        return true;
      }
      case 'video-baseline-promote-realtime':
        if (!host.sharing()) return false;
        void this.switchMode(teacherId, 'realtime', source);
        return true;
      case 'video-baseline-retire-surveillance':
        host.log.info(`${TAG} Video baseline retires the surveillance attempt`, { teacherId });
        return false;
      default:
        return false;
    }
  }

  private async restoreThenStart(teacherId: string, committed: CommittedContext, arm: StartLaneRequest['arm']) {
    const { host } = this;
    if (host.realtime.active(teacherId)) await this.switchMode(teacherId, 'surveillance', `receive-context:${arm}`);
    const started = await this.canonicalStartup(teacherId, committed, arm, `receive-context:${arm}`);
    if (!started && host.sharing() && host.contexts.getCommitted(teacherId) === committed) {
      await this.fallback(teacherId, committed, `receive-context:${arm}`);
    }
  }

  restartShare(teacherId: string, reason: string): void {
    this.host.restartShare(teacherId, reason);
  }

  surveillanceAttemptActive(teacherId: string): boolean {
    return this.attempts.has(teacherId);
  }

  videoStrategy(): string | null {
    return this.host.nativeRealtime() ? 'native-uplink' : null;
  }

  // ---- the teacher's quality modes

  // "realtime" and "count:1" start the native realtime session; any other mode ends it and returns to thumbnails.
  // Switches of one teacher run one after the other.
  handleQualityMode(teacherId: string, mode: string, source = 'quality-control'): Promise<void> {
    return this.switchMode(teacherId, REALTIME_MODES.has(mode) ? 'realtime' : 'surveillance', `${source}:${mode}`);
  }

  private switchMode(teacherId: string, target: 'realtime' | 'surveillance', source: string): Promise<void> {
    const previous = this.modeSwitch.get(teacherId) ?? Promise.resolve();
    const run = previous.then(() => this.applyMode(teacherId, target, source));
    const guarded = run.catch((error) =>
      this.host.log.warn(`${TAG} Uplink mode switch failed`, { teacherId, target, error: errorText(error) }),
    );
    this.modeSwitch.set(teacherId, guarded);
    void guarded.then(() => {
      if (this.modeSwitch.get(teacherId) === guarded) this.modeSwitch.delete(teacherId);
    });
    return guarded;
  }

  private async applyMode(teacherId: string, target: 'realtime' | 'surveillance', source: string): Promise<void> {
    const { host } = this;
    if (target === 'realtime') {
      if (!host.promotionAllowed(teacherId)) {
        host.log.info(`${TAG} Baseline keeps the thumbnail path; realtime not started`, { teacherId, source });
        return;
      }
      if (host.realtime.active(teacherId)) return;
      const started = await host.realtime.start(teacherId);
      if (!started && !host.realtime.active(teacherId)) {
        host.log.warn(`${TAG} Realtime start failed; surveillance path restored`, { teacherId, source });
        host.restoreSurveillance(teacherId, 'realtime_start_failed');
      }
      return;
    }
    if (!host.realtime.active(teacherId)) return;
    await host.realtime.stop(teacherId, 'quality_mode_surveillance');
    host.restoreSurveillance(teacherId, source);
  }
}
