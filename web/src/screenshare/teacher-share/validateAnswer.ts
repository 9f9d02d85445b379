// Checks a received answer against the outstanding local offer before it is applied: who may answer (phase,
// lineage, generation, contract session), whether it replies to this offer, whether it brings ICE and DTLS
// parameters, and whether every section the phase needs came back active with a common codec. The first failure
// wins. Pure; any thread.
import type { MlineEntry, NegotiationMetadata } from './negotiationMetadata';
import { isRejected, parseSdp, type SdpSection } from './sdp';

export interface NegotiationSide {
  sdp: string;
  metadata: NegotiationMetadata | null | undefined;
}

export interface ValidateAnswerInput {
  offer: NegotiationSide | null | undefined;
  answer: NegotiationSide;
  // The contract session the answer must name for use cases other than generic and initial-attach.
  expectedContractSessionId?: string | null;
}

export type SectionMatch = 'mid' | 'media-codec' | 'index' | 'omitted';

export interface SectionMapping {
  offerIndex: number;
  answerIndex: number | null;
  media: string;
  matchedBy: SectionMatch;
  active: boolean;
}

export interface ValidateAnswerResult {
  ok: boolean;
  reason: string | null;
  stale: boolean;
  shouldReoffer: boolean;
  details: Record<string, unknown>;
}

const LENIENT_USE_CASES = new Set([undefined, 'generic', 'initial-attach']);

const fail = (reason: string, details: Record<string, unknown> = {}, flags: Partial<ValidateAnswerResult> = {}) => ({
  ok: false,
  reason,
  stale: false,
  shouldReoffer: false,
  details,
  ...flags,
});

function generationOrder(offer: NegotiationMetadata, answer: NegotiationMetadata): ValidateAnswerResult | null {
  if (typeof offer.generation !== 'number' || typeof answer.generation !== 'number') return null;
  const details = { offerGeneration: offer.generation, answerGeneration: answer.generation };
  if (answer.generation < offer.generation) return fail('OLD_GENERATION', details, { stale: true });
  if (answer.generation > offer.generation) return fail('FUTURE_GENERATION', details, { shouldReoffer: true });
  return null;
}

function checkAuthority(input: ValidateAnswerInput): ValidateAnswerResult | null {
  const offer = input.offer?.metadata;
  const answer = input.answer.metadata;
  if (!offer || !answer) return fail('MISSING_METADATA');
  if (offer.phase !== answer.phase) return fail('WRONG_PHASE', { offerPhase: offer.phase, answerPhase: answer.phase });
  if (offer.lineageId !== answer.lineageId) {
    return fail(
      'STALE_LINEAGE',
      { offerLineageId: offer.lineageId, answerLineageId: answer.lineageId },
      { stale: true },
    );
  }
  const generation = generationOrder(offer, answer);
  if (generation) return generation;
  if (!LENIENT_USE_CASES.has(offer.useCase) && answer.contractSessionId !== input.expectedContractSessionId) {
    return fail(
      'STALE_SESSION',
      { expectedContractSessionId: input.expectedContractSessionId, answerContractSessionId: answer.contractSessionId },
      { stale: true },
    );
  }
  return null;
}

function checkReply(input: ValidateAnswerInput): ValidateAnswerResult | null {
  if (!input.offer) return fail('missing-outstanding-offer');
  const offer = input.offer.metadata;
  const answer = input.answer.metadata;
  if (!answer) return fail('missing-answer-metadata');
  if (offer && answer.negotiationId !== offer.negotiationId && answer.inReplyTo !== offer.negotiationId) {
    return fail('NEGOTIATION_ID_MISMATCH', {
      message: 'answer does not reply to the current offer',
      offerNegotiationId: offer.negotiationId,
      answerNegotiationId: answer.negotiationId,
      inReplyTo: answer.inReplyTo,
    });
  }
  return offer ? generationOrder(offer, answer) : null;
}

function checkTransport(sections: SdpSection[], metadata: NegotiationMetadata | null | undefined) {
  const carries = (item: { iceUfrag: string | null; fingerprint: string | null }) =>
    Boolean(item.iceUfrag) && Boolean(item.fingerprint);
  const inSdp = sections.some((section) => !isRejected(section) && carries(section));
  const inMetadata = (metadata?.mlineMap ?? []).some((entry: MlineEntry) => carries(entry));
  if (inSdp || inMetadata) return null;
  return fail('TRANSPORT_MISMATCH', { message: 'answer must include ICE and DTLS transport parameters' });
}

const isActive = (section: SdpSection) => !isRejected(section) && section.direction !== 'inactive';

function codecsCompatible(offer: SdpSection, answer: SdpSection): boolean {
  if (offer.media === 'application' || offer.codecs.length === 0 || answer.codecs.length === 0) return true;
  return offer.codecs.some((codec) => answer.codecs.includes(codec));
}

function matchSections(offer: SdpSection[], answer: SdpSection[]): SectionMapping[] {
  const used = new Set<number>();
  return offer.map((wanted) => {
    let best: { section: SdpSection; score: number } | null = null;
    for (const candidate of answer) {
      if (used.has(candidate.index) || candidate.media !== wanted.media) continue;
      const score =
        (isActive(candidate) ? 30 : 12) +
        (codecsCompatible(wanted, candidate) ? 8 : 0) +
        (candidate.index === wanted.index ? 4 : 0) +
        (wanted.mid !== null && candidate.mid === wanted.mid ? 10 : 0);
      if (!best || score > best.score) best = { section: candidate, score }; // ties keep the lower index
    }
    if (!best)
      return { offerIndex: wanted.index, answerIndex: null, media: wanted.media, matchedBy: 'omitted', active: false };
    const section = best.section;
    used.add(section.index);
    const matchedBy: SectionMatch =
      wanted.mid !== null && section.mid === wanted.mid
        ? 'mid'
        : codecsCompatible(wanted, section)
          ? 'media-codec'
          : 'index';
    return {
      offerIndex: wanted.index,
      answerIndex: section.index,
      media: wanted.media,
      matchedBy,
      active: isActive(section),
    };
  });
}

export function validateAnswer(input: ValidateAnswerInput): ValidateAnswerResult {
  const early = checkAuthority(input) ?? checkReply(input);
  if (early) return early;
  const offerSections = parseSdp(input.offer!.sdp).sections;
  const answerSections = parseSdp(input.answer.sdp).sections;
  const transport = checkTransport(answerSections, input.answer.metadata);
  if (transport) return transport;

  const phase = input.offer!.metadata!.phase;
  const mapping = matchSections(offerSections, answerSections);
  for (const pair of mapping) {
    const mandatory = pair.media === 'application' || (phase === 'REALTIME' && pair.media === 'video');
    if (mandatory && !pair.active) {
      return fail('MLINE_MISMATCH', {
        code: 'MLINE_INACTIVE',
        message: `${pair.media} required for ${phase}`,
        mapping,
      });
    }
    if (pair.active && pair.answerIndex !== null) {
      if (!codecsCompatible(offerSections[pair.offerIndex], answerSections[pair.answerIndex])) {
        return fail('MLINE_MISMATCH', {
          code: 'CODEC_INCOMPATIBLE',
          message: `${pair.media} has no common codec`,
          mapping,
        });
      }
    }
  }
  return { ok: true, reason: null, stale: false, shouldReoffer: false, details: { mapping } };
}
