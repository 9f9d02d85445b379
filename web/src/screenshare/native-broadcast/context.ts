// The shared state of the teacher's native broadcast and the reads every helper controller makes of it: the direct
// targets, the current-target test, the send keys' negotiation ledger and the authority fence. Page thread.
import { OrvelTeacherNegotiationAuthorityFacade } from '../authority';
import { sendKey } from '../peers/peerKeys';
import type { Timers } from '../../services/http/timers';
import type { TeacherShareStateMachine } from '../teacher-share/shareStateMachine';
import type { NegotiationMetadata } from '../teacher-share/negotiationMetadata';
import {
  resolveTeacherShareTuple,
  type BaselineContract,
  type NativeBroadcastHost,
  type RoomView,
  type ShareScopeCleanup,
  type TeacherShareTuple,
} from './host';
import type { NativeBroadcastController } from './nativeBroadcastController';
import {
  AuthorityTracking,
  isEligibleTargetId,
  NativeBroadcastEnableGate,
  PeerSetupState,
  PresentationState,
  SetupIntentStore,
} from './setupState';

export const TAG = '[OrvelWebRTCService]';

// The negotiation state of each "send-" key: lineage, active generation, offer versions and the local offer.
export interface SendNegotiation {
  lineageId: string;
  activeGeneration: number;
  offerVersion: number;
  // The offer's negotiation metadata with the fields of its setup (sdp among them).
  localOffer: (NegotiationMetadata & Record<string, unknown>) | null;
}

export class SendNegotiationLedger {
  private readonly keys = new Map<string, SendNegotiation>();
  private nextLineage = 1;

  constructor(private readonly timers: Timers) {}

  ensureLineage(peerKey: string): SendNegotiation {
    let entry = this.keys.get(peerKey);
    if (!entry) {
      entry = {
        lineageId: `${peerKey}:${this.timers.now()}:${this.nextLineage++}`,
        activeGeneration: 1,
        offerVersion: 0,
        localOffer: null,
      };
      this.keys.set(peerKey, entry);
    }
    return entry;
  }

  get = (peerKey: string) => this.keys.get(peerKey) ?? null;
  nextOfferVersion = (peerKey: string) => ++this.ensureLineage(peerKey).offerVersion;
  clear = (peerKey: string) => this.keys.delete(peerKey);
  keysOf = () => [...this.keys.keys()];
}

export interface AuthorityFence {
  peerKey: string;
  teacherShareSessionId: string;
  authorityOwnerId: string | null;
  authorityKey: string | null;
  contractSessionId: string | null;
  activeLaneId: string | null;
  lineageId: string | null;
  epoch: number | null;
  useCase: string;
  expectedOfferShape: string | null;
  expectedPhase: string | null;
  route: string;
  setupGeneration: number;
}

const FENCE_FIELDS: (keyof AuthorityFence)[] = [
  'peerKey',
  'teacherShareSessionId',
  'authorityOwnerId',
  'authorityKey',
  'contractSessionId',
  'activeLaneId',
  'lineageId',
  'epoch',
  'useCase',
  'expectedOfferShape',
  'expectedPhase',
  'route',
  'setupGeneration',
];

export const sameFence = (a: AuthorityFence | null | undefined, b: AuthorityFence | null | undefined): boolean =>
  !!a && !!b && FENCE_FIELDS.every((field) => a[field] === b[field]);

export interface TeacherSendDeps {
  host: NativeBroadcastHost;
  controller: NativeBroadcastController;
  records: TeacherShareStateMachine;
  getRoom(): RoomView;
  timers: Timers;
  baseline?: BaselineContract;
  scope?: ShareScopeCleanup;
  // The offer shape the fence expects when the student's baseline names none.
  fallbackOfferShape?: string;
  // The service's negotiation authority; a page without one gets its own over the records and the baseline.
  negotiationAuthority?: OrvelTeacherNegotiationAuthorityFacade;
}

export class TeacherSendContext {
  readonly setup = new PeerSetupState();
  readonly intents = new SetupIntentStore(this.setup);
  readonly authority: AuthorityTracking;
  readonly gate = new NativeBroadcastEnableGate();
  readonly presentation = new PresentationState();
  readonly negotiationAuthority: OrvelTeacherNegotiationAuthorityFacade;
  readonly negotiation: SendNegotiationLedger;
  // Set while an internal residue clean-up runs: faults are not raised meanwhile.
  internalCleanup = false;
  private lastTargets = '';

