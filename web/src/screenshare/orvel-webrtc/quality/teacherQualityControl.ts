// The teacher's quality modes to its students: one request per student decided against the presentation pin, the
// authority hold and the path's last mode, then sent through one promise chain per student path ("send-<student>")
// with a throttle between different modes; the same to all students; the answer to a student's "request-quality";
// the re-collection of a fresh thumbnail that did not arrive for the current epoch. Page thread; clock injected.
import type { Timers } from '../../../services/http/timers';
import type { ReceiveLevel } from '../../../services/settings/receivePreferences';
import { SURVEILLANCE_RESUME_RETRIGGER_MAX_RETRIES, THUMBNAIL_DC_OPEN_TIMEOUT_MS } from '../timing';
import {
  isRealtimeClassMode,
  isStrictRealtimeMode,
  isSurveillanceClassMode,
  normalizeByPreference,
} from './qualityModes';

const TAG = '[QualityControl]';
export const QUALITY_MODE_MIN_INTERVAL_MS = 1_200;
export const RECOLLECTION_REASON = 'monitoring-current-epoch-recollection-timeout';

export type AuthoritySource = 'authoritative' | 'subordinate' | 'request';

export interface QualityOptions {
  authoritySource?: AuthoritySource;
  requestTimestamp?: number;
  expectsSurveillanceResume?: boolean;
  forceResume?: boolean;
  surveillanceResumeChainId?: string | null;
  surveillanceResumeEpoch?: number | null;
  surveillanceResumeRerequestCount?: number;
  retriggerReason?: string;
  bypassRealtimeOverrideThrottle?: boolean;
  bypassGuards?: boolean;
}

export interface QualityControlMessage {
  type: 'quality-control';
  mode: string;
  forceResume: boolean;
  expectsSurveillanceResume: boolean;
  surveillanceResumeChainId: string | null;
  surveillanceResumeEpoch: number | null;
  surveillanceResumeRerequestCount: number;
}

/** A student path's channel as the teacher sends on it. */
export interface QualityChannel {
  isOpen(): boolean;
  send(message: QualityControlMessage): boolean | Promise<boolean>;
}

export interface PendingResume {
  active: boolean;
  epoch: number;
  mode: string | null;
  allowed: boolean;
}

export interface TeacherQualityDeps {
  timers: Timers;
  log: Pick<Console, 'info' | 'warn'>;
  channel(studentId: string): QualityChannel | null;
  // The students with a "send-" channel.
  channelStudents(): string[];
  directTargets(): string[];
  receivePreference(): ReceiveLevel;
  isPresentationSource(studentId: string): boolean;
  isBrowserReceiver(studentId: string): boolean;
  // The student's remote video joins the active streams when a realtime-class mode is asked.
  bindRemoteVideo(studentId: string): void;
  // A mode went out to the student: the receive paths expect video or thumbnails from it.
  noteModeSent(studentId: string, mode: string): void;
  authority: {
    // The mode the authority holds now, if a hold, transition or pending epoch is active.
    heldMode(): string | null;
    pendingResume(): PendingResume;
    sync(mode: string, studentIds: string[]): void;
    resumeDispatchMustWait(): boolean;
    committedSeed(): boolean;
    // The resume chain of the student for an epoch is dispatched.
    markDispatched(studentId: string, epoch: number): void;
    markExhausted(studentId: string, epoch: number, reason: string): void;
    chainRerequestCount(studentId: string, epoch: number): number;
    chainId(studentId: string, epoch: number): string | null;
  };
  nativeBroadcast: { enabled(): boolean; applyPreset(mode: string): void };
  redeliverDcOnly(studentIds: string[], source: string): void;
  requestReverseOffer(studentId: string): void;
}

interface PathState {
  chain: Promise<void>;
  lastMode: string | null;
  lastSentAt: number;
  rerequests: number;
}

const sendKeyOf = (studentId: string) => `send-${studentId}`;

export class TeacherQualityControl {
  private readonly paths = new Map<string, PathState>();

  constructor(private readonly deps: TeacherQualityDeps) {}

  private path(studentId: string): PathState {
    let path = this.paths.get(studentId);
    if (!path) {
      path = { chain: Promise.resolve(), lastMode: null, lastSentAt: -Infinity, rerequests: 0 };
      this.paths.set(studentId, path);
    }
    return path;
  }

