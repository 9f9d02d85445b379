// What whole-application tests reach of the thumbnail lanes through the page's test hooks: a pair of lane owners of
// this page whose signal sinks feed each other over the real lane runtime (the offerer's lane to its peer, the
// answerer's lane to its own), a drain loop over both, and what arrived and which listeners ran.
import { LaneRuntime, type LaneBatchResult } from './laneRuntime';
import { SurveillanceLaneOwner, type SurveillanceSignalSink } from './surveillanceLaneOwner';
import { encodeBase64, readSurveillancePacket, writeSurveillancePacket } from './surveillancePacket';

const PUMP_MS = 50;

interface Arrival {
  generation: number;
  bytes: number;
  base64: string;
  metadata: Record<string, unknown> | null;
}

interface PairOptions {
  offererPeer: string;
  answererPeer: string;
  generation: number;
}

class LanePair {
  readonly offerer: SurveillanceLaneOwner;
  readonly answerer: SurveillanceLaneOwner;
  readonly received: { offerer: Arrival[]; answerer: Arrival[] } = { offerer: [], answerer: [] };
  readonly opened: { side: string; generation: number }[] = [];
  readonly closed: { side: string; generation: number; state: string }[] = [];
  readonly drained: { side: string; peerId: string; generation: number }[] = [];
  readonly errors: string[] = [];
  private readonly pump: ReturnType<typeof setInterval>;

  constructor(private readonly options: PairOptions) {
    let offerer: SurveillanceLaneOwner | null = null;
    let answerer: SurveillanceLaneOwner | null = null;
    const toAnswerer: SurveillanceSignalSink = {
      sendDescription: async (_peer, generation, description) => {
        await answerer!.acceptOffer(options.answererPeer, generation, description);
      },
      sendIceCandidate: async (_peer, generation, candidate) => {
        await answerer!.addIceCandidate(options.answererPeer, generation, candidate);
      },
    };
    const toOfferer: SurveillanceSignalSink = {
      sendDescription: async (_peer, generation, description) => {
        await offerer!.applyAnswer(options.offererPeer, generation, description);
      },
      sendIceCandidate: async (_peer, generation, candidate) => {
        await offerer!.addIceCandidate(options.offererPeer, generation, candidate);
      },
    };
    offerer = new SurveillanceLaneOwner(new LaneRuntime(), toAnswerer);
    answerer = new SurveillanceLaneOwner(new LaneRuntime(), toOfferer);
    this.offerer = offerer;
    this.answerer = answerer;
    for (const [side, owner] of [
      ['offerer', offerer],
      ['answerer', answerer],
    ] as const) {
      owner.setLaneOpenListener((_peer, generation) => this.opened.push({ side, generation }));
      owner.setLaneClosedListener((_peer, generation, state) => this.closed.push({ side, generation, state }));
    }
    this.pump = setInterval(() => void this.drain(), PUMP_MS);
  }

  private draining = false;

  private async drain(): Promise<void> {
    if (this.draining) return;
    this.draining = true;
    try {
      for (const side of ['offerer', 'answerer'] as const) {
        const results: LaneBatchResult[] = await this[side].drainReceivedPayloadsBatch();
        for (const result of results) {
          this.drained.push({ side, peerId: result.peerId, generation: result.generation });
          if (this.drained.length > 200) this.drained.shift();
          if (result.error) this.errors.push(result.error);
          for (const payload of result.payloads) {
            this.received[side].push({
              generation: payload.generation,
              bytes: payload.payload.length,
              base64: encodeBase64(payload.payload),
              metadata: readSurveillancePacket(payload.payload)?.metadata ?? null,
            });
          }
        }
      }
    } catch (error) {
      this.errors.push(error instanceof Error ? error.message : String(error));
    } finally {
      this.draining = false;
    }
  }

  start(generation: number = this.options.generation) {
    return this.offerer.ensureOfferer(this.options.offererPeer, generation, { reason: 'e2e-pair' });
  }

  // A thumbnail packet of exactly `size` bytes from one side; its Base64 for the test to compare.
  async send(side: 'offerer' | 'answerer', seq: number, size: number) {
    const metadata = { seq, from: side };
    const head = writeSurveillancePacket(metadata, new Uint8Array(0)).length;
    const image = new Uint8Array(size - head);
    for (let i = 0; i < image.length; i += 1) image[i] = (i * 31 + seq) & 0xff;
    const packet = writeSurveillancePacket(metadata, image);
    const peer = side === 'offerer' ? this.options.offererPeer : this.options.answererPeer;
    return { sent: await this[side].sendBinary(peer, packet), base64: encodeBase64(packet) };
  }

  state() {
    return {
      offerer: this.offerer.getSnapshot(this.options.offererPeer),
      answerer: this.answerer.getSnapshot(this.options.answererPeer),
      offererPeers: this.offerer.listOffererPeers(),
      received: this.received,
      opened: this.opened,
      closed: this.closed,
      drained: this.drained,
      errors: this.errors,
    };
  }

  closeAnswerer(reason: string) {
    return this.answerer.closeLane(this.options.answererPeer, reason);
  }

  async stop() {
    clearInterval(this.pump);
    await this.offerer.closeAllLanes('e2e-stop');
    await this.answerer.closeAllLanes('e2e-stop');
  }
}

export const lanesE2EHandle = {
  pair: (options: PairOptions) => new LanePair(options),
};
