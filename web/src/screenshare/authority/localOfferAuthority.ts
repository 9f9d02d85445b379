// What the negotiation authority says of a teacher's own offer to a participant: whether the path makes the teacher
// answer only, whether the contract verdict denies a local offer, whether a direct media offer is blocked (the
// student offers on the direct route), and whether the teacher-share tuple resolves. Page thread.
import type { NegotiationContext, OrvelTeacherNegotiationAuthorityFacade } from './negotiationAuthority';

export interface TeacherLocalOfferAuthority {
  answerOnly: boolean;
  verdictDenies: boolean;
  directMediaBlocked: boolean;
  shareTupleResolved: boolean;
}

type Facade = Pick<
  OrvelTeacherNegotiationAuthorityFacade,
  'resolveContractVerdict' | 'getRealtimeOfferContractGuard' | 'getTeacherShareOutboundGate'
>;

export function teacherLocalOfferAuthority(
  facade: Facade,
  participantId: string,
  request: Record<string, unknown>,
): TeacherLocalOfferAuthority {
  const context: NegotiationContext = { participantId, metadata: request as NegotiationContext['metadata'] };
  const verdict = facade.resolveContractVerdict(context);
  const guard = facade.getRealtimeOfferContractGuard(context);
  const share = facade.getTeacherShareOutboundGate(participantId);
  return {
    answerOnly: guard.sessionContract === 'student-uplink-primary' && guard.teacherRole === 'answer-only',
    verdictDenies: verdict.allowedIngress.localOffer !== 'allow',
    directMediaBlocked: guard.route === 'direct' && guard.offerAuthority === 'student',
    shareTupleResolved: share.contractSessionId !== null && share.activeLaneId !== null,
  };
}
