// The service's receive evidence: on the teacher, every connection event of a student's receive path feeds the
// evidence collector under the student's baseline fence, and the collector's transient-disconnect guard is what
// holds a momentary drop back from tearing down a working path; the receive-residue cleaner drops that evidence
// with the path. On a student, the same port answers for its path to the teacher: the restore authority of a
// thumbnail baseline and whether the realtime route owns the path. Page thread; time injected.
import {
  COMPLETION_SOURCES,
  TeacherRecvEvidenceCollector,
  type ActiveFence,
  type InboundCounters,
} from '../../evidence';
import { participantOfKey } from '../../peers/peerKeys';
import { inboundVideo } from '../../receivers/teacherShareReception';
import { createRecvResidueTables, RecvResidueCleaner } from '../../recovery/recvResidue';
import { isCompleteLifecycleTuple, type BaselineLifecycleTuple } from '../../recovery/rules';
import type { ReceiveEvidence } from '../laterParts';
import type { PathTables } from '../pathTables';
import { TEACHER_RECV_TRANSIENT_DISCONNECT_HOLD_MS } from '../timing';

const TAG = '[OrvelWebRTCService]';

export interface ReceiveEvidenceHost {
  now(): number;
  log: Pick<Console, 'info' | 'warn'>;
  tables: Pick<PathTables, 'lastAnswerAppliedAt' | 'dataChannels' | 'peerConnections' | 'nativeRealtimeSendSessions'>;
  isTeacher(): boolean;
  // Teacher: the receive key the student's baseline makes current.
  currentReceiveKey(studentId: string): string;
  // Teacher: the student's committed baseline with its lifecycle identity; student: its teacher's committed one.
  baseline(participantId: string): ({ shape: 'video' | 'dc-only' } & BaselineLifecycleTuple) | null;
  queueLifecycleSignal(participantId: string, signal: 'startup' | 'forward', trigger: string): void;
  forgetTeacherContext(teacherId: string): void;
  // Student: a request for its teacher's receive context is already waiting.
  contextRequestPending(teacherId: string): boolean;
}

const fenceKeyOf = (tuple: BaselineLifecycleTuple) =>
  [tuple.contractSessionId, tuple.lineageId, tuple.epoch].map((part) => String(part ?? '-')).join('|');

export class ServiceReceiveEvidence implements ReceiveEvidence {
  readonly collector: TeacherRecvEvidenceCollector;
  readonly residue: RecvResidueCleaner;
  private readonly tables = createRecvResidueTables({ clearClient: (id) => this.collector.clearClient(id) });
  private readonly trackActivity = new Map<string, number>();

  constructor(private readonly host: ReceiveEvidenceHost) {
    this.collector = new TeacherRecvEvidenceCollector({
      now: host.now,
      connectedTime: this.tables.connectedTime,
      evidenceSource: this.tables.evidenceSource,
      trackActivity: this.trackActivity,
      log: (code, detail) => host.log.info(`${TAG} ${code}`, detail),
      peerState: (peerKey) => host.tables.peerConnections.get(peerKey) ?? null,
      activeFence: (id) => this.activeFence(id),
    });
    this.residue = new RecvResidueCleaner(this.tables);
  }

  // ---- what the receive paths record

  // A connection event of the student's receive path: the data channel and track events can complete a start-up,
  // the rest only show that the path is alive.
  record(studentId: string, peerKey: string, source: string): void {
    if (!this.host.isTeacher()) return;
    if (source === 'track.attach') this.collector.recordTrackActivity(studentId);
    const fence = this.activeFence(studentId)?.fenceKey ?? null;
    this.collector.recordConnectedEvidence(studentId, peerKey, source, {}, fence, COMPLETION_SOURCES.includes(source));
    this.tables.evidenceFence.set(studentId, fence);
  }

  recordTrackActivity(studentId: string): void {
    if (this.host.isTeacher()) this.collector.recordTrackActivity(studentId);
  }