  lastMode(studentId: string): string | null {
    return this.paths.get(studentId)?.lastMode ?? null;
  }

  requestQualityControl(studentId: string, asked: string, options: QualityOptions = {}): boolean {
    const { deps } = this;
    if (deps.isBrowserReceiver(studentId)) return true;
    let mode = deps.isPresentationSource(studentId) ? 'realtime' : asked;
    if (isRealtimeClassMode(mode)) deps.bindRemoteVideo(studentId);
    const held = deps.authority.heldMode();
    const override = options.authoritySource === 'authoritative' && isRealtimeClassMode(mode);
    if (held && !override && mode !== 'realtime') mode = held;
    const next = { ...options };
    if (options.authoritySource === 'authoritative' && isStrictRealtimeMode(mode)) {
      deps.authority.sync(mode, [studentId]);
      const last = this.lastMode(studentId);
      if (last !== null && isSurveillanceClassMode(last) && deps.channel(studentId)?.isOpen())
        next.bypassRealtimeOverrideThrottle = true;
    }
    const last = this.lastMode(studentId);
    if (
      last !== null &&
      isSurveillanceClassMode(last) &&
      !isSurveillanceClassMode(mode) &&
      !next.bypassGuards &&
      !override
    ) {
      deps.log.info(`${TAG} Surveillance path refuses a non-surveillance mode`, { studentId, mode, last });
      return false;
    }
    if (!deps.channel(studentId)) {
      deps.log.warn(`${TAG} No DataChannel found for: ${sendKeyOf(studentId)}`);
      return false;
    }
    this.enqueueQualityModeRequest(studentId, mode, next);
    return true;
  }

  enqueueQualityModeRequest(studentId: string, decided: string, options: QualityOptions = {}): Promise<void> {
    const path = this.path(studentId);
    const run = path.chain.then(() => this.sendQueued(studentId, decided, options, path));
    path.chain = run.catch((error: unknown) =>
      this.deps.log.warn(`${TAG} Quality send failed`, { studentId, error: String(error) }),
    );
    return path.chain;
  }

  private async sendQueued(studentId: string, decided: string, options: QualityOptions, path: PathState) {
    const { deps } = this;
    const mode = normalizeByPreference(decided, deps.receivePreference());
    const bypass = options.bypassGuards === true || options.bypassRealtimeOverrideThrottle === true;
    const now = deps.timers.now();
    if (!bypass && mode === path.lastMode) return;
    if (!bypass && path.lastMode !== null && now - path.lastSentAt < QUALITY_MODE_MIN_INTERVAL_MS) {
      deps.log.info(`${TAG} Quality mode throttled`, { studentId, mode, last: path.lastMode });
      return;
    }
    const channel = await this.openChannel(studentId);
    if (!channel) {
      deps.log.warn(`${TAG} Quality mode dropped: channel not open`, { studentId, mode });
      return;
    }
    const epoch = options.surveillanceResumeEpoch ?? deps.authority.pendingResume().epoch;
    if (isSurveillanceClassMode(mode) && epoch > 0) deps.authority.markDispatched(studentId, epoch);
    const message: QualityControlMessage = {
      type: 'quality-control',
      mode,
      forceResume: options.forceResume === true,
      expectsSurveillanceResume: options.expectsSurveillanceResume === true,
      surveillanceResumeChainId: options.surveillanceResumeChainId ?? null,
      surveillanceResumeEpoch: options.surveillanceResumeEpoch ?? null,
      surveillanceResumeRerequestCount: options.surveillanceResumeRerequestCount ?? 0,
    };
    if (!(await channel.send(message))) return;
    path.lastMode = mode;
    path.lastSentAt = deps.timers.now();
    deps.noteModeSent(studentId, mode);
  }

  // The channel, once open within the wait; polled on the injected clock.
  private async openChannel(studentId: string): Promise<QualityChannel | null> {
    const deadline = this.deps.timers.now() + THUMBNAIL_DC_OPEN_TIMEOUT_MS;
    for (;;) {
      const channel = this.deps.channel(studentId);
      if (channel?.isOpen()) return channel;
      if (this.deps.timers.now() >= deadline) return null;
      await new Promise<void>((resolve) => this.deps.timers.setTimeout(resolve, 100));
    }
  }

