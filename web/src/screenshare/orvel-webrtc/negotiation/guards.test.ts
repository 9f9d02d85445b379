import { describe, expect, it } from 'vitest';
import { decidePhaseGuard, localOfferSuppression, type LocalOfferAuthority, type ReceiveIngress } from './guards';

const ingress: ReceiveIngress = {
  expectedPhase: 'SURVEILLANCE',
  contractSessionId: 'cs-2',
  lineageId: 'lin-2',
  generation: 4,
  retiredRealtimeSessionId: 'cs-rt-1',
};
const current = { contractSessionId: 'cs-2', lineageId: 'lin-2', generation: 4 };

describe("the phase guard of a student's thumbnail offer", () => {
  it.each([
    ['the ingress own session, lineage and generation', {}, {}, true, null],
    ['no realtime receive connection', { realtimeReceiveExists: false, metadata: {} }, {}, true, null],
    ['a realtime offer', { phase: 'REALTIME', metadata: {} }, {}, true, null],
    ['no committed ingress', { ingress: null }, {}, true, null],
    ['an ingress that expects realtime', {}, { expectedPhase: 'REALTIME' }, false, 'WRONG_PHASE'],
    [
      'the retired realtime session',
      { metadata: { ...current, contractSessionId: 'cs-rt-1' } },
      {},
      false,
      'STALE_SESSION',
    ],
    ['another session', { metadata: { ...current, contractSessionId: 'cs-9' } }, {}, false, 'AUTHORITY_MISMATCH'],
    ['an older generation', { metadata: { ...current, generation: 3 } }, {}, false, 'STALE_SESSION'],
    ['a newer generation', { metadata: { ...current, generation: 5 } }, {}, false, 'AUTHORITY_MISMATCH'],
    ['another lineage', { metadata: { ...current, lineageId: 'lin-1' } }, {}, false, 'AUTHORITY_MISMATCH'],
  ])('%s', (_name, input, ingressChange, admit, reason) => {
    const verdict = decidePhaseGuard({
      phase: 'SURVEILLANCE',
      realtimeReceiveExists: true,
      metadata: current,
      ...input,
      ingress: 'ingress' in input ? (input.ingress as null) : { ...ingress, ...ingressChange },
    } as Parameters<typeof decidePhaseGuard>[0]);
    expect(verdict.admit).toBe(admit);
    if (!verdict.admit) expect(verdict.reason).toBe(reason);
  });
});

describe("the teacher's own offer", () => {
  const allowed: LocalOfferAuthority = {
    answerOnly: false,
    verdictDenies: false,
    directMediaBlocked: false,
    shareTupleResolved: true,
  };
  const share = { contract: 'teacher-broadcast-primary', activeLaneId: 'teacher-share-lane:teacher-1:s9' };
  it.each([
    ['a plain offer', {}, {}, true, null],
    ['an answer-only authority', {}, { answerOnly: true }, true, 'answer-only'],
    [
      'an answer-only request',
      { contract: 'student-uplink-primary', teacherRole: 'answer-only' },
      {},
      true,
      'answer-only',
    ],
    ['a denying contract verdict', {}, { verdictDenies: true }, true, 'contract-verdict-denies-local-offer'],
    ['a blocked direct media offer', {}, { directMediaBlocked: true }, true, 'direct-media-offer-blocked'],
    ['a blocked direct media path, data-only offer', {}, { directMediaBlocked: true }, false, null],
    ['a share offer on the share lane', share, {}, true, null],
    ['a share offer on another lane', { ...share, activeLaneId: 'lane-7' }, {}, true, 'active-lane-not-teacher-share'],
    ['a share offer without its tuple', share, { shareTupleResolved: false }, true, 'teacher-share-tuple-unresolved'],
  ])('%s', (_name, request, authority, media, reason) => {
    expect(localOfferSuppression(request, { ...allowed, ...authority }, media)).toBe(reason);
  });
});
