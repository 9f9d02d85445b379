// Shaping of the native engine's offer, golden cases over the committed offer (screenshare/teacher-share/fixtures).
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it, vi } from 'vitest';
import { sanitizeSignalingSdpForInterop } from './interop';
import { shapeTeacherShareNativeOfferSdp } from './offerShaping';

const OFFER = readFileSync(join(__dirname, '../../teacher-share/fixtures/native-broadcast-offer.sdp'), 'utf8');
const lines = (sdp: string) => sdp.split('\r\n');
const videoSection = (sdp: string) => {
  const all = lines(sdp);
  const start = all.findIndex((line) => line.startsWith('m=video '));
  const end = all.findIndex((line, i) => i > start && line.startsWith('m='));
  return all.slice(start, end < 0 ? undefined : end).filter(Boolean);
};
const silent = { info: vi.fn() };

const PAYLOAD_LINES = (pt: string, profile: string, mode = 1) => [
  `a=rtpmap:${pt} H264/90000`,
  `a=rtcp-fb:${pt} nack pli`,
  `a=fmtp:${pt} level-asymmetry-allowed=1;packetization-mode=${mode};profile-level-id=${profile}`,
];
const offerWith = (mline: string, body: string[]) =>
  ['v=0', 'o=- 1 0 IN IP4 0.0.0.0', 's=-', 't=0 0', mline, 'c=IN IP4 0.0.0.0', ...body, ''].join('\r\n');

describe('shapeTeacherShareNativeOfferSdp on the engine offer', () => {
  it('keeps the baseline-first order, moves the direction after the mid and ends in CRLF', () => {
    const shaped = shapeTeacherShareNativeOfferSdp(OFFER, null, silent);
    const original = lines(OFFER);
    // Only the direction line moved: the rest of the offer is byte for byte the same.
    const expected = original.filter((line) => line !== 'a=sendonly');
    expected.splice(expected.indexOf('a=mid:video0') + 1, 0, 'a=sendonly');
    expect(shaped).toBe(expected.join('\r\n'));
    expect(shaped.endsWith('\r\n')).toBe(true);
    expect(shaped).not.toMatch(/[^\r]\n/);
  });

  it('puts the high profile first when the browser encoder runs avc1.640028', () => {
    const section = videoSection(shapeTeacherShareNativeOfferSdp(OFFER, 'avc1.640028', silent));
    expect(section[0]).toBe('m=video 9 UDP/TLS/RTP/SAVPF 98 96 97');
    expect(section.filter((line) => line.startsWith('a=rtpmap:'))).toHaveLength(3);
  });

  it('is idempotent', () => {
    const once = shapeTeacherShareNativeOfferSdp(OFFER, null, silent);
    expect(shapeTeacherShareNativeOfferSdp(once, null, silent)).toBe(once);
  });
});

