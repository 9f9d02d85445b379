// What happens to a participant's paths when it leaves the room, when a path dies for a given reason, and when a
// teardown terminates everyone. The reason's teardown policy decides which direction goes and what is kept; a
// teacher holds back the clean-up of a student path that is still recovering. Page thread.
import type { Timers } from '../../services/http/timers';
import {
  checkTerminationResidue,
  classifyTerminationReason,
  isTerminalClassification,
  TERMINATION_RESIDUE_RECHECK_MS,
  type ClearedParts,
} from '../../services/classroom/terminationClassification';
import { laneOfKey, pairedKeys, participantOfKey, sendKey } from '../peers/peerKeys';
import type { PeerArtifactCleaner } from '../recovery/peerArtifacts';
import type { OrvelTeacherNegotiationAuthorityFacade } from '../authority/negotiationAuthority';
import {
  buildParticipantInventory,
  classifyReason,
  hasNothingToCleanup,
  isRecvScopedReason,
  isSendScopedReason,
} from '../recovery/participantInventory';
import type { BaselineLifecycle, HoldAwareCleanup, ProjectionResidue, ReceiveEvidence } from './laterParts';
import { pathAlive, type PathTables } from './pathTables';
import { DEFERRED_CLEANUP, type GatedTimers, type PathRecovery } from './recoveryTimers';
import {
  DISCONNECT_GRACE_PERIOD_MS,
  ICE_RESTART_DELAY_MS,
  MIN_DEFERRED_CLEANUP_MS,
  SEND_POST_ANSWER_GRACE_MS,
} from './timing';

export interface ParticipantCleanupHost {
  tables: PathTables;
  gated: GatedTimers;
  pathRecovery: PathRecovery;
  evidence: ReceiveEvidence;
  baseline: BaselineLifecycle;
  projection: ProjectionResidue;
  holdAware: HoldAwareCleanup;
  // Takes down one key's connection, channel, marks and timers, and what the participant shares across its keys.
  artifacts: Pick<PeerArtifactCleaner, 'cleanupDirectionalPeerArtifacts' | 'cleanupParticipantSharedArtifacts'>;
  isTeacher(): boolean;
  nativeOn(): boolean;
  removeNativePeerState(participantId: string, reason: string): void;
  // The negotiation authority's records of the participant: its scoped clean-up and its contract sessions.
  authority?: Pick<
    OrvelTeacherNegotiationAuthorityFacade,
    'applyOwnershipScopedCleanup' | 'clearContractSessionAuthority' | 'clearObservations'
  >;
  // Forgets the participant's ICE-restart failure records.
  forgetIceFailures(participantId: string): void;
  now(): number;
  timers: Pick<Timers, 'setTimeout'>;
  log(message: string, details: Record<string, unknown>): void;
  warn(message: string, details: Record<string, unknown>): void;
}

export interface ParticipantLeftOptions {
  removeActiveStream?: boolean;
}

export type ParticipantLeftOutcome = 'cleaned' | 'deferred' | 'nothing' | 'native-send-handled';

const isStudentLike = (id: string) => /^(student-|special-room-|browser-|whiteboard-)/.test(id);
const ICE_PROGRESS = ['checking', 'connected', 'completed'];
const DEFERRED_EXECUTE = ':deferred-execute';

export class ParticipantCleanup {
  constructor(private readonly host: ParticipantCleanupHost) {}

  // The room service says the participant left: everything of it goes, baseline and projection included.
  notifyParticipantLeft(participantId: string): void {
    const { tables } = this.host;
    const receive = tables.receiveKeys(participantId);
    for (const key of [sendKey(participantId), ...receive]) this.cleanKey(key);
    this.cleanShared(participantId);
    this.host.artifacts.cleanupParticipantSharedArtifacts(participantId, receive[0], false, true);
    if (!this.host.isTeacher()) this.host.evidence.clearTeacherReceiveContext(participantId);
    tables.activeStreams.delete(participantId);
    this.host.baseline.clearParticipant(participantId);
    this.host.projection.clearParticipant(participantId);
    this.verifyTermination(participantId, 'participant_left', [sendKey(participantId), ...receive], {
      peerArtifactsCleared: true,
      streamArtifactsCleared: true,
    });
  }

