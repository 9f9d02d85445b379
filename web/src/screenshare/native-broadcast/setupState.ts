// The teacher-send state of the native broadcast, per student: the four setup sets with the setup generation and the
// serial task chain, the setup intents, the authority tracking (recent removals, state-change times, established
// epochs), the enable gate and the presentation source. Page thread; time injected.
import type { Timers } from '../../services/http/timers';
import { getPresentationSource as getPublishedSource } from '../presentation/currentSource';

export const RECENT_REMOVAL_MS = 15_000;

// Ids the teacher's native broadcast may send to.
const ELIGIBLE_PREFIXES = ['student-', 'special-room-', 'browser-', 'whiteboard-'];
export const isEligibleTargetId = (id: unknown): id is string =>
  typeof id === 'string' && ELIGIBLE_PREFIXES.some((prefix) => id.startsWith(prefix));
export const isStudentId = (id: unknown): id is string =>
  typeof id === 'string' && (id.startsWith('student-') || id.startsWith('special-room-'));

export type TrackedAuthorityState = 'awaiting-answer' | 'initializing' | 'active' | 'queued' | 'none';

export class PeerSetupState {
  readonly queued = new Set<string>();
  readonly initializing = new Set<string>();
  readonly active = new Set<string>();
  readonly awaitingAnswer = new Set<string>();
  generation = 0;
  private chain: Promise<void> = Promise.resolve();

  isTracked = (id: string) => this.active.has(id) || this.initializing.has(id);
  isKnown = (id: string) =>
    this.queued.has(id) || this.initializing.has(id) || this.active.has(id) || this.awaitingAnswer.has(id);

  knownIds(): string[] {
    return [...new Set([...this.queued, ...this.initializing, ...this.active, ...this.awaitingAnswer])];
  }

  removeFromAll(id: string): void {
    this.queued.delete(id);
    this.initializing.delete(id);
    this.active.delete(id);
    this.awaitingAnswer.delete(id);
  }

  clearSets(): void {
    this.queued.clear();
    this.initializing.clear();
    this.active.clear();
    this.awaitingAnswer.clear();
  }

  trackedState(id: string): TrackedAuthorityState {
    if (this.awaitingAnswer.has(id)) return 'awaiting-answer';
    if (this.initializing.has(id)) return 'initializing';
    if (this.active.has(id)) return 'active';
    if (this.queued.has(id)) return 'queued';
    return 'none';
  }

  // Each task starts once the previous one settled; a failure does not stop the chain.
  enqueueTask(task: () => Promise<void>): Promise<void> {
    const next = this.chain.then(task).catch(() => undefined);
    this.chain = next;
    return next;
  }
}

export interface SetupIntent {
  activation: string;
  source: string;
  setupGeneration: number;
}

export class SetupIntentStore {
  private readonly intents = new Map<string, SetupIntent>();

  constructor(private readonly setup: PeerSetupState) {}

  record(id: string, activation: string, source: string): void {
    this.intents.set(id, { activation, source, setupGeneration: this.setup.generation });
  }

  // Only an intent of the current setup generation counts.
  current(id: string): SetupIntent | null {
    const intent = this.intents.get(id);
    return intent && intent.setupGeneration === this.setup.generation ? intent : null;
  }

  // The teacher's own start or a share recovery of the current generation; a queued offer request is not one.
  explicit(id: string): SetupIntent | null {
    const intent = this.current(id);
    return intent && (intent.activation === 'explicit-start' || intent.activation === 'share-recovery') ? intent : null;
  }

  delete = (id: string) => this.intents.delete(id);
  clear = () => this.intents.clear();
}

export interface RecentRemoval {
  peerId: string;
  removedAtMs: number;
  expiresAtMs: number;
  reason: string;
  authorityStateBeforeRemoval: TrackedAuthorityState;
  hadPendingIce: boolean;
}

export class AuthorityTracking {
  private readonly removals = new Map<string, RecentRemoval>();
  private readonly changedAt = new Map<string, number>();
  private readonly established = new Map<string, string>();

