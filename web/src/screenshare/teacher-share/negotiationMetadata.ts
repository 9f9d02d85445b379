// The negotiation metadata attached to every offer and answer: identity (negotiation, lineage, generation), the
// phase, the share's contract fields, and the m-line map with its SHA-1 digests, which let the two ends agree on
// which media section is which. Digests go through WebCrypto, so building is asynchronous. Page thread.
import { parseSdp, sdpLines, type Direction } from './sdp';

export const METADATA_VERSION = '1.0';
export const LEGACY_METADATA_VERSION = 'legacy';

export type NegotiationPhase = 'REALTIME' | 'SURVEILLANCE';

export interface MlineEntry {
  mlineId: string;
  mid: string | null;
  media: string;
  direction: Direction;
  iceUfrag: string | null;
  icePwd: string | null;
  sdpIndex: number;
  fingerprint: string | null;
}

export interface NegotiationMetadata {
  version: string;
  negotiationId: string;
  phase: NegotiationPhase;
  lineageId: string;
  generation?: number;
  offerVersion?: number;
  inReplyTo?: string;
  intent?: string;
  peerRole?: string;
  contract?: string;
  contractSessionId?: string;
  teacherShareSessionId?: string;
  presentationSessionId?: string;
  mlineMap?: MlineEntry[];
  mlineOrder?: string[];
  mlineSignature?: string;
  sdpHash?: string;
  timestamp?: string;
  producerId?: string;
  mlineId?: string;
  mlineIndex?: number;
  restoreAttemptId?: string;
  baselineAuthorityKey?: string;
  activeLaneId?: string;
  authorityOwnerId?: string;
  useCase?: string;
  currentBaseline?: string | null;
  targetBaseline?: string;
  expectedPhase?: string;
  epoch?: number;
  plane?: string;
  lane?: string;
  engine?: string;
  dcProtocolVersion?: number | string;
  supportedDcEngines?: string[];
  supportedLanes?: string[];
  laneSessionId?: string;
}

export type MetadataInput = Partial<NegotiationMetadata> & { sdp?: string | null };

export interface MetadataDeps {
  sha1Hex(text: string): Promise<string>;
  randomId(): string;
  now(): number;
}

export async function webCryptoSha1Hex(text: string): Promise<string> {
  const subtle = globalThis.crypto?.subtle;
  if (!subtle) throw new Error('WebCrypto is not available');
  const digest = await subtle.digest('SHA-1', new TextEncoder().encode(text));
  return [...new Uint8Array(digest)].map((byte) => byte.toString(16).padStart(2, '0')).join('');
}

export const defaultMetadataDeps: MetadataDeps = {
  sha1Hex: webCryptoSha1Hex,
  randomId: () => globalThis.crypto.randomUUID(),
  now: () => Date.now(),
};

// "send a;b recv c" -> "recv:c;send:a,b": each direction with its rids sorted, the parts sorted. Alternatives
// ("a,b") and paused markers ("~a") are kept as written inside a rid entry.
export function normaliseSimulcast(simulcast: string | null): string {
  if (!simulcast) return '';
  const words = simulcast.trim().split(/\s+/);
  const parts: string[] = [];
  for (let i = 0; i + 1 < words.length; i += 2) {
    const rids = words[i + 1].split(';').filter(Boolean).sort();
    parts.push(`${words[i]}:${rids.join(',')}`);
  }
  return parts.sort().join(';');
}

export function mlineIdSource(
  media: string,
  mid: string | null,
  index: number,
  ssrcs: string[],
  simulcast: string | null,
) {
  const uniqueSsrcs = [...new Set(ssrcs)].sort();
  return [media, mid ?? '', String(index), uniqueSsrcs.join(','), normaliseSimulcast(simulcast)].join('|');
}

// Non-empty trimmed lines joined by "\n": CRLF, LF and blank lines make no difference.
export async function sdpHash(sdp: string, sha1Hex = defaultMetadataDeps.sha1Hex): Promise<string> {
  return sha1Hex(sdpLines(sdp).join('\n'));
}

export async function buildMlineMap(sdp: string, sha1Hex = defaultMetadataDeps.sha1Hex): Promise<MlineEntry[]> {
  const entries: MlineEntry[] = [];
  for (const section of parseSdp(sdp).sections) {
    // An inactive section with no SSRC and no candidate carries nothing worth naming.
    if (section.direction === 'inactive' && section.ssrcs.length === 0 && !section.hasCandidates) continue;
    entries.push({
      mlineId: await sha1Hex(
        mlineIdSource(section.media, section.mid, section.index, section.ssrcs, section.simulcast),
      ),
      mid: section.mid,
      media: section.media,
      direction: section.direction,
      iceUfrag: section.iceUfrag,
      icePwd: section.icePwd,
      sdpIndex: section.index,
      fingerprint: section.fingerprint,
    });
  }
  return entries;
}

