// Shaping of the offer the native broadcast engine produces for a student, before it is sent: the first video
// section keeps only the H.264 payloads a browser decodes well (primary first), loses its direction attributes and
// says "a=sendonly" once. Pure; page thread.

export const SHAPE_TAG = '[OrvelWebRTCService]';

const HIGH_PROFILE_CODEC = 'avc1.640028';
const HIGH_FIRST = ['640028', '640c28', '42e028', '42e01f', '42c01f'];
const BASELINE_FIRST = ['42e01f', '42c01f', '42e028', '640028', '640c28'];
const DIRECTION_LINES = new Set(['a=sendrecv', 'a=recvonly', 'a=inactive', 'a=sendonly']);

export interface ShapeLog {
  info(message: string, detail?: unknown): void;
}

// `encoderCodec` is the codec string of the browser's frame encoder, when one runs.
export function shapeTeacherShareNativeOfferSdp(
  sdp: string,
  encoderCodec: string | null = null,
  log: ShapeLog = console,
): string {
  if (!/^m=video /m.test(sdp)) return sdp;
  const lines = sdp.split('\r\n');
  if (lines.length > 0 && lines[lines.length - 1] === '') lines.pop();

  // Session lines, then sections each starting at an m-line.
  const sections: string[][] = [];
  const session: string[] = [];
  for (const line of lines) {
    if (line.startsWith('m=')) sections.push([line]);
    else if (sections.length > 0) sections[sections.length - 1].push(line);
    else session.push(line);
  }
  const videoIndex = sections.findIndex((section) => section[0].startsWith('m=video '));
  if (videoIndex < 0) return sdp;
  const section = sections[videoIndex];
  const fields = section[0].split(' ');
  if (fields.length < 4) return sdp;
  const payloads = fields.slice(3);

  const encodingOf = new Map<string, string>();
  const paramsOf = new Map<string, string>();
  for (const line of section) {
    const rtpmap = /^a=rtpmap:(\S+) ([^/\s]+)/.exec(line);
    if (rtpmap) encodingOf.set(rtpmap[1], rtpmap[2].toUpperCase());
    const fmtp = /^a=fmtp:(\S+) (.*)$/.exec(line);
    if (fmtp) paramsOf.set(fmtp[1], fmtp[2].toLowerCase());
  }
  const h264 = payloads.filter((pt) => encodingOf.get(pt) === 'H264');
  if (h264.length === 0) {
    log.info(`${SHAPE_TAG} TEACHER_SHARE_NATIVE_OFFER_SHAPE_SKIPPED`, { reason: 'no_h264_payload_found' });
    return sdp;
  }

  const profiles = encoderCodec === HIGH_PROFILE_CODEC ? HIGH_FIRST : BASELINE_FIRST;
  const fits = (pt: string, profile: string) => {
    const params = paramsOf.get(pt) ?? '';
    return params.includes('packetization-mode=1') && params.includes(`profile-level-id=${profile}`);
  };
  let primary = h264[0];
  for (const profile of profiles) {
    const match = h264.find((pt) => fits(pt, profile));
    if (match) {
      primary = match;
      break;
    }
  }
  const kept = [primary];
  for (const pt of h264) {
    if (!kept.includes(pt) && profiles.some((profile) => fits(pt, profile))) kept.push(pt);
  }

  const keptSet = new Set(kept);
  const body = section.slice(1).filter((line) => {
    if (DIRECTION_LINES.has(line)) return false;
    const payloadLine = /^a=(rtpmap|fmtp|rtcp-fb):(\S+)/.exec(line);
    return !payloadLine || keptSet.has(payloadLine[2]);
  });
  const midAt = body.findIndex((line) => line.startsWith('a=mid:'));
  body.splice(midAt < 0 ? 0 : midAt + 1, 0, 'a=sendonly');
  sections[videoIndex] = [[...fields.slice(0, 3), ...kept].join(' '), ...body];

  return [...session, ...sections.flat()].join('\r\n') + '\r\n';
}
