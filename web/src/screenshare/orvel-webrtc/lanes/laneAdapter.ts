// What the thumbnail producer and the quality code see as a path's data channel when its thumbnails travel on a
// lane: a channel whose state is the lane snapshot's and whose `send` hands large packets to the lane's pacing.
// Control texts (1024 bytes or less) never travel through it.
import { SURVEILLANCE_LANE, type LaneStateSnapshot } from '../../lanes/laneRuntime';
import { STUDENT_THUMBNAIL_MIN_VISUAL_PACKET_BYTES } from '../timing';

export interface LaneAdapterHost {
  snapshot(): LaneStateSnapshot | null;
  pathGeneration(): number;
  // The payload for the given generation; false when it was dropped as not current.
  submit(bytes: Uint8Array, generation: number): boolean;
  close(reason: string): void;
}

export class SurveillanceLaneAdapter {
  readonly label = SURVEILLANCE_LANE;
  readonly binaryType = 'arraybuffer';
  readonly bufferedAmount = 0;

  constructor(
    readonly peerId: string,
    private readonly host: LaneAdapterHost,
  ) {}

  get readyState(): string {
    const state = this.host.snapshot()?.state;
    if (state === 'open') return 'open';
    if (state === 'closed' || state === 'failed') return 'closed';
    return 'connecting';
  }

  // True when the payload went to the pacing; throws only for a payload type a lane cannot carry.
  send(data: unknown, generation?: number): boolean {
    const bytes = toBytes(data);
    const target =
      generation !== undefined && generation > 0
        ? generation
        : (this.host.snapshot()?.generation ?? this.host.pathGeneration());
    if (bytes.length <= STUDENT_THUMBNAIL_MIN_VISUAL_PACKET_BYTES) return false;
    return this.host.submit(bytes, target);
  }

  close(): void {
    this.host.close('adapter-close');
  }
}

function toBytes(data: unknown): Uint8Array {
  if (typeof data === 'string') return new TextEncoder().encode(data);
  if (data instanceof Uint8Array) return data;
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  const type = data === null ? 'null' : typeof data === 'object' ? (data.constructor?.name ?? 'object') : typeof data;
  throw new Error(`Unsupported libdatachannel payload type: ${type}`);
}
