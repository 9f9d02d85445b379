// Negotiation utilities over a real native broadcast offer and the answer Debian's Chromium gave to it (fixtures/).
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import {
  buildMlineMap,
  buildNegotiationMetadata,
  readNegotiationMetadata,
  sdpHash,
  type NegotiationMetadata,
} from './negotiationMetadata';
import { assertTeacherAuthoritativeTuple, routeCandidate } from './negotiationRules';
import { redactSignalingMessage, SignalingOfferSendError, summarizeSignalingFailure } from './signalingErrors';
import { validateAnswer } from './validateAnswer';

const fixture = (name: string) => readFileSync(join(__dirname, 'fixtures', name), 'utf8');
const OFFER = fixture('native-broadcast-offer.sdp');
const ANSWER = fixture('chromium-answer.sdp');
const nodeSha1 = (text: string) => createHash('sha1').update(text).digest('hex');

const deps = { sha1Hex: async (t: string) => nodeSha1(t), randomId: () => 'fresh-id', now: () => Date.UTC(2026, 2, 2) };

async function negotiation(
  offerChanges: Partial<NegotiationMetadata> = {},
  answerChanges: Partial<NegotiationMetadata> = {},
  answerSdp = ANSWER,
) {
  const offerMetadata = await buildNegotiationMetadata(
    { sdp: OFFER, negotiationId: 'n1', lineageId: 'l1', generation: 4, ...offerChanges },
    deps,
  );
  const answerMetadata = await buildNegotiationMetadata(
    { sdp: answerSdp, negotiationId: 'a1', inReplyTo: 'n1', lineageId: 'l1', generation: 4, ...answerChanges },
    deps,
  );
  return { offer: { sdp: OFFER, metadata: offerMetadata }, answer: { sdp: answerSdp, metadata: answerMetadata } };
}

const withoutTransport = (sdp: string) =>
  sdp
    .split('\r\n')
    .filter((l) => !/^a=(ice-ufrag|ice-pwd|fingerprint)/.test(l))
    .join('\r\n');

describe('answer validation', () => {
  it("accepts Chromium's answer to the native offer, matched by mid", async () => {
    const result = validateAnswer(await negotiation());
    expect(result).toMatchObject({ ok: true, reason: null });
    expect(result.details.mapping).toEqual([
      { offerIndex: 0, answerIndex: 0, media: 'video', matchedBy: 'mid', active: true },
    ]);
  });

  it.each([
    [
      'an answer one generation ahead',
      {},
      { generation: 5 },
      ANSWER,
      { reason: 'FUTURE_GENERATION', shouldReoffer: true, stale: false },
    ],
    [
      'an answer one generation behind',
      {},
      { generation: 3 },
      ANSWER,
      { reason: 'OLD_GENERATION', stale: true, shouldReoffer: false },
    ],
    ['another lineage', {}, { lineageId: 'l0' }, ANSWER, { reason: 'STALE_LINEAGE', stale: true }],
    ['another phase', {}, { phase: 'SURVEILLANCE' }, ANSWER, { reason: 'WRONG_PHASE' }],
    ['another negotiation id', {}, { inReplyTo: 'n0' }, ANSWER, { reason: 'NEGOTIATION_ID_MISMATCH' }],
    [
      'a stale contract session on reattach',
      { useCase: 'reattach' },
      { contractSessionId: 'teacher-share:teacher-1:old' },
      ANSWER,
      { reason: 'STALE_SESSION', stale: true },
    ],
    ['no ICE or DTLS parameters', {}, {}, withoutTransport(ANSWER), { reason: 'TRANSPORT_MISMATCH' }],
    [
      'a realtime offer answered with inactive video',
      {},
      {},
      ANSWER.replace('a=recvonly', 'a=inactive'),
      { reason: 'MLINE_MISMATCH' },
    ],
    [
      'no common codec',
      {},
      {},
      ANSWER.replace('a=rtpmap:96 H264/90000', 'a=rtpmap:96 VP8/90000'),
      { reason: 'MLINE_MISMATCH' },
    ],
  ])('rejects %s', async (_name, offerChanges, answerChanges, answerSdp, expected) => {
    const result = validateAnswer(
      await negotiation(
        offerChanges as Partial<NegotiationMetadata>,
        answerChanges as Partial<NegotiationMetadata>,
        answerSdp,
      ),
    );
    expect(result).toMatchObject({ ok: false, ...expected });
  });

  it('names what an m-line mismatch is about', async () => {
    const inactive = validateAnswer(await negotiation({}, {}, ANSWER.replace('a=recvonly', 'a=inactive')));
    expect(inactive.details).toMatchObject({ code: 'MLINE_INACTIVE', message: 'video required for REALTIME' });
    const codec = validateAnswer(
      await negotiation({}, {}, ANSWER.replace('a=rtpmap:96 H264/90000', 'a=rtpmap:96 VP8/90000')),
    );
    expect(codec.details).toMatchObject({ code: 'CODEC_INCOMPATIBLE' });
  });

  it('a realtime offer answered with its video rejected fails on the section, the metadata carrying transport', async () => {
    const rejected = ANSWER.replace('m=video 9 ', 'm=video 0 ');
    const input = await negotiation({}, {}, ANSWER);
    const result = validateAnswer({ offer: input.offer, answer: { sdp: rejected, metadata: input.answer.metadata } });
    expect(result).toMatchObject({ ok: false, reason: 'MLINE_MISMATCH' });
  });

  it('without metadata or an outstanding offer nothing is accepted', async () => {
    const { offer, answer } = await negotiation();
    expect(validateAnswer({ offer, answer: { sdp: ANSWER, metadata: null } }).reason).toBe('MISSING_METADATA');
    expect(validateAnswer({ offer: null, answer }).reason).toBe('MISSING_METADATA');
  });
});

