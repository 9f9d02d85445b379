// Collaborators that later areas fill in. Until then each answers that there is nothing to do.
import type { SignalingRecord } from '../signaling';

// Incoming offers, answers and candidates.
export interface IncomingNegotiation {
  handleIncomingOffer(record: SignalingRecord): Promise<void>;
  handleIncomingAnswer(record: SignalingRecord): Promise<void>;
  handleIncomingIceCandidate(record: SignalingRecord): Promise<void>;
}

export const noIncomingNegotiation: IncomingNegotiation = {
  handleIncomingOffer: async () => undefined,
  handleIncomingAnswer: async () => undefined,
  handleIncomingIceCandidate: async () => undefined,
};

// The teacher's receive contexts and the student's surveillance uplink.
export interface ReceivePaths {
  // The student's authoritative baseline ("dc-only", "video") or null when there is none yet.
  baselineOf(studentId: string): string | null;
  requestReverseSurveillanceOffer(studentId: string, source: string): void;
  // Student side: the negotiation authority's verdict on a request's contract ("invalidate-stale" or null), whether
  // the uplink has a video strategy, whether the surveillance lane connects without frames, and its restart.
  contractVerdict(teacherId: string, metadata: Record<string, unknown> | null): string | null;
  hasVideoStrategy(teacherId: string): boolean;
  laneConnectingWithoutFrames(teacherId: string): boolean;
  restartSurveillancePath(teacherId: string, source: string): void;
}

export const noReceivePaths: ReceivePaths = {
  baselineOf: () => null,
  contractVerdict: () => null,
  hasVideoStrategy: () => false,
  laneConnectingWithoutFrames: () => false,
  restartSurveillancePath: (teacherId, source) =>
    console.info('[OrvelWebRTCService] Surveillance path restart not built yet', { teacherId, source }),
  requestReverseSurveillanceOffer: (studentId, source) =>
    console.info('[OrvelWebRTCService] Reverse surveillance offer request not built yet', { studentId, source }),
};

// The monitoring service's hold-aware clean-up: whether a teacher's destructive clean-up must wait.
// A deferred job runs later, once, and only if the monitoring service still agrees then.
export interface HoldAwareCleanup {
  shouldDefer(jobKey: string): boolean;
  defer(jobKey: string, job: () => void): void;
}

// The baseline lifecycle of each participant (the receive contexts' orchestrator).
export interface BaselineLifecycle {
  clearParticipant(participantId: string): void;
  markTerminal(participantId: string, reason: string): void;
  reset(): void;
}

// What the teacher's screens project of each student (thumbnail tiles, focus view): nothing to clear until built.
export interface ProjectionResidue {
  clearParticipant(participantId: string): void;
  // Only what a recoverable teardown may drop (stale tiles), keeping the participant's slot.
  clearRecoverable(participantId: string): void;
  clearAll(): void;
}

export const noProjection: ProjectionResidue = {
  clearParticipant: () => undefined,
  clearRecoverable: () => undefined,
  clearAll: () => undefined,
};

// The teacher's receive evidence and contexts, and the student's lifecycle routes over them.
export interface ReceiveEvidence {
  // Milliseconds that recent evidence still holds the receive path open, or 0.
  holdRemainingMs(peerKey: string): number;
  clearTeacherReceiveContext(teacherId: string): void;
  // A lifecycle signal for a participant whose baseline is known ("startup", "forward").
  queueLifecycleSignal(participantId: string, signal: 'startup' | 'forward', trigger: string): void;
  // The canonical surveillance restore authority for the path to `teacherId`: taken, requested or unavailable.
  acquireSurveillanceRestoreAuthority(teacherId: string): 'taken' | 'requested' | 'unavailable';
  // True when the canonical surveillance lifecycle or the realtime route owns the student's path to the teacher.
  ownsTeacherPath(teacherId: string): boolean;
  // True when the student's realtime authority tuple is complete and agrees with its baseline.
  hasCoherentRealtimeTuple(studentId: string): boolean;
  // Drops the student's receive evidence with its path; a terminal teardown also takes its start-up fences.
  clearStudent(studentId: string, terminal: boolean): void;
}

export interface StudentThumbnailProfile {
  width: number;
  height: number;
  fps: number;
  quality: number;
}

// The student's screen-share adapter: its thumbnail session, the frame sender and its pause.
export interface ThumbnailAdapter {
  // A thumbnail session of this id in thumbnail mode with the profile; false when the adapter could not start it.
  startThumbnails(sessionId: string, clientId: string, profile: StudentThumbnailProfile): Promise<boolean>;
  // The active thumbnail session's capture stopped and the session forgotten.
  stopThumbnails(): Promise<unknown>;
  // Drops the frame sender and the first-frame acknowledgement.
  detach(): void;
  // True when there was a thumbnail capture to pause or resume.
  pause(): boolean;
  resume(): boolean;
  // Realtime video takes the screen: the thumbnail capture stops (its session stays) and starts again after.
  pauseForRealtime(): Promise<boolean>;
  resumeAfterRealtime(): Promise<boolean>;
  // The frame sender thumbnails go out through (a lane's adapter), and the classroom's hold on emitting them.
  bindSender?(sender: ((packet: Uint8Array) => void) | null): void;
  setEmitHold?(hold: boolean, reason: string): void;
}

// The student's surveillance uplink to its teacher: the receive-context handshake, the thumbnail lane (or the
// browser channel fallback) and the binding of the adapter's frame sender to it. Not built yet: the thumbnails are
// captured and counted but have no sender until it is.
export interface SurveillanceUplink {
  start(teacherId: string, facts: { thumbnailsStarted: boolean }): void;
}

export const noSurveillanceUplink: SurveillanceUplink = {
  start: (teacherId, facts) =>
    console.info('[OrvelWebRTCService] Student surveillance uplink not built yet', { teacherId, ...facts }),
};
