// The student's resume of its thumbnail producer after the teacher moved back to the grid (or asked for a
// thumbnail mode): the contract of the path, the receive-evidence bootstrap and "request-quality" to the teacher,
// the thumbnail monitor (or a fresh thumbnail session), the wait for the first frame and the receipt time-out that
// re-triggers the chain once before it is exhausted. One state per send path; page thread; clock injected.
import type { Timers } from '../../../services/http/timers';
import type { ResumeChainStore } from '../../lanes/resumeChains';
import {
  SURVEILLANCE_RESUME_RETRIGGER_MAX_RETRIES,
  TEACHER_RECEIPT_TIMEOUT_AFTER_RETURN_MS,
  THUMBNAIL_DC_OPEN_TIMEOUT_MS,
  THUMBNAIL_FIRST_FRAME_TIMEOUT_MS,
} from '../timing';

const TAG = '[ThumbnailResume]';
export const FRAMES_FLOWING_MS = 1_500;
export const RESUME_RETRY_DEBOUNCE_MS = 1_000;
export const REQUEST_QUALITY_AFTER_ANSWER_MS = 200;
export const RECEIPT_RETRIGGER_REASON = 'teacher-receipt-timeout-after-return';

export interface ResumeOptions {
  force?: boolean;
  retriggerReason?: string;
  surveillanceResumeChainId?: string | null;
  surveillanceResumeEpoch?: number | null;
}

/** The channel to the teacher as the resume uses it. */
export interface ResumeChannel {
  isOpen(): boolean;
  send(message: Record<string, unknown>): void;
}

/** The thumbnail monitor of the path: the lane's producer re-armed, the adapter's resume, a fresh session. */
export interface ThumbnailMonitorPort {
  start(teacherId: string): void;
  resumeAdapter(teacherId: string, mode: string): Promise<boolean>;
  hasThumbnailSession(): boolean;
  bootstrapSession(sessionId: string): Promise<boolean>;
}

export interface StudentResumeDeps {
  timers: Timers;
  log: Pick<Console, 'info' | 'warn'>;
  clientId(): string;
  chains: ResumeChainStore;
  realtimeBlocksRecovery(teacherId: string): boolean;
  setContract(teacherId: string, contract: Record<string, unknown>): void;
  channel(teacherId: string): ResumeChannel | null;
  generation(teacherId: string): number;
  pendingAuthorityEpoch(teacherId: string): number | null;
  authoritySkipsCleanup(teacherId: string): boolean;
  monitor: ThumbnailMonitorPort;
  report(code: string, details: Record<string, unknown>): void;
}

interface PathState {
  lastFrameAt: number | null;
  lastRerequestAt: number | null;
  lastAnswerAt: number | null;
  token: number;
  retriggers: number;
  acknowledged: boolean;
  receiptTimer: unknown;
  chainId: string | null;
  epoch: number;
  mode: string;
  frameWaiters: (() => void)[];
}

const DORMANT_DETACHED = { producer: 'dormant', consumer: 'detached', render: 'suspended' };

export class StudentThumbnailResume {
  private readonly paths = new Map<string, PathState>();
  private bootstrapping: Promise<boolean> | null = null;

  constructor(private readonly deps: StudentResumeDeps) {}

  private path(teacherId: string): PathState {
    let path = this.paths.get(teacherId);
    if (!path) {
      path = {
        lastFrameAt: null,
        lastRerequestAt: null,
        lastAnswerAt: null,
        token: 0,
        retriggers: 0,
        acknowledged: false,
        receiptTimer: null,
        chainId: null,
        epoch: 0,
        mode: '',
        frameWaiters: [],
      };
      this.paths.set(teacherId, path);
    }
    return path;
  }

  /** A thumbnail frame went out to the teacher. */
  noteFrameSent(teacherId: string): void {
    const path = this.path(teacherId);
    path.lastFrameAt = this.deps.timers.now();
    for (const resolve of path.frameWaiters.splice(0)) resolve();
  }

