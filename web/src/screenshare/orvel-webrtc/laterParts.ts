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
}

export const noReceivePaths: ReceivePaths = {
  baselineOf: () => null,
  requestReverseSurveillanceOffer: (studentId, source) =>
    console.info('[OrvelWebRTCService] Reverse surveillance offer request not built yet', { studentId, source }),
};

// The monitoring service's hold-aware clean-up: whether a teacher's destructive clean-up must wait.
export interface HoldAwareCleanup {
  shouldDefer(jobKey: string): boolean;
}

export const notHolding: HoldAwareCleanup = { shouldDefer: () => false };