  // Reads the receive connection's inbound video counters; growth is steady-state evidence. Returns the frames
  // (else bytes) received so far, or null without statistics.
  async readInboundProgress(peerKey: string): Promise<number | null> {
    const pc = this.host.tables.peerConnections.get(peerKey) as
      { getStats?(): Promise<Iterable<unknown> | { forEach(cb: (value: unknown) => void): void }> } | undefined;
    if (!pc?.getStats) return null;
    const video = inboundVideo(await pc.getStats());
    if (!video) return null;
    const counters: InboundCounters = {
      bytesReceived: Number(video.bytesReceived ?? 0),
      packetsReceived: Number(video.packetsReceived ?? 0),
      framesDecoded: Number(video.framesDecoded ?? 0),
      framesReceived: Number(video.framesReceived ?? 0),
    };
    const studentId = participantOfKey(peerKey);
    this.tables.inboundStatsProbe.set(studentId, counters);
    this.collector.recordInboundStatsProgress(studentId, counters);
    return counters.framesDecoded || counters.framesReceived || counters.bytesReceived;
  }

  // ---- the port the recovery roads read

  holdRemainingMs(peerKey: string): number {
    if (!this.host.isTeacher()) return 0;
    const studentId = participantOfKey(peerKey);
    // The evidence is the current path's: thumbnails arriving after the return to the grid say nothing about the
    // realtime path the student already closed.
    if (peerKey !== this.host.currentReceiveKey(studentId)) return 0;
    const guard = this.collector.resolveTransientDisconnectGuard({
      clientId: studentId,
      peerKey,
      holdWindowMs: TEACHER_RECV_TRANSIENT_DISCONNECT_HOLD_MS,
      lastAnswerAppliedAt: this.host.tables.lastAnswerAppliedAt.get(peerKey) ?? null,
      baseline: this.host.baseline(studentId)?.shape ?? null,
      dataChannelState: this.host.tables.dataChannels.get(peerKey)?.readyState ?? 'missing',
    });
    if (guard.hold) this.host.log.info(`${TAG} Receive path disconnect held`, { peerKey, ...guard });
    return guard.hold ? guard.remainingMs : 0;
  }

  clearTeacherReceiveContext(teacherId: string): void {
    this.host.forgetTeacherContext(teacherId);
  }

  queueLifecycleSignal(participantId: string, signal: 'startup' | 'forward', trigger: string): void {
    this.host.queueLifecycleSignal(participantId, signal, trigger);
  }

  // A thumbnail baseline committed for the teacher is the student's to restore; one being asked for is requested.
  acquireSurveillanceRestoreAuthority(teacherId: string): 'taken' | 'requested' | 'unavailable' {
    if (this.host.baseline(teacherId)?.shape === 'dc-only') return 'taken';
    return this.host.contextRequestPending(teacherId) ? 'requested' : 'unavailable';
  }

  // The realtime uplink owns the student's path while it runs: a surveillance recovery would fight it.
  ownsTeacherPath(teacherId: string): boolean {
    return !this.host.isTeacher() && this.host.tables.nativeRealtimeSendSessions.has(teacherId);
  }

  hasCoherentRealtimeTuple(studentId: string): boolean {
    const baseline = this.host.baseline(studentId);
    return baseline?.shape === 'video' && isCompleteLifecycleTuple(baseline);
  }

  // ---- clean-up

  // A recoverable teardown keeps what a restart of the same path reuses; a terminal one takes the start-up fences.
  clearStudent(studentId: string, terminal: boolean): void {
    if (terminal) this.residue.clearTerminalRecvResidue(studentId);
    else this.residue.clearRecoverable(studentId);
    this.trackActivity.delete(studentId);
  }

  clearAll(): void {
    this.collector.clearAll();
    for (const table of [this.tables.inboundStatsProbe, this.tables.evidenceFence, this.tables.startupLatchFence])
      table.clear();
  }

  private activeFence(studentId: string): ActiveFence | null {
    const baseline = this.host.baseline(studentId);
    if (!baseline) return null;
    return {
      fenceKey: fenceKeyOf(baseline),
      contractSessionId: typeof baseline.contractSessionId === 'string' ? baseline.contractSessionId : null,
      baselineAuthorityKey: typeof baseline.baselineAuthorityKey === 'string' ? baseline.baselineAuthorityKey : null,
    };
  }
}
