// The interoperability rewrite every SDP crosses on its way to or from signalling. Page thread.

export type SdpType = 'offer' | 'answer';
export type SdpDirection = 'inbound' | 'outbound';

export interface InteropContext {
  type: SdpType;
  direction: SdpDirection;
  participantId: string | null;
  source: string;
}

// The LAN candidate rewrite of the network area. Until it exists it leaves every SDP as it is.
export interface LanCandidateRewrite {
  rewrite(sdp: string, context: InteropContext): string;
}

export const noLanCandidateRewrite: LanCandidateRewrite = { rewrite: (sdp) => sdp };

export function sanitizeSignalingSdpForInterop(
  sdp: string,
  context: InteropContext,
  lan: LanCandidateRewrite = noLanCandidateRewrite,
): string {
  if (!sdp) return sdp;
  return lan.rewrite(sdp, context);
}
