// The lane envelope that rides in the negotiation metadata of every thumbnail-lane offer, answer and candidate, and
// the test that tells a received signal is one.
import { SURVEILLANCE_LANE } from '../../lanes/laneRuntime';

const ENGINE = 'libdatachannel';
const DC_PROTOCOL_VERSION = 2;

export const laneSessionId = (roomId: string, ownId: string, peerId: string, generation: number): string =>
  `${roomId}:${SURVEILLANCE_LANE}:${ownId}->${peerId}:${generation}`;

export function laneEnvelope(roomId: string, ownId: string, peerId: string, generation: number) {
  return {
    plane: 'datachannel',
    lane: SURVEILLANCE_LANE,
    engine: ENGINE,
    dcProtocolVersion: DC_PROTOCOL_VERSION,
    supportedDcEngines: [ENGINE],
    supportedLanes: [SURVEILLANCE_LANE],
    laneSessionId: laneSessionId(roomId, ownId, peerId, generation),
    generation,
  };
}

export function isSurveillanceLaneSignal(metadata: Record<string, unknown> | null | undefined): boolean {
  if (!metadata) return false;
  if (metadata.plane !== 'datachannel' || metadata.lane !== SURVEILLANCE_LANE) return false;
  if (Number(metadata.dcProtocolVersion) !== DC_PROTOCOL_VERSION) return false;
  if (!Array.isArray(metadata.supportedLanes) || !metadata.supportedLanes.includes(SURVEILLANCE_LANE)) return false;
  const engines = Array.isArray(metadata.supportedDcEngines) ? metadata.supportedDcEngines : [];
  return metadata.engine === ENGINE || engines.includes(ENGINE);
}

// The generation a lane signal names: its own field, else the tail of its lane session id.
export function laneGenerationOf(metadata: Record<string, unknown>): number | null {
  const direct = Number(metadata.generation);
  if (Number.isInteger(direct) && direct > 0) return direct;
  const tail = typeof metadata.laneSessionId === 'string' ? Number(metadata.laneSessionId.split(':').pop()) : NaN;
  return Number.isInteger(tail) && tail > 0 ? tail : null;
}
