// The few facts of an SDP text that negotiation needs: per media section its kind, port, mid, direction, ICE
// credentials, DTLS fingerprint, SSRCs, simulcast description, codecs and whether it carries candidates. Session-level
// ICE and fingerprint lines count for every section that has none of its own. Pure; any thread.

export type Direction = 'sendrecv' | 'recvonly' | 'sendonly' | 'inactive';

export interface SdpSection {
  index: number;
  media: string; // "video", "audio", "application", ...
  port: number;
  mid: string | null;
  direction: Direction;
  iceUfrag: string | null; // the section's own, else the session's
  icePwd: string | null;
  fingerprint: string | null;
  ssrcs: string[];
  simulcast: string | null;
  codecs: string[]; // upper-case encoding names from rtpmap lines, in order
  hasCandidates: boolean;
}

export interface ParsedSdp {
  sections: SdpSection[];
}

const DIRECTIONS = new Set(['sendrecv', 'recvonly', 'sendonly', 'inactive']);

export function sdpLines(sdp: string): string[] {
  return sdp
    .split(/\r\n|\r|\n/)
    .map((line) => line.trim())
    .filter((line) => line.length > 0);
}

export function parseSdp(sdp: string): ParsedSdp {
  const session = {
    iceUfrag: null as string | null,
    icePwd: null as string | null,
    fingerprint: null as string | null,
  };
  type Building = SdpSection & { ownDirection: string | null };
  const sections: Building[] = [];
  let current: Building | null = null;
  for (const line of sdpLines(sdp)) {
    if (line.startsWith('m=')) {
      const [media = '', port = '0'] = line.slice(2).split(/\s+/);
      current = {
        index: sections.length,
        media,
        port: Number.parseInt(port, 10) || 0,
        mid: null,
        direction: 'sendrecv',
        ownDirection: null,
        iceUfrag: null,
        icePwd: null,
        fingerprint: null,
        ssrcs: [],
        simulcast: null,
        codecs: [],
        hasCandidates: false,
      };
      sections.push(current);
      continue;
    }
    if (!line.startsWith('a=')) continue;
    const attribute = line.slice(2);
    const colon = attribute.indexOf(':');
    const name = colon < 0 ? attribute : attribute.slice(0, colon);
    const value = colon < 0 ? '' : attribute.slice(colon + 1).trim();
    const target = current ?? session;
    switch (name) {
      case 'ice-ufrag':
        target.iceUfrag = value;
        break;
      case 'ice-pwd':
        target.icePwd = value;
        break;
      case 'fingerprint':
        target.fingerprint = value;
        break;
    }
    if (!current) continue;
    if (DIRECTIONS.has(name)) current.ownDirection = name;
    else if (name === 'mid') current.mid = value;
    else if (name === 'ssrc') current.ssrcs.push(value.split(/\s+/)[0]);
    else if (name === 'simulcast') current.simulcast = value;
    else if (name === 'candidate') current.hasCandidates = true;
    else if (name === 'rtpmap') {
      const encoding = value.split(/\s+/)[1]?.split('/')[0];
      if (encoding) current.codecs.push(encoding.toUpperCase());
    }
  }
  return {
    sections: sections.map(({ ownDirection, ...section }) => ({
      ...section,
      direction: (ownDirection as Direction | null) ?? 'sendrecv',
      iceUfrag: section.iceUfrag ?? session.iceUfrag,
      icePwd: section.icePwd ?? session.icePwd,
      fingerprint: section.fingerprint ?? session.fingerprint,
    })),
  };
}

// A rejected section has port 0.
export const isRejected = (section: SdpSection): boolean => section.port === 0;