describe('shapeTeacherShareNativeOfferSdp on variants', () => {
  it.each([
    ['no video section', offerWith('m=application 9 UDP/DTLS/SCTP webrtc-datachannel', ['a=mid:0'])],
    ['an m-line under four fields', offerWith('m=video 9 UDP/TLS/RTP/SAVPF', ['a=mid:0', 'a=recvonly'])],
  ])('leaves %s unchanged', (_case, sdp) => {
    expect(shapeTeacherShareNativeOfferSdp(sdp, null, silent)).toBe(sdp);
  });

  it('leaves an offer without H.264 unchanged and says why', () => {
    const log = { info: vi.fn() };
    const sdp = OFFER.replaceAll('H264/90000', 'VP8/90000');
    expect(shapeTeacherShareNativeOfferSdp(sdp, null, log)).toBe(sdp);
    expect(log.info).toHaveBeenCalledWith(expect.stringContaining('TEACHER_SHARE_NATIVE_OFFER_SHAPE_SKIPPED'), {
      reason: 'no_h264_payload_found',
    });
  });

  it('drops every direction line and says a=sendonly once, after the m-line when there is no mid', () => {
    const sdp = offerWith('m=video 9 UDP/TLS/RTP/SAVPF 96', [
      'a=sendrecv',
      ...PAYLOAD_LINES('96', '42e01f'),
      'a=recvonly',
      'a=inactive',
      'a=sendonly',
    ]);
    const section = videoSection(shapeTeacherShareNativeOfferSdp(sdp, null, silent));
    expect(section.slice(0, 2)).toEqual(['m=video 9 UDP/TLS/RTP/SAVPF 96', 'a=sendonly']);
    expect(section.filter((line) => /^a=(sendrecv|recvonly|inactive|sendonly)$/.test(line))).toEqual(['a=sendonly']);
  });

  it('keeps the primary and the packetization-mode 1 payloads of known profiles only, with their lines', () => {
    const sdp = offerWith('m=video 9 UDP/TLS/RTP/SAVPF 100 101 102 103 104 105', [
      'a=rtpmap:100 VP8/90000',
      'a=rtcp-fb:100 nack',
      ...PAYLOAD_LINES('101', '4d001f'), // unknown profile
      ...PAYLOAD_LINES('102', '42e01f', 0), // single NAL mode
      ...PAYLOAD_LINES('103', '640c28'),
      ...PAYLOAD_LINES('104', '42c01f'),
      'a=rtpmap:105 rtx/90000',
      'a=fmtp:105 apt=104',
      'a=mid:1',
      'a=ssrc:1 cname:x',
    ]);
    const section = videoSection(shapeTeacherShareNativeOfferSdp(sdp, null, silent));
    expect(section).toEqual([
      'm=video 9 UDP/TLS/RTP/SAVPF 104 103',
      'c=IN IP4 0.0.0.0',
      ...PAYLOAD_LINES('103', '640c28'),
      ...PAYLOAD_LINES('104', '42c01f'),
      'a=mid:1',
      'a=sendonly',
      'a=ssrc:1 cname:x',
    ]);
  });

  it('falls back to the first H.264 payload as primary when none has a preferred profile', () => {
    const sdp = offerWith('m=video 9 UDP/TLS/RTP/SAVPF 110 111', [
      ...PAYLOAD_LINES('110', '4d001f'),
      ...PAYLOAD_LINES('111', '42e01f', 0),
      'a=mid:v',
    ]);
    expect(videoSection(shapeTeacherShareNativeOfferSdp(sdp, null, silent))[0]).toBe('m=video 9 UDP/TLS/RTP/SAVPF 110');
  });

  it('shapes only the first video section and leaves the others and the session as they were', () => {
    const audio = ['m=audio 9 UDP/TLS/RTP/SAVPF 111', 'a=rtpmap:111 opus/48000/2', 'a=sendrecv', 'a=mid:a'];
    const second = ['m=video 9 UDP/TLS/RTP/SAVPF 96 97', 'a=recvonly', 'a=mid:v2'];
    const sdp = [
      'v=0',
      's=-',
      ...audio,
      'm=video 9 UDP/TLS/RTP/SAVPF 96 97',
      'a=recvonly',
      ...PAYLOAD_LINES('96', '42e01f'),
      'a=rtpmap:97 VP8/90000',
      'a=mid:v1',
      ...second,
      '',
    ].join('\r\n');
    const shaped = lines(shapeTeacherShareNativeOfferSdp(sdp, null, silent));
    expect(shaped.slice(0, 6)).toEqual(['v=0', 's=-', ...audio]);
    expect(shaped.slice(6, 12)).toEqual([
      'm=video 9 UDP/TLS/RTP/SAVPF 96',
      ...PAYLOAD_LINES('96', '42e01f'),
      'a=mid:v1',
      'a=sendonly',
    ]);
    expect(shaped.slice(11, 15)).toEqual(['a=sendonly', ...second]);
  });
});

describe('sanitizeSignalingSdpForInterop', () => {
  it('hands the SDP and its context to the LAN rewrite and returns what it gives', () => {
    const rewrite = vi.fn((sdp: string) => `${sdp}a=x\r\n`);
    const context = { type: 'offer' as const, direction: 'outbound' as const, participantId: 's1', source: 't' };
    expect(sanitizeSignalingSdpForInterop(OFFER, context, { rewrite })).toBe(`${OFFER}a=x\r\n`);
    expect(rewrite).toHaveBeenCalledWith(OFFER, context);
    expect(sanitizeSignalingSdpForInterop(OFFER, context)).toBe(OFFER);
  });
});
