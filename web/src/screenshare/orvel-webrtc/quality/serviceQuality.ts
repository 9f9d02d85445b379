// The WebRTC service's quality control on both sides: the teacher's per-student quality modes over the thumbnail
// lanes (or a browser student's channel), and the student's resume of its thumbnail producer, with the resume
// chains whose completion clears the student's pending receipt time-out. Page thread.
import type { Timers } from '../../../services/http/timers';
import type { ReceiveLevel } from '../../../services/settings/receivePreferences';
import { ResumeChainStore } from '../../lanes/resumeChains';
import type { ReceiveSeed } from '../../receive-context/envelope';
import { STUDENT_THUMBNAIL_PROFILE } from '../studentUplinkStart';
import type { ThumbnailAdapter } from '../laterParts';
import { StudentThumbnailResume, type ResumeChannel } from './studentThumbnailResume';
import { TeacherQualityControl, type PendingResume, type QualityChannel } from './teacherQualityControl';
import { isSurveillanceClassMode } from './qualityModes';

type Meta = Record<string, unknown>;

export interface ServiceQualityHost {
  timers: Timers;
  log: Pick<Console, 'info' | 'warn'>;
  clientId(): string;
  roomStudentIds(): string[];
  lanes: {
    isLaneOpen(peerId: string): boolean;
    sendControlMessage(peerId: string, message: Meta): Promise<boolean>;
    pathGeneration(peerId: string): number;
    rearmProducer(teacherId: string, generation: number): void;
  };
  // A browser path's channel for "send-<peer>", if any.
  browserChannel(peerId: string): { readyState: string; send?(data: string): void } | null;
  receivePreference(): ReceiveLevel;
  // The mode last sent to a student, kept where the receive paths read what they expect of it.
  noteModeSent(studentId: string, mode: string): void;
  isPresentationSource(studentId: string): boolean;
  monitoring: {
    heldMode(): string | null;
    pendingResume(): PendingResume;
    currentMode(): string;
  };
  nativeBroadcast: { enabled(): boolean; applyPreset(mode: string): void };
  committedSeed(): ReceiveSeed | null;
  redeliver(studentIds: string[], source: string, seed: ReceiveSeed): void;
  requestReverseOffer(studentId: string): void;
  // Student side.
  adapter: ThumbnailAdapter;
  realtimeActive(teacherId: string): boolean;
  setContract(teacherId: string, contract: Meta): void;
  pendingAuthorityEpoch(teacherId: string): number | null;
}

function channelOf(host: ServiceQualityHost, peerId: string): QualityChannel & ResumeChannel {
  const lane = host.lanes.isLaneOpen(peerId);
  if (lane || !host.browserChannel(peerId)) {
    return {
      isOpen: () => host.lanes.isLaneOpen(peerId),
      send: (message) => host.lanes.sendControlMessage(peerId, { ...message }),
    };
  }
  return {
    isOpen: () => host.browserChannel(peerId)?.readyState === 'open',
    send: (message) => {
      const channel = host.browserChannel(peerId);
      if (channel?.readyState !== 'open' || !channel.send) return false;
      channel.send(JSON.stringify(message));
      return true;
    },
  };
}

const hasChannel = (host: ServiceQualityHost, peerId: string) =>
  host.lanes.isLaneOpen(peerId) || host.lanes.pathGeneration(peerId) > 0 || host.browserChannel(peerId) !== null;

export function createTeacherQuality(host: ServiceQualityHost, chains: ResumeChainStore): TeacherQualityControl {
  return new TeacherQualityControl({
    timers: host.timers,
    log: host.log,
    channel: (id) => (hasChannel(host, id) ? channelOf(host, id) : null),
    channelStudents: () => host.roomStudentIds().filter((id) => hasChannel(host, id)),
    directTargets: () => host.roomStudentIds(),
    receivePreference: () => host.receivePreference(),
    isPresentationSource: (id) => host.isPresentationSource(id),
    isBrowserReceiver: () => false,
    // The realtime receive path publishes the student's video to the active streams when its track arrives.
    bindRemoteVideo: (id) => host.log.info('[QualityControl] Realtime mode asked', { studentId: id }),
    noteModeSent: (id, mode) => host.noteModeSent(id, mode),
    authority: {
      heldMode: () => host.monitoring.heldMode(),
      pendingResume: () => host.monitoring.pendingResume(),
      sync: (mode, studentIds) => host.log.info('[QualityControl] Quality authority', { mode, studentIds }),
      resumeDispatchMustWait: () => false,
      committedSeed: () => host.committedSeed()?.targetBaseline === 'dc-only',
      markDispatched: (studentId, epoch) => {
        chains.ensureChain({
          clientId: studentId,
          chainId: `teacher-resume:${studentId}:${epoch}`,
          mode: host.monitoring.pendingResume().mode ?? 'surveillance',
          epoch,
          reason: 'dispatched',
          now: host.timers.now(),
        });
        chains.markDispatched(studentId, epoch, host.timers.now());
      },
      markExhausted: (studentId, epoch, reason) => void chains.exhaust(studentId, epoch, reason),
      chainRerequestCount: (studentId, epoch) => chains.get(studentId, epoch)?.rerequestCount ?? 0,
      chainId: (studentId, epoch) => chains.get(studentId, epoch)?.chainId ?? null,
    },
    nativeBroadcast: host.nativeBroadcast,
    redeliverDcOnly: (studentIds, source) => {
      const seed = host.committedSeed();
      if (seed) host.redeliver(studentIds, source, seed);
    },
    requestReverseOffer: (id) => host.requestReverseOffer(id),
  });
}

export function createStudentResume(host: ServiceQualityHost, chains: ResumeChainStore): StudentThumbnailResume {
  return new StudentThumbnailResume({
    timers: host.timers,
    log: host.log,
    clientId: () => host.clientId(),
    chains,
    realtimeBlocksRecovery: (teacherId) => host.realtimeActive(teacherId),
    setContract: (teacherId, contract) => host.setContract(teacherId, contract),
    channel: (teacherId) => (hasChannel(host, teacherId) ? channelOf(host, teacherId) : null),
    generation: (teacherId) => host.lanes.pathGeneration(teacherId),
    pendingAuthorityEpoch: (teacherId) => host.pendingAuthorityEpoch(teacherId),
    authoritySkipsCleanup: () => false,
    monitor: {
      start: (teacherId) => {
        const generation = host.lanes.pathGeneration(teacherId);
        if (generation > 0) host.lanes.rearmProducer(teacherId, generation);
      },
      resumeAdapter: async () => host.adapter.resume(),
      // The adapter's resume answers false only when it has no thumbnail capture.
      hasThumbnailSession: () => false,
      bootstrapSession: (sessionId) =>
        host.adapter.startThumbnails(sessionId, host.clientId(), STUDENT_THUMBNAIL_PROFILE),
    },
    report: (code, details) => host.log.warn(`[ThumbnailResume] ${code}`, details),
  });
}

/** The liveness watchdog's first step: the student is asked for its thumbnails again in the current mode. */
export function nudgeStudent(host: ServiceQualityHost, quality: TeacherQualityControl, studentId: string): void {
  const mode = host.monitoring.currentMode();
  quality.requestQualityControl(studentId, isSurveillanceClassMode(mode) ? mode : 'count:2', {
    authoritySource: 'authoritative',
    forceResume: true,
    expectsSurveillanceResume: true,
    bypassGuards: true,
  });
}
