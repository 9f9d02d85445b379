// The one slot through which the signalling client reports service errors that mean this client is no longer a
// member of its room; the room service fills it the first time it is in a room. Single page thread.

export type MembershipRecoveryAnswer =
  'no-handler-registered' | 'not-membership-error' | 'allowed' | 'coalesced' | 'exhausted';
export type MembershipRecoveryHandler = (errorText: string) => MembershipRecoveryAnswer;

const MEMBERSHIP_LOSS_TEXTS = ['방에 참여하지 않은 상태', 'not joined to the room', 'not in the room'];

let handler: MembershipRecoveryHandler | null = null;

function isMembershipLossError(errorText: string): boolean {
  return MEMBERSHIP_LOSS_TEXTS.some((text) => errorText.includes(text));
}

export function registerMembershipRecoveryHandler(next: MembershipRecoveryHandler | null): void {
  handler = next;
}

/** Called by the signalling client with a service error text. */
export function reportSignalingServiceError(errorText: string): MembershipRecoveryAnswer {
  if (!isMembershipLossError(errorText)) return 'not-membership-error';
  return handler ? handler(errorText) : 'no-handler-registered';
}
