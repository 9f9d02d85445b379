// Requests for a fresh offer: the gate in front of a student's offer request to its teacher, the dispatch of a
// recovery request by baseline, video recovery after a muted remote track, and the student's watchdog on a send
// channel that never opens. Timers are armed under the explicit clean-up gate. Page thread.
import { realtimeReceiveKey, sendKey, thumbnailReceiveKey } from '../peers/peerKeys';
import type { ReceiveEvidence, ReceivePaths } from './laterParts';
import type { PathTables } from './pathTables';
import type { GatedTimers, TeacherRecoveryRequests } from './recoveryTimers';
import {
  MUTED_TRACK_RECOVERY_COOLDOWN_MS,
  SEND_MAX_SETTLE_MS,
  SEND_PROGRESS_STALL_GRACE_MS,
  SEND_RECOVERY_WARMUP_MS,
} from './timing';

export const DC_OPEN_WATCHDOG = 'dcOpenWatchdogTimers';
// A receive path connected this recently with a live track needs no new video offer.
export const RECENT_RECEIVE_CONNECT_MS = 5_000;

export type RecoveryChannel = 'send' | 'recvVideo';

export interface RecoveryDispatch {
  status: 'dispatched' | 'deferred' | 'ignored';
  reason: string;
  details: Record<string, unknown>;
  baseline: string | null;
}

export interface StudentRecoveryHost {
  tables: PathTables;
  gated: GatedTimers;
  requests: TeacherRecoveryRequests;
  receivePaths: ReceivePaths;
  evidence: ReceiveEvidence;
  isTeacher(): boolean;
  ready(): boolean; // signalling client and room present
  now(): number;
  // When the receive path from the teacher last became connected.
  connectedSince(peerKey: string): number | null;
  cleanSendPath(teacherId: string, reason: string): void;
  log(message: string, details: Record<string, unknown>): void;
}

const isStudentLike = (id: string) => /^(student-|special-room-)/.test(id);

export class StudentRecovery {
  private readonly videoRecoveryCooldownUntil = new Map<string, number>();

  constructor(private readonly host: StudentRecoveryHost) {}

  requestTeacherRecoveryOffer(
    teacherId: string,
    reason: string,
    options: { channel?: RecoveryChannel; ignoreSendRecoveryLock?: boolean } = {},
  ): 'dispatched' | 'debounced' | 'max-retries' | 'skipped' {
    const channel = options.channel ?? 'recvVideo';
    const { tables } = this.host;
    const skip = (why: string) => {
      this.host.log('Teacher recovery REQUEST_OFFER skipped', { teacherId, reason, channel, why });
      return 'skipped' as const;
    };
    if (this.host.evidence.ownsTeacherPath(teacherId)) return skip('lifecycle_owns_path');
    if (channel === 'recvVideo' && this.receivingLiveVideo(teacherId)) return skip('recent_live_receive_path');
    const lockedAt = tables.sendRecoveryWarmupAt.get(sendKey(teacherId));
    if (
      !options.ignoreSendRecoveryLock &&
      lockedAt !== undefined &&
      this.host.now() - lockedAt < SEND_RECOVERY_WARMUP_MS
    ) {
      return skip('send_recovery_lock');
    }
    return this.host.requests.request(teacherId, reason, channel);
  }

  dispatchRecoveryRequestOffer(participantId: string, source: string): RecoveryDispatch {
    const out = (
      status: RecoveryDispatch['status'],
      reason: string,
      baseline: string | null = null,
    ): RecoveryDispatch => ({
      status,
      reason,
      details: { participantId, source },
      baseline,
    });
    if (!this.host.ready()) return out('deferred', 'signaling_unavailable');
    const baseline = this.host.receivePaths.baselineOf(participantId);
    if (this.host.isTeacher()) {
      if (!isStudentLike(participantId)) return out('ignored', 'not_a_student');
      if (!baseline) return out('deferred', 'baseline_missing');
      this.host.evidence.queueLifecycleSignal(participantId, 'startup', source);
      return out('dispatched', 'lifecycle_startup_queued', baseline);
    }
    if (!participantId.startsWith('teacher-')) return out('ignored', 'not_the_teacher');
    if (!baseline) return out('deferred', 'baseline_missing');
    if (baseline === 'dc-only') {
      if (this.host.evidence.acquireSurveillanceRestoreAuthority(participantId) === 'unavailable') {
        return out('deferred', 'authority_unavailable', baseline);
      }
      this.requestTeacherRecoveryOffer(participantId, source, { channel: 'send' });
      return out('dispatched', 'surveillance_offer_requested', baseline);
    }
    this.requestTeacherRecoveryOffer(participantId, source, { channel: 'recvVideo' });
    return out('dispatched', 'video_offer_requested', baseline);
  }

