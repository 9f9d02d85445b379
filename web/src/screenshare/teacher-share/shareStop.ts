// Ending the teacher's share and cleaning one participant's share scope. Both act on the WebRTC service's tables
// (peers, targets, the native broadcast, the local sender), which they reach only through the narrow host
// interfaces below; the WebRTC service implements them. Page thread.
import { TEACHER_BROADCAST_PRIMARY, TEACHER_SHARE_PEER_ROLE } from './ids';
import type { NegotiationMetadata } from './negotiationMetadata';

export const SCREEN_SHARE_STOPPED_EVENT = 'orvel-screen-share-stopped';

export interface ShareDescriptorRef {
  participantId: string;
  peerKey: string | null;
  teacherShareSessionId: string | null;
  contractSessionId: string | null;
  activeLaneId: string | null;
}

export interface TeacherShareStopHost {
  // The classroom network budget's share allowance.
  releaseShareBudget(): void;
  // Participants that hold a teacher-share descriptor.
  shareDescriptors(): ShareDescriptorRef[];
  sendStop(
    participantId: string,
    metadata: Partial<NegotiationMetadata> & { peerKey: string | null },
    reason: string,
  ): Promise<boolean>;
  // Ends the participant's share scope without finalising its termination.
  terminateShareScope(descriptor: ShareDescriptorRef, reason: string): void | Promise<void>;
  clearRuntimeRecoveryRetries(): void;
  nativeBroadcastEnabledOrActive(): boolean;
  stopNativeBroadcast(reason: string): Promise<void>;
  cancelNativeQualityRefresh(): void;
  // Leaves solo mode (telling the global screen-share manager), clears the solo-mode timer, stops the keyframe
  // interval and the room-state poll, stops the local stream's tracks and marks the local side not sharing.
  cleanLocalSender(): void;
  studentTargets(): string[];
  finalizeTermination(participantId: string, reason: string): void | Promise<void>;
  updateGlobalShareState(state: { isSharing: false; error: null }): void;
  dispatchWindowEvent(name: string, detail: Record<string, unknown>): void;
  now(): number;
  log: Pick<Console, 'warn' | 'error'>;
}

const TAG = '[TeacherShareLifecycle]';

export function shareStopMetadata(
  descriptor: ShareDescriptorRef,
): Partial<NegotiationMetadata> & { peerKey: string | null } {
  return {
    peerKey: descriptor.peerKey,
    contract: TEACHER_BROADCAST_PRIMARY,
    intent: TEACHER_BROADCAST_PRIMARY,
    peerRole: TEACHER_SHARE_PEER_ROLE,
    phase: 'REALTIME',
    teacherShareSessionId: descriptor.teacherShareSessionId ?? descriptor.contractSessionId ?? undefined,
    contractSessionId: descriptor.contractSessionId ?? undefined,
    activeLaneId: descriptor.activeLaneId ?? undefined,
  };
}

async function guarded(host: TeacherShareStopHost, step: string, work: () => unknown): Promise<void> {
  try {
    await work();
  } catch (error) {
    host.log.warn(`${TAG} ${step} failed:`, error);
  }
}

// Stops the teacher's share; `source` tells a stop asked for ("stop") from a captured source that ended ("ended").
export async function stopTeacherShare(
  host: TeacherShareStopHost,
  reason: string,
  source: 'stop' | 'ended' = 'stop',
): Promise<void> {
  await guarded(host, 'Budget release', () => host.releaseShareBudget());
  const descriptors = host.shareDescriptors();
  await Promise.all(
    descriptors.map((descriptor) =>
      guarded(host, `Stop signal to ${descriptor.participantId}`, () =>
        host.sendStop(descriptor.participantId, shareStopMetadata(descriptor), reason),
      ),
    ),
  );
  for (const descriptor of descriptors) {
    await guarded(host, `Share scope of ${descriptor.participantId}`, () =>
      host.terminateShareScope(descriptor, reason),
    );
  }
  await guarded(host, 'Recovery retries', () => host.clearRuntimeRecoveryRetries());
  if (host.nativeBroadcastEnabledOrActive()) {
    try {
      await host.stopNativeBroadcast(reason);
    } catch (error) {
      host.log.error(`${TAG} Native broadcast stop failed:`, error);
    }
  }
  await guarded(host, 'Quality refresh', () => host.cancelNativeQualityRefresh());
  await guarded(host, 'Budget release', () => host.releaseShareBudget());
  await guarded(host, 'Local sender', () => host.cleanLocalSender());
  for (const participantId of host.studentTargets()) {
    await guarded(host, `Termination of ${participantId}`, () => host.finalizeTermination(participantId, reason));
  }
  host.updateGlobalShareState({ isSharing: false, error: null });
  host.dispatchWindowEvent(SCREEN_SHARE_STOPPED_EVENT, { timestamp: host.now(), source });
}