export function phaseOfSdp(sdp: string | null | undefined): NegotiationPhase {
  if (!sdp) return 'SURVEILLANCE';
  const media = parseSdp(sdp).sections.map((section) => section.media);
  return media.includes('audio') || media.includes('video') ? 'REALTIME' : 'SURVEILLANCE';
}

// Builds the metadata for an offer or answer. Given fields are kept; a missing negotiation id is fresh and a missing
// lineage takes the negotiation id.
export async function buildNegotiationMetadata(
  input: MetadataInput,
  deps: MetadataDeps = defaultMetadataDeps,
): Promise<NegotiationMetadata> {
  const { sdp, ...given } = input;
  const negotiationId = given.negotiationId || deps.randomId();
  const metadata: NegotiationMetadata = {
    ...given,
    version: given.version ?? METADATA_VERSION,
    negotiationId,
    lineageId: given.lineageId || negotiationId,
    phase: given.phase ?? phaseOfSdp(sdp),
    timestamp: given.timestamp ?? new Date(deps.now()).toISOString(),
  };
  if (sdp) {
    const map = await buildMlineMap(sdp, deps.sha1Hex);
    metadata.mlineMap = map;
    metadata.mlineOrder = map.map((entry) => entry.mlineId);
    metadata.mlineSignature = map.map((entry) => `${entry.media}:${entry.mlineId}`).join('|');
    metadata.sdpHash = await sdpHash(sdp, deps.sha1Hex);
    if (metadata.mlineId === undefined && map[0]) metadata.mlineId = map[0].mlineId;
    if (metadata.mlineIndex === undefined && map[0]) metadata.mlineIndex = map[0].sdpIndex;
  }
  return metadata;
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

function metadataIn(candidate: Record<string, unknown>): NegotiationMetadata | null {
  for (const holder of [candidate.negotiationMetadata, candidate.metadata, candidate]) {
    if (isRecord(holder) && typeof holder.negotiationId === 'string' && holder.negotiationId) {
      return holder as unknown as NegotiationMetadata;
    }
  }
  return null;
}

// A data-channel lane record that carries its lane fields flat but no negotiation id.
function legacyLaneMetadata(candidate: Record<string, unknown>): NegotiationMetadata | null {
  if (candidate.plane !== 'datachannel' || typeof candidate.lane !== 'string') return null;
  if (typeof candidate.generation !== 'number' || typeof candidate.laneSessionId !== 'string') return null;
  const id = `${candidate.laneSessionId}:${candidate.generation}`;
  const copy = (name: string) => (candidate[name] !== undefined ? { [name]: candidate[name] } : {});
  return {
    ...copy('engine'),
    ...copy('dcProtocolVersion'),
    ...copy('supportedDcEngines'),
    ...copy('supportedLanes'),
    ...copy('epoch'),
    version: LEGACY_METADATA_VERSION,
    negotiationId: typeof candidate.offerId === 'string' ? candidate.offerId : id,
    lineageId: typeof candidate.lineageId === 'string' ? candidate.lineageId : candidate.laneSessionId,
    phase: 'SURVEILLANCE',
    generation: candidate.generation,
    plane: 'datachannel',
    lane: candidate.lane,
    laneSessionId: candidate.laneSessionId,
  };
}

// Finds the metadata of a received message: the message itself and its data, body, payload and message members,
// two levels deep.
export function readNegotiationMetadata(message: unknown): NegotiationMetadata | null {
  if (!isRecord(message)) return null;
  const levels: Record<string, unknown>[] = [message];
  for (const holder of [...levels]) {
    for (const name of ['data', 'body', 'payload', 'message']) {
      const inner = holder[name];
      if (isRecord(inner)) {
        levels.push(inner);
        for (const deeper of ['data', 'body', 'payload', 'message']) {
          if (isRecord(inner[deeper])) levels.push(inner[deeper] as Record<string, unknown>);
        }
      }
    }
  }
  for (const candidate of levels) {
    const found = metadataIn(candidate);
    if (found) return found;
  }
  for (const candidate of levels) {
    const legacy = legacyLaneMetadata(candidate);
    if (legacy) return legacy;
  }
  return null;
}
