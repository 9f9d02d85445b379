// H.264 access units for the native broadcast from the browser encoder's Annex B chunks: NAL splitting, the saved
// SPS and PPS, the keyframe-first rule, the encoder shape of a track and the timestamp-ordered chunk queue.
// Pure logic; page thread.

const START_CODE = new Uint8Array([0, 0, 0, 1]);
export const NAL_SPS = 7;
export const NAL_PPS = 8;

export const nalType = (nal: Uint8Array) => nal[0] & 0x1f;

// The NAL units of an Annex B buffer, without their 3- or 4-byte start codes.
export function splitNalUnits(data: Uint8Array): Uint8Array[] {
  const starts: { at: number; length: number }[] = [];
  for (let i = 0; i + 2 < data.length; i += 1) {
    if (data[i] === 0 && data[i + 1] === 0) {
      if (data[i + 2] === 1) {
        starts.push({ at: i, length: 3 });
        i += 2;
      } else if (data[i + 2] === 0 && i + 3 < data.length && data[i + 3] === 1) {
        starts.push({ at: i, length: 4 });
        i += 3;
      }
    }
  }
  const units: Uint8Array[] = [];
  starts.forEach((start, index) => {
    const from = start.at + start.length;
    const to = index + 1 < starts.length ? starts[index + 1].at : data.length;
    if (to > from) units.push(data.subarray(from, to));
  });
  return units;
}

export function joinWithStartCodes(units: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(units.reduce((sum, unit) => sum + START_CODE.length + unit.length, 0));
  let offset = 0;
  for (const unit of units) {
    out.set(START_CODE, offset);
    out.set(unit, offset + START_CODE.length);
    offset += START_CODE.length + unit.length;
  }
  return out;
}

export interface EncodedChunkLike {
  key: boolean;
  timestamp: number;
  data: Uint8Array;
}

export type AssembleResult =
  | { kind: 'push'; key: boolean; data: Uint8Array }
  // Nothing to push yet; the producer must make the next frame a keyframe.
  | { kind: 'hold'; reason: 'missing-codec-config' | 'delta-before-first-keyframe' };

// Keeps the last keyframe's SPS and PPS; every pushed keyframe carries them in front.
export class AccessUnitAssembler {
  private sps: Uint8Array | null = null;
  private pps: Uint8Array | null = null;
  private pushedAny = false;

  assemble(chunk: EncodedChunkLike): AssembleResult {
    const units = splitNalUnits(chunk.data);
    if (chunk.key) {
      for (const unit of units) {
        if (nalType(unit) === NAL_SPS) this.sps = unit.slice();
        else if (nalType(unit) === NAL_PPS) this.pps = unit.slice();
      }
    }
    if (!this.sps || !this.pps) return { kind: 'hold', reason: 'missing-codec-config' };
    if (!this.pushedAny && !chunk.key) return { kind: 'hold', reason: 'delta-before-first-keyframe' };
    const payload = units.filter((unit) => nalType(unit) !== NAL_SPS && nalType(unit) !== NAL_PPS);
    this.pushedAny = true;
    const parts = chunk.key ? [this.sps, this.pps, ...payload] : payload;
    return { kind: 'push', key: chunk.key, data: joinWithStartCodes(parts) };
  }

  reset(): void {
    this.sps = null;
    this.pps = null;
    this.pushedAny = false;
  }
}

// High profile level 4.0 above 1280 x 720 pixels; level 3.1 (baseline) allows at most 921,600.
const LEVEL_31_MAX_PIXELS = 921_600;

export interface EncoderShape {
  codec: 'avc1.640028' | 'avc1.42E01F';
  width: number;
  height: number;
  framerate: number;
}

const evenAtLeastTwo = (value: number) => Math.max(2, Math.floor(value / 2) * 2);

export function encoderShapeFor(track: { width?: number; height?: number; frameRate?: number }): EncoderShape {
  const width = evenAtLeastTwo(track.width && track.width > 0 ? track.width : 1920);
  const height = evenAtLeastTwo(track.height && track.height > 0 ? track.height : 1080);
  const framerate = Math.min(track.frameRate && track.frameRate > 0 ? track.frameRate : 30, 30);
  return { codec: width * height > LEVEL_31_MAX_PIXELS ? 'avc1.640028' : 'avc1.42E01F', width, height, framerate };
}

export const CHUNK_FLUSH_BACKLOG = 4;

// Chunks wait sorted by timestamp; those older than the last dispatched one are dropped.
export class ChunkReorderQueue<T extends { timestamp: number }> {
  private pending: T[] = [];
  private lastDispatched = -1;

  add(chunk: T): void {
    const at = this.pending.findIndex((queued) => queued.timestamp > chunk.timestamp);
    if (at < 0) this.pending.push(chunk);
    else this.pending.splice(at, 0, chunk);
  }

  size = () => this.pending.length;

  // The chunks to dispatch now (all of them, or down to the backlog), and those dropped as out of order.
  take(all: boolean): { ready: T[]; dropped: T[] } {
    const count = all ? this.pending.length : Math.max(0, this.pending.length - CHUNK_FLUSH_BACKLOG);
    const taken = this.pending.splice(0, count);
    const ready: T[] = [];
    const dropped: T[] = [];
    for (const chunk of taken) {
      if (chunk.timestamp < this.lastDispatched) {
        dropped.push(chunk);
        continue;
      }
      this.lastDispatched = chunk.timestamp;
      ready.push(chunk);
    }
    return { ready, dropped };
  }

  reset(): void {
    this.pending = [];
    this.lastDispatched = -1;
  }
}
