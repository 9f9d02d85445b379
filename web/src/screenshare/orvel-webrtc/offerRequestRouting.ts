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