  constructor(readonly deps: TeacherSendDeps & Required<Pick<TeacherSendDeps, 'baseline' | 'scope'>>) {
    this.authority = new AuthorityTracking(deps.timers);
    this.negotiationAuthority =
      deps.negotiationAuthority ??
      new OrvelTeacherNegotiationAuthorityFacade({
        records: deps.records,
        now: deps.timers.now,
        randomId: () => globalThis.crypto.randomUUID(),
        selfId: () => this.teacherId(),
        receiveContextBaseline: (id) => {
          const baseline = deps.baseline.getBaseline(id);
          const shape = baseline?.expectedOfferShape;
          if (!baseline || (shape !== 'video' && shape !== 'dc-only')) return null;
          return { expectedOfferShape: shape, lineageId: baseline.lineageId, epoch: baseline.epoch };
        },
        log: console,
      });
    this.negotiation = new SendNegotiationLedger(deps.timers);
  }

  get host() {
    return this.deps.host;
  }
  get controller() {
    return this.deps.controller;
  }
  get timers() {
    return this.deps.timers;
  }

  teacherId(): string | null {
    const id = this.deps.getRoom().currentClientId;
    return typeof id === 'string' && id.startsWith('teacher-') ? id : null;
  }

  isTeacher = () => this.teacherId() !== null;

  sessionId(): string | null {
    const roomId = this.deps.getRoom().roomId;
    return roomId === null || roomId === undefined ? null : String(roomId);
  }

  nativeEnabled = () => this.controller.isEnabled();

  // The room's client ids (else the student clients), without the teacher and the presented student.
  directTargets(): string[] {
    const room = this.deps.getRoom();
    const ids =
      room.clientIds.length > 0
        ? room.clientIds
        : Object.entries(room.clients)
            .filter(([, profile]) => profile?.type === 'student')
            .map(([id]) => id);
    const teacher = this.teacherId();
    const targets = ids.filter(
      (id) => id !== teacher && this.presentation.isPresentationTarget(id) && isEligibleTargetId(id),
    );
    const text = targets.join(',');
    if (text !== this.lastTargets) {
      this.lastTargets = text;
      console.info(`${TAG} Native teacher broadcast direct targets changed`, { targets });
    }
    return targets;
  }

  isCurrentTarget(id: string): boolean {
    if (!isEligibleTargetId(id) || !this.directTargets().includes(id)) return false;
    return this.intents.current(id) !== null || this.setup.isKnown(id);
  }

  tuple = (id: string): TeacherShareTuple | null => resolveTeacherShareTuple(this.deps.records, id);

  buildFence(id: string): AuthorityFence | null {
    if (!this.isCurrentTarget(id)) return null;
    const tuple = this.tuple(id);
    if (!tuple) return null;
    const baseline = this.deps.baseline.getBaseline(id);
    const lifecycle = this.deps.baseline.getLifecycleSnapshot(id);
    return {
      peerKey: sendKey(id),
      teacherShareSessionId: tuple.teacherShareSessionId,
      authorityOwnerId: tuple.authorityOwnerId ?? null,
      authorityKey: tuple.baselineAuthorityKey ?? null,
      contractSessionId: tuple.contractSessionId ?? null,
      activeLaneId: tuple.activeLaneId ?? null,
      lineageId: tuple.lineageId ?? null,
      epoch: tuple.epoch ?? null,
      useCase: lifecycle?.useCase || baseline?.useCase || 'initial-attach',
      expectedOfferShape: baseline?.expectedOfferShape ?? this.deps.fallbackOfferShape ?? 'video',
      expectedPhase: tuple.expectedPhase ?? null,
      route: lifecycle?.route || 'direct',
      setupGeneration: this.setup.generation,
    };
  }

  getTeacherDirectStudentTargetClientIds = (): string[] => this.directTargets();

  getTeacherBroadcastDebugState(mode: string) {
    const quality = this.host.quality.resolveQualityMode();
    return {
      mode,
      nativeTeacherBroadcastActive: this.gate.isActive(),
      qualityMode: quality,
      effectiveQualityMode: quality,
      networkProfile: null,
      directTargetCount: this.directTargets().length,
      nativePeerCount: this.setup.active.size,
      initializingPeerCount: this.setup.initializing.size,
      queuedPeerCount: this.setup.queued.size,
      recentlyRemovedPeerCount: this.authority.recentRemovalCount(),
    };
  }
}