describe('digests', () => {
  it('hashes the SDP the same across CRLF, LF and blank lines', async () => {
    const crlf = await sdpHash(OFFER, deps.sha1Hex);
    const lf = await sdpHash(OFFER.replace(/\r\n/g, '\n'));
    const blanks = await sdpHash(OFFER.replace(/\r\n/g, '\n\n  \n'));
    expect(lf).toBe(crlf);
    expect(blanks).toBe(crlf);
    expect(crlf).toMatch(/^[0-9a-f]{40}$/);
  });

  it('names an m-line by the SHA-1 of media, mid, index, SSRCs and simulcast (WebCrypto equals node:crypto)', async () => {
    const [video] = await buildMlineMap(OFFER);
    expect(video).toMatchObject({
      media: 'video',
      mid: 'video0',
      direction: 'sendonly',
      sdpIndex: 0,
      iceUfrag: 'sjj16YPbVVg/UMsKWvCCPSOZ+lcRuazY',
    });
    expect(video.mlineId).toBe(nodeSha1('video|video0|0||'));

    const simulcast =
      'v=0\r\nm=video 9 UDP 96\r\na=mid:1\r\na=ssrc:22 cname:x\r\na=ssrc:11 cname:x\r\na=ssrc:22 msid:y\r\na=simulcast:send h;l recv b;a\r\nm=audio 9 UDP 0\r\na=inactive\r\n';
    const map = await buildMlineMap(simulcast);
    expect(map).toHaveLength(1); // the empty inactive audio section is left out
    expect(map[0].mlineId).toBe(nodeSha1('video|1|0|11,22|recv:a,b;send:h,l'));
  });

  it('fills the metadata: phase from the SDP, lineage from the negotiation id, signature from the map', async () => {
    const metadata = await buildNegotiationMetadata({ sdp: OFFER }, deps);
    expect(metadata).toMatchObject({
      version: '1.0',
      negotiationId: 'fresh-id',
      lineageId: 'fresh-id',
      phase: 'REALTIME',
      timestamp: '2026-03-02T00:00:00.000Z',
      mlineIndex: 0,
    });
    expect(metadata.mlineSignature).toBe(`video:${metadata.mlineMap![0].mlineId}`);
    const dataOnly = await buildNegotiationMetadata(
      { sdp: 'v=0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:0\r\n' },
      deps,
    );
    expect(dataOnly.phase).toBe('SURVEILLANCE');
  });
});