  /** The teacher answered with a quality mode. */
  noteQualityAnswer(teacherId: string): void {
    this.path(teacherId).lastAnswerAt = this.deps.timers.now();
  }

  /** The teacher received the resumed thumbnails: no re-trigger is needed. */
  acknowledgeReceipt(teacherId: string): void {
    const path = this.path(teacherId);
    path.acknowledged = true;
    this.clearReceiptTimer(path);
  }

  retriggerCount(teacherId: string): number {
    return this.paths.get(teacherId)?.retriggers ?? 0;
  }

  private clearReceiptTimer(path: PathState): void {
    if (path.receiptTimer !== null) this.deps.timers.clearTimeout(path.receiptTimer);
    path.receiptTimer = null;
  }

  async resumeThumbnailProducerChain(teacherId: string, mode: string, options: ResumeOptions = {}): Promise<boolean> {
    const { deps } = this;
    const path = this.path(teacherId);
    const now = deps.timers.now();
    if (deps.realtimeBlocksRecovery(teacherId)) {
      deps.setContract(teacherId, DORMANT_DETACHED);
      return false;
    }
    if (path.lastFrameAt !== null && now - path.lastFrameAt < FRAMES_FLOWING_MS) {
      this.clearReceiptTimer(path);
      path.acknowledged = true;
      deps.setContract(teacherId, { producer: 'started', render: 'alive', acknowledged: true });
      return true;
    }
    if (!options.force && path.lastRerequestAt !== null && now - path.lastRerequestAt < RESUME_RETRY_DEBOUNCE_MS) {
      return true;
    }
    path.lastRerequestAt = now;
    const token = ++path.token;
    const channel = await this.openChannel(teacherId);
    if (!channel || token !== path.token) {
      deps.setContract(teacherId, { producer: 'dormant', consumer: 'waiting-dc', render: 'suspended' });
      return false;
    }
    const generation = deps.generation(teacherId);
    deps.setContract(teacherId, {
      producer: 'resuming',
      transport: 'connected',
      consumer: 'binding',
      render: 'resuming',
      generation,
      mode,
      acknowledged: false,
    });
    this.clearReceiptTimer(path);
    path.acknowledged = false;
    if (options.retriggerReason) path.retriggers = Math.max(path.retriggers, 1);
    const epoch = options.surveillanceResumeEpoch ?? deps.pendingAuthorityEpoch(teacherId) ?? generation;
    const chainId = options.surveillanceResumeChainId ?? `thumbnail-resume:${deps.clientId()}:${teacherId}:${epoch}`;
    deps.chains.ensureChain({
      clientId: deps.clientId(),
      chainId,
      mode,
      epoch,
      reason: options.retriggerReason ?? 'resume',
      now,
    });
    Object.assign(path, { chainId, epoch, mode });
    channel.send({
      type: 'recv-bootstrap',
      lane: 'teacher-recv-evidence',
      peerKey: `send-${teacherId}`,
      teacherId,
      reason: options.retriggerReason ?? 'thumbnail-resume',
      timestamp: now,
    });
    this.requestQuality(channel, path, options.retriggerReason);
    const started = await this.startMonitor(teacherId, mode);
    if (!started) return false;
    const sent = await this.waitFirstFrame(path, now);
    if (!sent) {
      deps.setContract(teacherId, { producer: 'dormant', render: 'suspended' });
      deps.report('ORVEL_THUMBNAIL_FIRST_FRAME_ACK_TIMEOUT', { teacherId, generation, mode });
    }
    this.armReceiptTimeout(teacherId, path);
    return sent;
  }