// The captured source ended: the same as a stop.
export const handleTeacherShareEnded = (host: TeacherShareStopHost, reason = 'source-ended') =>
  stopTeacherShare(host, reason, 'ended');

// ---- scope clean-up

export interface ScopeCleanupRequest {
  participantId: string;
  reason: string;
  classification?: string;
  teacherShareSessionId?: string | null;
  contractSessionId?: string | null;
  activeLaneId?: string | null;
  peerKey?: string | null;
  removeNativeOwnership?: boolean;
}

export interface ScopeCleanupHost {
  // Closes the participant's share peer connections and data channels that match; returns how many.
  closeSharePeers(request: ScopeCleanupRequest): number;
  clearIngressResidue(request: ScopeCleanupRequest): number;
  // Whether the participant's share state is the one the request names.
  identityMatches(request: ScopeCleanupRequest): boolean;
  clearScopedState(request: ScopeCleanupRequest): void;
  removeNativeOwnership(participantId: string): void;
  log(code: 'TEACHER_SHARE_CLEANUP_APPLIED' | 'TEACHER_SHARE_CLEANUP_SKIPPED', details: Record<string, unknown>): void;
}

export interface ScopeCleanupResult {
  applied: boolean;
  closed: number;
  ingressCleared: number;
  stateCleared: boolean;
}

export function applyScopeCleanup(host: ScopeCleanupHost, request: ScopeCleanupRequest): ScopeCleanupResult {
  const closed = host.closeSharePeers(request);
  const ingressCleared = host.clearIngressResidue(request);
  const stateCleared = host.identityMatches(request);
  if (stateCleared) {
    host.clearScopedState(request);
    if (request.removeNativeOwnership) host.removeNativeOwnership(request.participantId);
  }
  const applied = closed > 0 || ingressCleared > 0 || stateCleared;
  host.log(applied ? 'TEACHER_SHARE_CLEANUP_APPLIED' : 'TEACHER_SHARE_CLEANUP_SKIPPED', {
    participantId: request.participantId,
    reason: request.reason,
    classification: request.classification ?? null,
    teacherShareSessionId: request.teacherShareSessionId ?? null,
    contractSessionId: request.contractSessionId ?? null,
    activeLaneId: request.activeLaneId ?? null,
    peerKey: request.peerKey ?? null,
    closed,
    ingressCleared,
    stateCleared,
  });
  return { applied, closed, ingressCleared, stateCleared };
}

export interface CleanupCandidateSources {
  targets?: Iterable<string>;
  authorityTracked?: Iterable<string>;
  nativeBroadcastPeers?: Iterable<string>;
  intents?: Iterable<string>;
  pendingTimers?: Iterable<string>;
  ingressTracked?: Iterable<string>;
  sharePeerKeyOwners?: Iterable<string>;
  activeProjectionStreams?: Iterable<string>;
}

// Every participant some table knows, in that order, kept only while it still has share state.
export function cleanupCandidates(
  sources: CleanupCandidateSources,
  hasShareState: (participantId: string) => boolean,
): string[] {
  const seen = new Set<string>();
  for (const list of Object.values(sources)) {
    for (const participantId of list ?? []) if (participantId) seen.add(participantId);
  }
  return [...seen].filter(hasShareState);
}