describe('reading metadata from a message', () => {
  it('finds it two levels down, and rebuilds a legacy lane record', () => {
    const metadata = { negotiationId: 'n9', lineageId: 'l9', phase: 'REALTIME', version: '1.0' };
    expect(readNegotiationMetadata({ data: { payload: { negotiationMetadata: metadata } } })).toEqual(metadata);
    expect(readNegotiationMetadata({ body: { metadata } })).toEqual(metadata);
    expect(
      readNegotiationMetadata({ data: { plane: 'datachannel', lane: 'status', generation: 2, laneSessionId: 'ls1' } }),
    ).toMatchObject({
      version: 'legacy',
      phase: 'SURVEILLANCE',
      lane: 'status',
      generation: 2,
    });
    expect(
      readNegotiationMetadata({
        data: { plane: 'datachannel', lane: 'status', generation: '2', laneSessionId: 'ls1' },
      }),
    ).toBeNull();
  });
});

describe('failure texts', () => {
  it.each([
    ['token=abc123; next', 'token=[REDACTED]; next'],
    ['access_token = abc,def', 'access_token = [REDACTED],def'],
    ['password:hunter2 ok', 'password:[REDACTED] ok'],
    ['Authorization: Bearer eyJhbGciOi.x.y failed', 'Authorization: [REDACTED] failed'],
    ['authorization=Basic dXNlcjpwYXNz', 'authorization=[REDACTED]'],
    ['authorization: opaque-value rest', 'authorization: [REDACTED] rest'],
    ['rejected bearer eyJhbGciOi.x.y by proxy', 'rejected bearer [REDACTED] by proxy'],
    ['Bearer: eyJ', 'Bearer: [REDACTED]'],
    ['sdp=v=0 candidate:1', 'sdp=[REDACTED] candidate:[REDACTED]'],
    ['cookie=a;secret=b', 'cookie=[REDACTED];secret=[REDACTED]'],
    ['plain failure', 'plain failure'],
  ])('%s → %s', (text, logged) => {
    expect(redactSignalingMessage(text)).toBe(logged);
  });

  it('cuts long messages and summarises failures', () => {
    expect(redactSignalingMessage('x'.repeat(300))).toHaveLength(240);
    expect(summarizeSignalingFailure(new SignalingOfferSendError())).toEqual({
      code: 'ORVEL_SIGNALING_OFFER_SEND_FAILED',
      status: 'transport-failed',
      name: 'SignalingOfferSendError',
      message: 'Signaling offer transport send failed',
    });
    expect(summarizeSignalingFailure(new TypeError('token=abc'))).toEqual({
      code: 'ORVEL_SIGNALING_FAILURE',
      status: 'unknown',
      name: 'TypeError',
      message: 'token=[REDACTED]',
    });
    expect(summarizeSignalingFailure('oops')).toEqual({
      code: 'ORVEL_SIGNALING_FAILURE',
      status: 'unknown',
      name: 'NonErrorFailure',
      message: 'Unknown signaling failure',
    });
  });
});

describe('negotiation rules', () => {
  it('demands the full tuple of a teacher-authoritative negotiation', () => {
    expect(() =>
      assertTeacherAuthoritativeTuple({
        useCase: 'reattach',
        currentBaseline: null,
        targetBaseline: 'video',
        contractSessionId: 'c',
        lineageId: 'l',
        generation: 1,
        baselineAuthorityKey: 'k',
        activeLaneId: 'a',
        expectedPhase: 'REALTIME',
        authorityOwnerId: 'teacher-1',
      }),
    ).not.toThrow();
    expect(() =>
      assertTeacherAuthoritativeTuple({ useCase: 'generic', targetBaseline: 'video', lineageId: 'l', generation: 1 }),
    ).toThrow(
      '[NegotiationUtils] teacher-authoritative negotiation requires full canonical tuple (useCase, currentBaseline, contractSessionId, baselineAuthorityKey, activeLaneId, expectedPhase, authorityOwnerId)',
    );
  });

  it("routes a remote candidate by its user fragment and the metadata's section", async () => {
    const metadata = await buildNegotiationMetadata({ sdp: OFFER }, deps);
    expect(
      routeCandidate({ candidate: 'candidate:1 1 udp 1 127.0.0.1 5 typ host ufrag abc', sdpMid: '9' }, metadata),
    ).toEqual({ ufrag: 'abc', mid: 'video0', sdpMLineIndex: 0 });
    expect(
      routeCandidate({ candidate: 'candidate:1', usernameFragment: 'u1', sdpMid: '2', sdpMLineIndex: 2 }, null),
    ).toEqual({ ufrag: 'u1', mid: '2', sdpMLineIndex: 2 });
  });
});