  constructor(private readonly timers: Timers) {}

  recordRemoval(id: string, reason: string, before: TrackedAuthorityState, hadPendingIce: boolean): void {
    const now = this.timers.now();
    this.removals.set(id, {
      peerId: id,
      removedAtMs: now,
      expiresAtMs: now + RECENT_REMOVAL_MS,
      reason,
      authorityStateBeforeRemoval: before,
      hadPendingIce,
    });
  }

  // Expired removals are pruned whenever removals are read.
  recentRemoval(id: string): RecentRemoval | null {
    const now = this.timers.now();
    for (const [key, removal] of this.removals) if (removal.expiresAtMs <= now) this.removals.delete(key);
    return this.removals.get(id) ?? null;
  }

  recentRemovalCount(): number {
    this.recentRemoval('');
    return this.removals.size;
  }

  forgetRemoval = (id: string) => this.removals.delete(id);
  noteChange = (id: string) => this.changedAt.set(id, this.timers.now());
  lastChangeAt = (id: string): number | null => this.changedAt.get(id) ?? null;

  markEstablished = (id: string, lineageId: string, epoch: number) => this.established.set(id, `${lineageId}:${epoch}`);
  isEstablishedFor = (id: string, lineageId: string | null, epoch: number | null) =>
    lineageId !== null && epoch !== null && this.established.get(id) === `${lineageId}:${epoch}`;

  clearTracking(): void {
    this.changedAt.clear();
    this.established.clear();
  }
}

// Whether this teacher may use the native broadcast at all; a suppression holds until the next configuration.
export class NativeBroadcastEnableGate {
  private enabled = false;
  private suppressed = false;
  private active = false;

  configure(enabled: boolean): void {
    this.enabled = enabled;
    this.suppressed = false;
    this.active = false;
  }

  reset(): void {
    this.configure(false);
  }

  isEnabled = (isTeacher: boolean) => isTeacher && this.enabled && !this.suppressed;
  isActive = () => this.active;
  setActive = (active: boolean) => void (this.active = active);
  getConfiguredEnabled = () => this.enabled;

  // True only the first time.
  suppress(): boolean {
    if (this.suppressed) return false;
    this.suppressed = true;
    this.active = false;
    return true;
  }
}

// The student whose screen the teacher presents to the class, and the students whose quality is pinned meanwhile.
export interface PresentationSource {
  studentId: string;
  [key: string]: unknown;
}

export class PresentationState {
  private source: PresentationSource | null = null;
  private readonly pins = new Map<string, { count: number; deferred: string }>();

  // The page's published presentation counts where none was set here.
  getPresentationSource = (): PresentationSource | null =>
    this.source ?? (getPublishedSource() as PresentationSource | null);
  setPresentationSource = (source: PresentationSource | null) => void (this.source = source);
  isPresentationTarget = (id: string) => this.source?.studentId !== id;

  pinPresentationQuality(id: string): void {
    const pin = this.pins.get(id);
    this.pins.set(id, { count: (pin?.count ?? 0) + 1, deferred: pin?.deferred ?? 'surveillance' });
  }

  resolvePresentationQuality(id: string, requested: string): string {
    const pin = this.pins.get(id);
    if (!pin) return requested;
    if (requested !== 'realtime') pin.deferred = requested;
    return 'realtime';
  }

  releasePresentationQuality(id: string): string | null {
    const pin = this.pins.get(id);
    if (!pin) return null;
    pin.count -= 1;
    if (pin.count > 0) return null;
    this.pins.delete(id);
    return pin.deferred;
  }
}

// The stop origin as the classroom service hears it.
export type StopDisposition = 'user' | 'native' | 'system';
export function stopDisposition(reason: string): StopDisposition {
  if (reason === 'explicit_user_stop' || reason === 'self_stop_broadcast') return 'user';
  return reason === 'external_native_stop' ? 'native' : 'system';
}
