import { describe, expect, it } from 'vitest';
import {
  encodeBase64,
  isSurveillanceThumbnailPacket,
  readSurveillancePacket,
  restampSurveillancePacket,
  writeSurveillancePacket,
} from './surveillancePacket';

const header = (version: number, length: number) => [version, length >> 8, length & 0xff];
const utf8 = (text: string) => [...new TextEncoder().encode(text)];
const image10 = Array.from({ length: 10 }, (_, i) => 200 + i);

describe('surveillance thumbnail packet', () => {
  it('writes version, big-endian metadata length, metadata and image', () => {
    const packet = writeSurveillancePacket({}, Uint8Array.from(image10));
    expect([...packet]).toEqual([...header(1, 2), ...utf8('{}'), ...image10]);
    const read = readSurveillancePacket(packet);
    expect(read).toEqual({ version: 1, metadata: {}, image: Uint8Array.from(image10) });
  });

  it('round-trips metadata past 255 bytes and non-ASCII text', () => {
    const metadata = { seq: 7, note: '학생'.repeat(100), nested: { a: [1, 2] } };
    const packet = writeSurveillancePacket(metadata, new Uint8Array([1, 2, 3]));
    expect((packet[1] << 8) | packet[2]).toBe(new TextEncoder().encode(JSON.stringify(metadata)).length);
    expect(readSurveillancePacket(packet)).toEqual({ version: 1, metadata, image: new Uint8Array([1, 2, 3]) });
  });

  // [case, bytes]: each reads as null
  const unreadable: [string, number[]][] = [
    ['a 2-byte buffer', [1, 0]],
    ['version 2', [...header(2, 2), ...utf8('{}')]],
    ['a metadata length beyond the buffer', [...header(1, 40), ...utf8('{}')]],
    ['invalid JSON', [...header(1, 3), ...utf8('{a}')]],
    ['metadata that is not UTF-8', [...header(1, 2), 0xc3, 0x28]],
    ['"null" metadata', [...header(1, 4), ...utf8('null')]],
    ['"[]" metadata', [...header(1, 2), ...utf8('[]')]],
    ['"7" metadata', [...header(1, 1), ...utf8('7')]],
  ];
  it.each(unreadable)('reads %s as null', (_case, bytes) => {
    expect(readSurveillancePacket(Uint8Array.from(bytes))).toBeNull();
  });

  it('refuses metadata longer than 65535 bytes with its text, and takes exactly 65535', () => {
    // {"m":"…"} is 8 bytes around the text.
    expect(() => writeSurveillancePacket({ m: 'x'.repeat(65_536 - 8) }, new Uint8Array())).toThrow(
      '[SurveillancePacket] 메타데이터 길이 초과: 65536 bytes (최대 65535)',
    );
    const packet = writeSurveillancePacket({ m: 'x'.repeat(65_535 - 8) }, new Uint8Array([9]));
    expect([packet[1], packet[2]]).toEqual([0xff, 0xff]);
    expect(readSurveillancePacket(packet)?.image).toEqual(new Uint8Array([9]));
  });

  // [case, earlier ts, now, restamped ts]
  it.each([
    ['a stamp from before', 1_000, 5_000, 5_000],
    ['a stamp from the same millisecond', 5_000, 5_000, 5_001],
    ['a stamp ahead of this clock', 9_000, 5_000, 9_001],
    ['no stamp', undefined, 5_000, 5_000],
  ])('restamps a packet with %s forward, keeping the rest', (_case, ts, now, expected) => {
    const metadata = { cid: 'student-1', un: '학생', w: 854, h: 480, fmt: 'jpeg', ...(ts === undefined ? {} : { ts }) };
    const restamped = readSurveillancePacket(
      restampSurveillancePacket(writeSurveillancePacket(metadata, Uint8Array.from(image10)), now),
    );
    expect(restamped).toEqual({ version: 1, metadata: { ...metadata, ts: expected }, image: Uint8Array.from(image10) });
  });

  it('leaves bytes that are not a packet as they are', () => {
    const bytes = Uint8Array.from([...header(2, 2), ...utf8('{}')]);
    expect(restampSurveillancePacket(bytes, 5_000)).toBe(bytes);
  });

  it.each([
    [[1, 0, 0], true],
    [[2, 0, 0], false],
    [[], false],
  ])('first byte test of %j is %s', (bytes, expected) => {
    expect(isSurveillanceThumbnailPacket(Uint8Array.from(bytes))).toBe(expected);
  });
});

describe('Base64', () => {
  const bytesOf = (length: number) => Uint8Array.from({ length }, (_, i) => (i * 131 + 7) & 0xff);
  it.each([0, 1, 2, 3, 4, 16_383, 16_384, 50_000])('encodes %d bytes as Node does', (length) => {
    const bytes = bytesOf(length);
    expect(encodeBase64(bytes)).toBe(Buffer.from(bytes).toString('base64'));
  });
});
