// What the teacher's native broadcast needs from the native-path WebRTC service that owns it, and the collaborators
// of later areas, each as a small interface with a stand-in. Page thread.
import type { OrvelTeacherNegotiationAuthorityFacade } from '../authority/negotiationAuthority';
import type { NegotiationMetadata } from '../teacher-share/negotiationMetadata';
import { missingTupleFields } from '../teacher-share/negotiationRules';
import type { TeacherShareStateMachine } from '../teacher-share/shareStateMachine';
import type { QualityPreset } from './normalize';

export interface OfferSignaling {
  sendTeacherShareOfferAsync(
    sessionId: string,
    toId: string,
    description: { type: 'offer'; sdp: string },
    metadata: Partial<NegotiationMetadata>,
  ): Promise<boolean>;
}

export interface TransmitterConfig {
  bitrate: number;
  negotiationGeneration: number | null;
  thumbnailLifecycleDetached: true;
  resumeOrigin: 'teacher-stub';
  reinitRequired: true;
}

// The native-path WebRTC service as the controllers see it.
export interface NativeBroadcastHost {
  getSignalingClient(): OfferSignaling | null;
  // The native ICE and peer-state listeners of the session; dropped again when the broadcast ends.
  ensureNativeBroadcastListeners(sessionId: string): void;
  dropNativeBroadcastListeners(): void;
  // Offer shaping for the teacher-share contract, then interop sanitising.
  shapeTeacherShareOffer(sdp: string, studentId: string): string;
  sanitizeOfferForInterop(sdp: string): string;
  quality: {
    resolveQualityMode(): QualityPreset;
    bitrateForMode(mode: QualityPreset): number;
    scheduleRefresh(reason: string): void;
  };
  statisticsMonitor: { stop(reason: string): void };
  browserFrameProducer: { start(sessionId: string, stream: unknown): void | Promise<void>; stop(): void };
  setTransmitterConfig(config: TransmitterConfig): void;
  // Each teacher-share offer the setup sent, and whether the service relayed it.
  onNativeOfferSent?(
    sessionId: string,
    toId: string,
    description: { type: 'offer'; sdp: string },
    metadata: Partial<NegotiationMetadata>,
    relayed: boolean,
  ): void;
  // Whether a native broadcast may run to a student over its thumbnail-only ("dc-only") baseline.
  allowsNativeBroadcastOverDcOnlyBaseline(studentId: string): boolean;
}

// ---- the room as the broadcast reads it

export interface RoomView {
  roomId: number | null;
  currentClientId: string | null;
  clientIds: string[];
  clients: Record<string, Record<string, unknown>>;
  // The room's host as the room state knows it; absent or null, nobody is taken for the host.
  hostId?: string | null;
}

// ---- the student's baseline contract and lifecycle signals

export interface BaselineDescriptor {
  lineageId: string | null;
  epoch: number | null;
  expectedOfferShape: string | null;
  useCase?: string | null;
}

export interface LifecycleSnapshot extends BaselineDescriptor {
  route: string | null;
  transitionActive: boolean;
  sameFenceTransition: boolean;
}

export interface BaselineContract {
  getBaseline(studentId: string): BaselineDescriptor | null;
  getLifecycleSnapshot(studentId: string): LifecycleSnapshot | null;
  // Copies the baseline into the lifecycle snapshot.
  syncLifecycleBaseline(studentId: string, baseline: BaselineDescriptor): void;
  hasActiveTransition(studentId: string): boolean;
  enqueueLifecycleSignal(studentId: string, signal: 'startup' | 'restore' | 'forward', reason: string): void;
}

// Until the teacher receive context exists there is no baseline, so nothing is blocked by one; signals are logged.
export const noBaselineContract: BaselineContract = {
  getBaseline: () => null,
  getLifecycleSnapshot: () => null,
  syncLifecycleBaseline: () => undefined,
  hasActiveTransition: () => false,
  enqueueLifecycleSignal: (studentId, signal, reason) =>
    console.info('[OrvelWebRTCService] Teacher lifecycle signal', { studentId, signal, reason }),
};

// ---- the share scope of a student

export interface ShareScopeCleanup {
  // False when an ownership-scoped clean-up of the student's share scope would be skipped.
  previewOwnershipCleanup(studentId: string, reason: string): boolean;
  terminate(studentId: string, classification: string, reason: string): void;
}

type ScopeAuthority = Pick<
  OrvelTeacherNegotiationAuthorityFacade,
  'getOwnershipSnapshot' | 'previewOwnershipScopedCleanup'
>;

// A peer removal speaks for the share the teacher's records hold. When the negotiation authority has meanwhile given
// the student's share scope to another contract session (or committed another baseline), the removal would tear down
// what is no longer its own, and the preview says it would be skipped.
export function recordsScopeCleanup(
  records: TeacherShareStateMachine,
  authority: () => ScopeAuthority,
): ShareScopeCleanup {
  return {
    previewOwnershipCleanup: (studentId, reason) => {
      const state = records.get(studentId);
      const owner = authority();
      // The records carry the share's own baseline key until the student commits one; only a committed one compares.
      const committedKey = owner.getOwnershipSnapshot(studentId).baselineAuthorityKey;
      const plan = owner.previewOwnershipScopedCleanup(studentId, {
        semantic: 'terminate',
        runtimeScope: 'share',
        expectation: {
          runtimeScope: 'share',
          contractSessionId: state?.contractSessionId ?? null,
          baselineAuthorityKey: committedKey ? (state?.baselineAuthorityKey ?? null) : null,
        },
        source: `removeNativeTeacherBroadcastPeerState:${reason}`,
      });
      if (plan.skipped) {
        console.info('[OrvelWebRTCService] Native broadcast peer removal skipped for a share scope it does not own', {
          studentId,
          reason,
          reasons: plan.reasons,
        });
      }
      return !plan.skipped;
    },
    terminate: (studentId) => records.clear(studentId),
  };
}

// ---- the canonical teacher-share tuple of a student

export type TeacherShareTuple = Partial<NegotiationMetadata> & {
  participantId: string;
  teacherShareSessionId: string;
  baseline: string | null;
};

// The tuple from the teacher's share record of the student; null while it is not complete.
export function resolveTeacherShareTuple(
  records: TeacherShareStateMachine,
  studentId: string,
): TeacherShareTuple | null {
  const state = records.get(studentId);
  if (!state || !state.teacherShareSessionId) return null;
  const tuple: TeacherShareTuple = {
    participantId: studentId,
    teacherShareSessionId: state.teacherShareSessionId,
    contractSessionId: state.contractSessionId,
    activeLaneId: state.activeLaneId,
    authorityOwnerId: state.authorityOwnerId ?? undefined,
    baselineAuthorityKey: state.baselineAuthorityKey ?? undefined,
    expectedPhase: state.expectedPhase,
    lineageId: state.lineageId ?? undefined,
    generation: state.epoch ?? undefined,
    epoch: state.epoch ?? undefined,
    useCase: 'initial-attach',
    currentBaseline: state.baseline === 'dc-only' || state.baseline === 'video' ? state.baseline : null,
    targetBaseline: 'video',
    baseline: state.baseline,
  };
  return missingTupleFields(tuple).length === 0 ? tuple : null;
}