  // A remote track went muted: ask for the video again, at most once per cool-down per participant.
  requestTeacherVideoRecovery(participantId: string, reason: string): boolean {
    const now = this.host.now();
    if (now < (this.videoRecoveryCooldownUntil.get(participantId) ?? 0)) return false;
    this.videoRecoveryCooldownUntil.set(participantId, now + MUTED_TRACK_RECOVERY_COOLDOWN_MS);
    if (this.host.isTeacher()) {
      // A video baseline's picture arrives on the realtime receive path.
      const state = this.host.tables.peerConnections.get(realtimeReceiveKey(participantId))?.connectionState;
      const facts = {
        participantId,
        reason,
        baseline: this.host.receivePaths.baselineOf(participantId),
        coherentTuple: this.host.evidence.hasCoherentRealtimeTuple(participantId),
        connectionState: state ?? null,
      };
      if (
        facts.baseline !== 'video' ||
        !facts.coherentTuple ||
        !['connected', 'connecting', 'new'].includes(state ?? '')
      ) {
        this.host.log('TEACHER_RECV_VIDEO_RECOVERY_DECLINED', facts);
        return false;
      }
      this.host.log('TEACHER_RECV_VIDEO_RECOVERY_REQUESTED', facts);
      this.host.evidence.queueLifecycleSignal(participantId, 'forward', 'teacher_recv_video_recovery');
      return true;
    }
    const track = this.host.tables.remoteStreams
      .get(participantId)
      ?.getTracks()
      .find((t) => t.kind === 'video');
    this.host.log('Requesting teacher video recovery', {
      participantId,
      reason,
      trackState: track?.readyState ?? null,
      muted: track?.muted ?? null,
    });
    return (
      this.requestTeacherRecoveryOffer(participantId, reason, {
        channel: 'recvVideo',
        ignoreSendRecoveryLock: true,
      }) === 'dispatched'
    );
  }

  // The send channel to the teacher must open within the warm-up; a connecting path still settling gets more time.
  armDataChannelOpenWatchdog(teacherId: string): void {
    const key = sendKey(teacherId);
    this.host.gated.arm(DC_OPEN_WATCHDOG, key, SEND_RECOVERY_WARMUP_MS, () => this.checkDataChannelOpen(teacherId));
  }

  private checkDataChannelOpen(teacherId: string): void {
    const { tables } = this.host;
    const key = sendKey(teacherId);
    if (tables.dataChannels.get(key)?.readyState === 'open') return;
    const now = this.host.now();
    const settledFrom = Math.max(
      tables.lastSendRebuildAt.get(key) ?? -Infinity,
      tables.lastAnswerAppliedAt.get(key) ?? -Infinity,
    );
    const progressAt = tables.lastSendTransportProgressAt.get(key) ?? -Infinity;
    if (
      tables.peerConnections.get(key)?.connectionState === 'connecting' &&
      (now - settledFrom < SEND_MAX_SETTLE_MS || now - progressAt < SEND_PROGRESS_STALL_GRACE_MS)
    ) {
      this.armDataChannelOpenWatchdog(teacherId);
      return;
    }
    if (tables.receiveKeys(teacherId).some((k) => tables.peerConnections.has(k))) return;
    tables.sendRecoveryWarmupAt.delete(key);
    this.host.cleanSendPath(teacherId, 'dc_open_watchdog_recovery');
    this.requestTeacherRecoveryOffer(teacherId, 'dc_open_watchdog_recovery', { channel: 'send' });
  }

  private receivingLiveVideo(teacherId: string): boolean {
    const key = thumbnailReceiveKey(teacherId);
    const since = this.host.connectedSince(key);
    if (since === null || this.host.now() - since >= RECENT_RECEIVE_CONNECT_MS) return false;
    const track = this.host.tables.remoteStreams
      .get(teacherId)
      ?.getTracks()
      .find((t) => t.kind === 'video');
    return track?.readyState === 'live';
  }

  clear(): void {
    this.videoRecoveryCooldownUntil.clear();
  }
}