  handleParticipantLeft(
    participantId: string,
    reason: string,
    options: ParticipantLeftOptions = {},
  ): ParticipantLeftOutcome {
    const { tables, isTeacher } = this.host;
    this.host.forgetIceFailures(participantId);

    const { policy } = classifyReason(reason);
    const send = sendKey(participantId);
    const receive = tables.receiveKeys(participantId);
    const receiveScoped = isRecvScopedReason(reason);
    const sendScoped = isSendScopedReason(reason);
    const keepSendPath = !isTeacher() && policy.preserveOppositePath && receiveScoped;
    const opposite = sendScoped ? pairedKeys(send) : receiveScoped ? pairedKeys(receive[0]) : [];
    const keepRemoteStream =
      policy.preserveOppositePath &&
      opposite.some((key) => pathAlive(tables.peerConnections.get(key), tables.dataChannels.get(key)));

    for (const key of [send, ...receive]) tables.lifecycleCauseByKey.set(key, reason);
    if (!isTeacher()) this.host.evidence.clearTeacherReceiveContext(participantId);

    if (isTeacher() && this.host.nativeOn() && isStudentLike(participantId)) {
      if (!receiveScoped) this.host.removeNativePeerState(participantId, reason);
      if (sendScoped) {
        this.host.log('Participant clean-up handled without tearing down surveillance recv path', {
          participantId,
          reason,
        });
        return 'native-send-handled';
      }
    }

    if (
      isTeacher() &&
      isStudentLike(participantId) &&
      this.deferForRecovery(participantId, reason, [send, ...receive])
    ) {
      return 'deferred';
    }
    if (isTeacher() && this.deferForHold(participantId, reason, options)) return 'deferred';

    const keys = [...(keepSendPath ? [] : [send]), ...receive];
    const inventory = buildParticipantInventory(tables, participantId, receive);
    if (hasNothingToCleanup(inventory, reason) && !tables.activeStreams.has(participantId)) return 'nothing';

    this.host.log('Participant clean-up', { participantId, reason, keepSendPath, keepRemoteStream });
    for (const key of keys) this.cleanKey(key);
    this.cleanShared(participantId);
    this.host.artifacts.cleanupParticipantSharedArtifacts(participantId, receive[0], keepRemoteStream, policy.terminal);

    // Only a reason that may change authority (the participant is gone) ends its contract sessions.
    if (policy.allowAuthorityMutation) {
      this.host.authority?.clearContractSessionAuthority(participantId, { reason, terminal: policy.terminal });
      // The offers and answers observed on its paths belong to the participant that is gone.
      if (policy.terminal) this.host.authority?.clearObservations(participantId);
    }
    if (policy.notifyDisconnection && !keepRemoteStream) {
      const removeActive = options.removeActiveStream !== false;
      if (removeActive) tables.activeStreams.delete(participantId);
      this.host.baseline.clearParticipant(participantId);
      if (!keepSendPath) this.host.projection.clearParticipant(participantId);
      this.verifyTermination(participantId, reason, keys, {
        peerArtifactsCleared: true,
        streamArtifactsCleared: removeActive,
      });
    } else {
      this.host.projection.clearRecoverable(participantId);
    }
    return 'cleaned';
  }

  // Closes one path of the participant and nothing else.
  cleanPath(participantId: string, key: string, reason: string): void {
    if (!this.host.tables.peerConnections.has(key) && !this.host.tables.dataChannels.has(key)) return;
    this.host.log('Path clean-up', { participantId, key, reason });
    this.host.tables.lifecycleCauseByKey.set(key, reason);
    this.cleanKey(key);
  }

  // The end of the teacher's share for one participant: its share paths close; its other paths (thumbnails, the
  // realtime view) are none of the share's business.
  // Returns how many paths closed.
  terminateShareScope(participantId: string, reason: string): number {
    const keys = new Set([...this.host.tables.peerConnections.keys(), ...this.host.tables.dataChannels.keys()]);
    let closed = 0;
    for (const key of keys) {
      if (laneOfKey(key) !== 'share' || participantOfKey(key) !== participantId) continue;
      this.cleanPath(participantId, key, reason);
      closed += 1;
    }
    return closed;
  }

  // After the teacher's share ended: a reason that keeps the opposite path leaves the student's own stream (its
  // thumbnail on the teacher's grid) in place and drops only recoverable residue.
  finalizeShareTermination(participantId: string, reason: string): void {
    const { policy } = classifyReason(reason);
    if (policy.preserveOppositePath) this.host.projection.clearRecoverable(participantId);
    else this.terminateCanonically(participantId, reason, { finalize: true, clearBaseline: false });
  }

  // A teardown ends the participant; terminal reasons also end its native peer and baseline.
  terminateCanonically(
    participantId: string,
    reason: string,
    opts: { finalize: boolean; clearBaseline: boolean },
  ): void {
    const { terminal } = classifyReason(reason).policy;
    if (terminal && this.host.isTeacher() && isStudentLike(participantId)) {
      this.host.removeNativePeerState(participantId, `canonical_termination:${reason}`);
    }
    // A terminal end clears what the authority holds of the participant; any other only the share's residue, and
    // when the authority has nothing of that scope to clear the termination stops here.
    const plan = this.host.authority?.applyOwnershipScopedCleanup(participantId, {
      semantic: terminal ? 'participant-termination' : 'residue-reset',
      runtimeScope: terminal ? 'all' : 'share',
      clearBaseline: terminal && opts.clearBaseline,
      source: `canonical_termination:${reason}`,
    });
    if (!terminal && plan?.skipped) return;
    if (terminal && /^(teacher-|browser-)/.test(participantId)) this.host.baseline.markTerminal(participantId, reason);
    this.host.tables.activeStreams.delete(participantId);
    if (!opts.finalize) return;
    if (opts.clearBaseline) this.host.baseline.clearParticipant(participantId);
    this.host.projection.clearParticipant(participantId);
    this.verifyTermination(participantId, reason, [], { streamArtifactsCleared: true });
  }

