// The interoperability rewrite every SDP crosses on its way to or from signalling. Page thread.

import { filterInteropCandidateLines } from './lanInterop';

export type SdpType = 'offer' | 'answer';
export type SdpDirection = 'inbound' | 'outbound';

export interface InteropContext {
  type: SdpType;
  direction: SdpDirection;
  participantId: string | null;
  source: string;
}

export interface LanCandidateRewrite {
  rewrite(sdp: string, context: InteropContext): string;
}

// Candidate lines a classmate's machine cannot use (mDNS names, relays, extra components) never cross signalling.
const lanCandidateFilter: LanCandidateRewrite = { rewrite: (sdp) => filterInteropCandidateLines(sdp).sdp };

export function sanitizeSignalingSdpForInterop(
  sdp: string,
  context: InteropContext,
  lan: LanCandidateRewrite = lanCandidateFilter,
): string {
  if (!sdp) return sdp;
  return lan.rewrite(sdp, context);
}