  requestQualityControlForAll(asked: string, options: QualityOptions = {}): void {
    const { deps } = this;
    const held = deps.authority.heldMode();
    const override = options.authoritySource === 'authoritative' && isRealtimeClassMode(asked);
    const mode = held && !override ? held : asked;
    deps.authority.sync(mode, deps.channelStudents());
    if (deps.nativeBroadcast.enabled()) {
      deps.nativeBroadcast.applyPreset(mode);
      if (!isSurveillanceClassMode(mode)) return;
    }
    const pending = deps.authority.pendingResume();
    const wait = deps.authority.resumeDispatchMustWait();
    let reached = 0;
    if (!wait) {
      for (const studentId of deps.channelStudents()) {
        if (this.requestQualityControl(studentId, mode, options)) reached += 1;
      }
    }
    const targets = deps.directTargets();
    if (!(pending.active && pending.epoch > 0 && pending.allowed) || reached >= targets.length) return;
    if (!deps.authority.committedSeed()) {
      deps.log.info(`${TAG} TEACHER_SURVEILLANCE_BASELINE_REDELIVERY_BLOCKED_BEFORE_COMMIT`, { mode, reached });
      return;
    }
    deps.redeliverDcOnly(targets, 'quality-for-all:surveillance-redelivery');
  }

  /**
   * A student's "request-quality": its resume chain is acknowledged and it is answered with the mode it needs. The
   * answer keeps the no-repeat rule: a student whose mode is already current is not asked to resume again.
   */
  handleRequestQuality(
    studentId: string,
    request: Record<string, unknown>,
    decide: { responseMode(expectsResume: boolean): string; acknowledge(request: Record<string, unknown>): void },
  ): void {
    const expects = request.expectsSurveillanceResume === true;
    if (expects) decide.acknowledge(request);
    if (this.deps.authority.resumeDispatchMustWait()) return;
    const mode = decide.responseMode(expects);
    const epoch = typeof request.surveillanceResumeEpoch === 'number' ? request.surveillanceResumeEpoch : null;
    this.requestQualityControl(studentId, mode, {
      authoritySource: 'request',
      requestTimestamp: typeof request.timestamp === 'number' ? request.timestamp : undefined,
      expectsSurveillanceResume: expects,
      surveillanceResumeChainId:
        typeof request.surveillanceResumeChainId === 'string' ? request.surveillanceResumeChainId : null,
      surveillanceResumeEpoch: epoch,
    });
  }

  /** The fresh thumbnail of the current epoch did not reach the teacher in time: ask the student again. */
  recollectReceipt(input: {
    studentId: string;
    epoch: number;
    canonicalBaseline: string | null;
    adaptiveMode: string;
    restoreAllowed: boolean;
    reverseOfferAllowed: boolean;
  }): void {
    const { deps } = this;
    const { studentId, epoch } = input;
    const pending = deps.authority.pendingResume();
    if (input.canonicalBaseline !== 'dc-only' || !pending.active || pending.epoch !== epoch) return;
    if (!input.restoreAllowed) {
      deps.log.info(`${TAG} Receipt re-collection without restore authority`, { studentId, epoch });
      return;
    }
    const mode = pending.mode && isSurveillanceClassMode(pending.mode) ? pending.mode : input.adaptiveMode;
    const path = this.path(studentId);
    const count = Math.max(path.rerequests, deps.authority.chainRerequestCount(studentId, epoch)) + 1;
    path.rerequests = count;
    if (count > SURVEILLANCE_RESUME_RETRIGGER_MAX_RETRIES) {
      deps.authority.markExhausted(studentId, epoch, RECOLLECTION_REASON);
      return;
    }
    if (deps.channel(studentId)?.isOpen()) {
      this.requestQualityControl(studentId, mode, {
        authoritySource: 'authoritative',
        forceResume: true,
        expectsSurveillanceResume: true,
        surveillanceResumeChainId: deps.authority.chainId(studentId, epoch),
        surveillanceResumeEpoch: epoch,
        surveillanceResumeRerequestCount: count,
        retriggerReason: RECOLLECTION_REASON,
        bypassGuards: true,
      });
      return;
    }
    deps.authority.markDispatched(studentId, epoch);
    if (input.reverseOfferAllowed) deps.requestReverseOffer(studentId);
  }

  forget(studentId: string): void {
    this.paths.delete(studentId);
  }
}