  // A final teardown must leave nothing of what it cleared: the paths it closed, the participant's streams and its
  // entry on the shown list. What is still there is looked at once more a moment later (a close or a track event
  // may still be on its way) and reported only if it stayed.
  private verifyTermination(participantId: string, reason: string, closedKeys: string[], cleared: ClearedParts): void {
    const classification = classifyTerminationReason(reason);
    if (!isTerminalClassification(classification)) return;
    const check = () => {
      const { tables } = this.host;
      const streams = tables.remoteStreamKeys(participantId);
      return checkTerminationResidue(
        {
          peerArtifacts: closedKeys.filter((key) => tables.peerConnections.has(key) || tables.dataChannels.has(key)),
          streamArtifacts: tables.activeStreams.has(participantId) ? [...streams, 'active-stream'] : streams,
        },
        cleared,
        classification,
      );
    };
    if (check().ok) return;
    this.host.timers.setTimeout(() => {
      const { ok, residuals } = check();
      if (ok) return;
      this.host.warn('TERMINATION_RESIDUE', {
        participantId,
        reason,
        category: classification.category,
        residuals,
      });
    }, TERMINATION_RESIDUE_RECHECK_MS);
  }

  // Runs the clean-up again later when a path of the student is still recovering; once only.
  private deferForRecovery(participantId: string, reason: string, keys: string[]): boolean {
    const { tables } = this.host;
    const now = this.host.now();
    let holdMs: number | null = null;
    let answerGraceMs: number | null = null;
    let recovering = false;
    for (const key of keys) {
      const pc = tables.peerConnections.get(key);
      const iceProgress = ICE_PROGRESS.includes(pc?.iceConnectionState ?? '');
      if (tables.recoveryInProgress.has(key) || tables.restarting.has(key)) recovering = true;
      if (pc?.signalingState === 'have-local-offer') recovering = true;
      if (tables.answerRoutePins.get(participantId) === key && iceProgress) recovering = true;
      const answeredAt = tables.lastAnswerAppliedAt.get(key);
      if (answeredAt !== undefined && iceProgress && now - answeredAt < SEND_POST_ANSWER_GRACE_MS) {
        answerGraceMs = SEND_POST_ANSWER_GRACE_MS - (now - answeredAt);
      }
      const hold = key.startsWith('recv-') ? this.host.evidence.holdRemainingMs(key) : 0;
      if (hold > 0) holdMs = hold;
    }
    if (!recovering && holdMs === null && answerGraceMs === null) return false;
    const wait = Math.max(
      MIN_DEFERRED_CLEANUP_MS,
      Math.min(DISCONNECT_GRACE_PERIOD_MS, holdMs ?? answerGraceMs ?? ICE_RESTART_DELAY_MS + MIN_DEFERRED_CLEANUP_MS),
    );
    const deferred = this.host.pathRecovery.deferCleanup(participantId, reason, wait);
    if (deferred) this.host.log('Participant clean-up deferred for recovery', { participantId, reason, wait });
    return deferred;
  }

  // The monitoring hold: the job runs later only while the same paths and stream are still in place.
  private deferForHold(participantId: string, reason: string, options: ParticipantLeftOptions): boolean {
    if (reason.endsWith(DEFERRED_EXECUTE)) return false;
    const jobKey = `orvel-participant-cleanup:${participantId}`;
    if (!this.host.holdAware.shouldDefer(jobKey)) return false;
    const before = this.artifacts(participantId);
    this.host.holdAware.defer(jobKey, () => {
      const after = this.artifacts(participantId);
      if (after.length > 0 && after.every((item, i) => item === before[i]) && after.length === before.length) {
        this.handleParticipantLeft(participantId, `${reason}${DEFERRED_EXECUTE}`, options);
      }
    });
    return true;
  }

  private artifacts(participantId: string): unknown[] {
    const { tables } = this.host;
    const keys = [sendKey(participantId), ...tables.receiveKeys(participantId)];
    return [
      ...keys.flatMap((key) => [tables.peerConnections.get(key), tables.dataChannels.get(key)]),
      ...tables.remoteStreamKeys(participantId).map((key) => tables.remoteStreams.get(key)),
    ].filter((item) => item !== undefined);
  }

  private cleanKey(key: string): void {
    this.host.artifacts.cleanupDirectionalPeerArtifacts(key);
  }

  private cleanShared(participantId: string): void {
    this.host.gated.cancel(DEFERRED_CLEANUP, participantId);
    this.host.tables.processingOffers.delete(participantId);
    this.host.tables.answerRoutePins.delete(participantId);
    this.host.forgetIceFailures(participantId);
    this.host.pathRecovery.forget(participantId);
  }
}