  private requestQuality(channel: ResumeChannel, path: PathState, reason?: string): void {
    const send = () =>
      channel.send({
        type: 'request-quality',
        timestamp: this.deps.timers.now(),
        expectsSurveillanceResume: true,
        retriggerReason: reason ?? RECEIPT_RETRIGGER_REASON,
        surveillanceResumeChainId: path.chainId,
        surveillanceResumeEpoch: path.epoch,
        surveillanceResumeRerequestCount: path.retriggers,
      });
    const since = path.lastAnswerAt === null ? Infinity : this.deps.timers.now() - path.lastAnswerAt;
    if (since >= REQUEST_QUALITY_AFTER_ANSWER_MS) send();
    else this.deps.timers.setTimeout(send, REQUEST_QUALITY_AFTER_ANSWER_MS - since);
  }

  private async startMonitor(teacherId: string, mode: string): Promise<boolean> {
    const { deps } = this;
    try {
      deps.monitor.start(teacherId);
      if (await deps.monitor.resumeAdapter(teacherId, mode)) return true;
      if (!deps.monitor.hasThumbnailSession()) {
        this.bootstrapping ??= deps.monitor
          .bootstrapSession(`surveillance_${deps.clientId()}_${deps.timers.now()}`)
          .finally(() => (this.bootstrapping = null));
        if (await this.bootstrapping) return true;
      }
      deps.setContract(teacherId, DORMANT_DETACHED);
      return false;
    } catch (error) {
      deps.log.warn(`${TAG} Thumbnail resume failed`, { teacherId, error: String(error) });
      deps.setContract(teacherId, { producer: 'errored', render: 'errored' });
      return false;
    }
  }

  private waitFirstFrame(path: PathState, since: number): Promise<boolean> {
    if (path.lastFrameAt !== null && path.lastFrameAt >= since) return Promise.resolve(true);
    return new Promise((resolve) => {
      const timer = this.deps.timers.setTimeout(() => {
        path.frameWaiters = path.frameWaiters.filter((waiter) => waiter !== done);
        resolve(false);
      }, THUMBNAIL_FIRST_FRAME_TIMEOUT_MS);
      const done = () => {
        this.deps.timers.clearTimeout(timer);
        resolve(true);
      };
      path.frameWaiters.push(done);
    });
  }

  private armReceiptTimeout(teacherId: string, path: PathState): void {
    this.clearReceiptTimer(path);
    path.receiptTimer = this.deps.timers.setTimeout(() => {
      path.receiptTimer = null;
      if (path.acknowledged || this.deps.authoritySkipsCleanup(teacherId)) return;
      const { chains, clientId, timers } = this.deps;
      chains.ensureChain({
        clientId: clientId(),
        chainId: path.chainId ?? '',
        mode: path.mode,
        epoch: path.epoch,
        reason: RECEIPT_RETRIGGER_REASON,
        now: timers.now(),
      });
      if (path.retriggers >= SURVEILLANCE_RESUME_RETRIGGER_MAX_RETRIES) {
        chains.exhaust(clientId(), path.epoch, RECEIPT_RETRIGGER_REASON);
        return;
      }
      path.retriggers += 1;
      void this.resumeThumbnailProducerChain(teacherId, path.mode, {
        force: true,
        retriggerReason: RECEIPT_RETRIGGER_REASON,
        surveillanceResumeChainId: path.chainId,
        surveillanceResumeEpoch: path.epoch,
      });
    }, TEACHER_RECEIPT_TIMEOUT_AFTER_RETURN_MS);
  }

  private async openChannel(teacherId: string): Promise<ResumeChannel | null> {
    const deadline = this.deps.timers.now() + THUMBNAIL_DC_OPEN_TIMEOUT_MS;
    for (;;) {
      const channel = this.deps.channel(teacherId);
      if (channel?.isOpen()) return channel;
      if (this.deps.timers.now() >= deadline) return null;
      await new Promise<void>((resolve) => this.deps.timers.setTimeout(resolve, 100));
    }
  }

  forget(teacherId: string): void {
    const path = this.paths.get(teacherId);
    if (path) this.clearReceiptTimer(path);
    this.paths.delete(teacherId);
  }
}
