// The binary thumbnail packet a student sends on the surveillance lane, big-endian:
//   [0] version (1) · [1..2] metadata length N · [3..3+N) metadata, a UTF-8 JSON object · [3+N..) image bytes.
// Reading is defensive: the bytes come from a peer.

export const SURVEILLANCE_PACKET_VERSION = 1;
const HEADER_BYTES = 3;
const MAX_METADATA_BYTES = 0xffff;

export interface SurveillancePacket {
  version: number;
  metadata: Record<string, unknown>;
  image: Uint8Array;
}

export function writeSurveillancePacket(metadata: Record<string, unknown>, image: Uint8Array): Uint8Array {
  const meta = new TextEncoder().encode(JSON.stringify(metadata));
  if (meta.length > MAX_METADATA_BYTES) {
    throw new Error(`[SurveillancePacket] 메타데이터 길이 초과: ${meta.length} bytes (최대 ${MAX_METADATA_BYTES})`);
  }
  const packet = new Uint8Array(HEADER_BYTES + meta.length + image.length);
  packet[0] = SURVEILLANCE_PACKET_VERSION;
  packet[1] = meta.length >> 8;
  packet[2] = meta.length & 0xff;
  packet.set(meta, HEADER_BYTES);
  packet.set(image, HEADER_BYTES + meta.length);
  return packet;
}

// Null for anything that is not a whole version-1 packet whose metadata is a JSON object: a peer's metadata of
// "null", "[]" or "7" would otherwise reach handlers that read fields of it.
export function readSurveillancePacket(bytes: Uint8Array): SurveillancePacket | null {
  if (bytes.length < HEADER_BYTES) return null;
  const version = bytes[0];
  if (version !== SURVEILLANCE_PACKET_VERSION) return null;
  const length = (bytes[1] << 8) | bytes[2];
  if (bytes.length < HEADER_BYTES + length) return null;
  let metadata: unknown;
  try {
    metadata = JSON.parse(
      new TextDecoder('utf-8', { fatal: true }).decode(bytes.subarray(HEADER_BYTES, HEADER_BYTES + length)),
    );
  } catch {
    return null;
  }
  if (metadata === null || typeof metadata !== 'object' || Array.isArray(metadata)) return null;
  return { version, metadata: metadata as Record<string, unknown>, image: bytes.subarray(HEADER_BYTES + length) };
}

// The same picture stamped as captured again at `now`: a still screen's resend says that the screen still shows it,
// so the receiver takes it as a newer frame rather than a repeat of the one it holds. The stamp always moves
// forward; bytes that are not a packet come back unchanged.
export function restampSurveillancePacket(bytes: Uint8Array, now: number): Uint8Array {
  const packet = readSurveillancePacket(bytes);
  if (!packet) return bytes;
  const previous = packet.metadata.ts;
  const ts = typeof previous === 'number' && Number.isFinite(previous) ? Math.max(now, previous + 1) : now;
  return writeSurveillancePacket({ ...packet.metadata, ts }, packet.image);
}

export const isSurveillanceThumbnailPacket = (bytes: Uint8Array): boolean =>
  bytes.length > 0 && bytes[0] === SURVEILLANCE_PACKET_VERSION;

// The picture's Base64 text, made once by the one fast encoder of the page.
export { bytesToBase64 as encodeBase64 } from '../../services/fileTransfer/transport/bytes';
