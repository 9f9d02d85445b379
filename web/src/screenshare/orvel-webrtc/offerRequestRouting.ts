import {
  ORVEL_SURVEILLANCE_CONNECTING_NO_FRAME_REOFFER_GRACE_MS,
  SEND_POST_ANSWER_GRACE_MS,
  SEND_RECOVERY_WARMUP_MS,
} from './timing';

// Where a student's offer request goes on a teacher whose native broadcast is on. The first matching row wins.
export interface OfferRequestFacts {
  baseline: string | null;
  shareReady: boolean;
  currentTarget: boolean;
  healthySurveillance: boolean;
}

export type OfferRequestRoute = 'reverse-surveillance' | 'native-recovery' | 'native-setup' | 'queue';

export function routeNativeOfferRequest(f: OfferRequestFacts): OfferRequestRoute {
  if (f.baseline === 'dc-only') return 'reverse-surveillance';
  if (f.shareReady && f.currentTarget) return 'native-recovery';
  if (f.healthySurveillance) return 'reverse-surveillance';
  if (f.shareReady) return 'native-setup';
  return 'queue';
}

// What the answer callback does with a native error text for a student's answer.
export type NativeAnswerError = 'authority-fault' | 'codec-rejected' | 'stale-transition' | 'propagate';

export function classifyNativeAnswerError(text: string, studentId: string): NativeAnswerError {
  if (text.includes(`Broadcast peer ${studentId} not found`)) return 'authority-fault';
  if (!text.includes('Failed to apply native broadcast remote description')) return 'propagate';
  if (text.includes('codec is not supported by remote')) return 'codec-rejected';
  if (text.includes('invalid proposed signaling state transition from stable applying remote answer')) {
    return 'stale-transition';
  }
  return 'propagate';
}

// A student's send path to its teacher that a rebuild locked: whether a new offer request from the teacher may pass.
export interface SendLockFacts {
  // When the lock was taken, or null without a lock.
  lockedAt: number | null;
  now: number;
  iceState: string | null;
  dataChannelState: string | null;
  // The path's lane is connecting and its producer sent no frame lately.
  laneConnectingWithoutFrames: boolean;
}

export type SendLockDecision = 'unlocked' | 'ignore' | 'break' | 'expired';

export function decideSendLock(f: SendLockFacts): SendLockDecision {
  if (f.lockedAt === null) return 'unlocked';
  const held = f.now - f.lockedAt;
  const iceUp = f.iceState === 'connected' || f.iceState === 'completed';
  const channelPending = f.dataChannelState === null || f.dataChannelState === 'connecting';
  if (iceUp && channelPending && held >= SEND_POST_ANSWER_GRACE_MS) return 'break';
  if (f.laneConnectingWithoutFrames && held >= ORVEL_SURVEILLANCE_CONNECTING_NO_FRAME_REOFFER_GRACE_MS) return 'break';
  return held < SEND_RECOVERY_WARMUP_MS ? 'ignore' : 'expired';
}

// What a student does with its teacher's offer request, by the teacher's baseline and the authority's contract.
export interface StudentOfferRequestFacts {
  baseline: string | null;
  videoStrategy: boolean;
  contract: string | null;
  verdict: string | null;
}

export type StudentOfferRequestRoute = 'video-offer' | 'restart-surveillance' | 'invalidate-stale' | 'none';

export function routeStudentOfferRequest(f: StudentOfferRequestFacts): StudentOfferRequestRoute {
  if (f.verdict === 'invalidate-stale') return 'invalidate-stale';
  if (f.baseline === 'video' && f.videoStrategy && f.contract === 'student-uplink-primary') return 'video-offer';
  if (f.baseline === 'dc-only' && f.contract === 'teacher-stream-recv-assist') return 'restart-surveillance';
  return 'none';
}
