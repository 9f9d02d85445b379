// Fake peer connections and a fake signalling relay for the data-channel tests: what one side's service sends
// reaches the other side's handlers, and an offer and its answer link the two fake connections, whose channels
// then open (at once, or when the test says).
import type { DataChannelLike, PeerConnectionLike } from '../../services/fileTransfer/transport/dataChannelService';
import type {
  IceCandidateRecord,
  PeerSignal,
  PeerSignalHandlers,
  PeerSignaling,
} from '../../services/fileTransfer/transport/peerSupport';

export class FakeChannel implements DataChannelLike {
  readyState = 'connecting';
  bufferedAmount = 0;
  bufferedAmountLowThreshold = 0;
  binaryType = 'blob';
  onopen: ((event?: unknown) => void) | null = null;
  onclose: ((event?: unknown) => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  sent: string[] = [];
  remote: FakeChannel | null = null;
  private readonly listeners = new Map<string, Set<() => void>>();

  constructor(
    readonly label: string,
    readonly init: RTCDataChannelInit = {},
  ) {}

  send(data: string): void {
    if (this.readyState !== 'open') throw new Error(`send on a ${this.readyState} channel`);
    this.sent.push(data);
    this.remote?.onmessage?.({ data });
  }

  open(): void {
    this.readyState = 'open';
    this.onopen?.();
  }

  close(): void {
    if (this.readyState === 'closed') return;
    this.readyState = 'closed';
    this.onclose?.();
    this.fire('close');
  }

  // As the engine does: the event fires when the amount falls from above the threshold to it or below.
  drainTo(amount: number): void {
    const crossed = this.bufferedAmount > this.bufferedAmountLowThreshold && amount <= this.bufferedAmountLowThreshold;
    this.bufferedAmount = amount;
    if (crossed) this.fire('bufferedamountlow');
  }

  addEventListener(type: string, listener: () => void): void {
    if (!this.listeners.has(type)) this.listeners.set(type, new Set());
    this.listeners.get(type)!.add(listener);
  }

  removeEventListener(type: string, listener: () => void): void {
    this.listeners.get(type)?.delete(listener);
  }

  listenerCount(): number {
    return [...this.listeners.values()].reduce((sum, set) => sum + set.size, 0);
  }

  private fire(type: string): void {
    for (const listener of [...(this.listeners.get(type) ?? [])]) listener();
  }
}

export class FakePeer implements PeerConnectionLike {
  connectionState = 'new';
  iceConnectionState = 'new';
  iceGatheringState = 'new';
  signalingState = 'stable';
  localDescription: { type: string; sdp: string } | null = null;
  remoteDescription: { type: string; sdp: string } | null = null;
  onicecandidate: ((event: { candidate: IceCandidateRecord | null }) => void) | null = null;
  ondatachannel: ((event: { channel: DataChannelLike }) => void) | null = null;
  channels: FakeChannel[] = [];
  added: IceCandidateRecord[] = [];
  offers = 0;

  constructor(
    readonly network: FakeNetwork,
    readonly owner: string,
  ) {}

  createDataChannel(label: string, init: RTCDataChannelInit): FakeChannel {
    const channel = new FakeChannel(label, init);
    this.channels.push(channel);
    return channel;
  }

  async createOffer(): Promise<{ type: string; sdp: string }> {
    this.offers += 1;
    return { type: 'offer', sdp: this.network.sdpFor(this, 'offer') };
  }

  async createAnswer(): Promise<{ type: string; sdp: string }> {
    return { type: 'answer', sdp: this.network.sdpFor(this, 'answer') };
  }

  async setLocalDescription(description: { type: string; sdp?: string }): Promise<void> {
    this.localDescription = { type: description.type, sdp: description.sdp ?? '' };
    this.signalingState = description.type === 'offer' ? 'have-local-offer' : 'stable';
    if (this.network.gatherAtOnce) this.iceGatheringState = 'complete';
  }

  async setRemoteDescription(description: { type: string; sdp?: string }): Promise<void> {
    this.remoteDescription = { type: description.type, sdp: description.sdp ?? '' };
    this.signalingState = description.type === 'offer' ? 'have-remote-offer' : 'stable';
    if (description.type === 'answer') this.network.linked(this, description.sdp ?? '');
  }

  async addIceCandidate(candidate: IceCandidateRecord): Promise<void> {
    this.added.push(candidate);
  }

  close(): void {
    this.connectionState = 'closed';
    this.iceConnectionState = 'closed';
    this.signalingState = 'closed';
    for (const channel of this.channels) channel.close();
  }

  // The remote side went away without a word: the connection fails, its channels stay as they were.
  fail(): void {
    this.connectionState = 'failed';
    this.iceConnectionState = 'failed';
  }
}

interface Side {
  handlers: PeerSignalHandlers;
  peers: FakePeer[];
}

// What the relay carried, in order.
export interface RelayedSignal extends PeerSignal {
  kind: 'offer' | 'answer' | 'ice-candidate' | 'request-offer';
}

export class FakeNetwork {
  readonly sides = new Map<string, Side>();
  readonly relayed: RelayedSignal[] = [];
  gatherAtOnce = true;
  openOnLink = true;
  private readonly bySdp = new Map<string, FakePeer>();
  private nextSdp = 1;
  // Pairs of channels linked by an answer, so that the test can open them later.
  readonly links: [FakeChannel, FakeChannel][] = [];

  sdpFor(peer: FakePeer, type: string): string {
    const sdp = `${type}-${peer.owner}-${this.nextSdp++}`;
    this.bySdp.set(sdp, peer);
    return sdp;
  }

  // The offering side took the answer: each of its channels appears on the answering connection.
  linked(offerer: FakePeer, answerSdp: string): void {
    const answerer = this.bySdp.get(answerSdp);
    if (!answerer) return;
    for (const peer of [offerer, answerer]) {
      peer.connectionState = 'connected';
      peer.iceConnectionState = 'connected';
    }
    for (const channel of offerer.channels) {
      const remote = new FakeChannel(channel.label, channel.init);
      answerer.channels.push(remote);
      channel.remote = remote;
      remote.remote = channel;
      answerer.ondatachannel?.({ channel: remote });
      this.links.push([channel, remote]);
      if (this.openOnLink) {
        channel.open();
        remote.open();
      }
    }
  }

  openLinks(): void {
    for (const [a, b] of this.links) {
      if (a.readyState === 'connecting') a.open();
      if (b.readyState === 'connecting') b.open();
    }
  }

  createPeer(owner: string): FakePeer {
    const peer = new FakePeer(this, owner);
    this.sides.get(owner)?.peers.push(peer);
    return peer;
  }

  peersOf(owner: string): FakePeer[] {
    return this.sides.get(owner)?.peers ?? [];
  }

  signaling(clientId: string, handlers: PeerSignalHandlers): PeerSignaling & { roomId: string | null } {
    const side = this.sides.get(clientId) ?? { handlers, peers: [] };
    side.handlers = handlers;
    this.sides.set(clientId, side);
    const relay = (kind: RelayedSignal['kind'], record: PeerSignal) => {
      this.relayed.push({ kind, ...record });
      const to = this.sides.get(record.toId);
      if (!to) return;
      const handler = {
        offer: to.handlers.onOffer,
        answer: to.handlers.onAnswer,
        'ice-candidate': to.handlers.onIceCandidate,
        'request-offer': to.handlers.onRequestOffer,
      }[kind];
      queueMicrotask(() => void handler(record));
    };
    return {
      roomId: null,
      setRoomId(roomId) {
        this.roomId = roomId;
      },
      sendOfferAsync: async (sessionId, toId, description) => {
        relay('offer', { type: 'offer', sessionId, fromId: clientId, toId, sdp: description.sdp ?? '' });
        return true;
      },
      sendAnswerAsync: async (sessionId, toId, description) => {
        relay('answer', { type: 'answer', sessionId, fromId: clientId, toId, sdp: description.sdp ?? '' });
        return true;
      },
      sendIceCandidate: (sessionId, toId, candidate) => {
        relay('ice-candidate', {
          type: 'ice-candidate',
          sessionId,
          fromId: clientId,
          toId,
          candidate: { ...candidate },
        });
        return true;
      },
      sendRequestOffer: (sessionId, toId) => {
        relay('request-offer', { type: 'request-offer', sessionId, fromId: clientId, toId });
        return true;
      },
      disconnect: () => {
        this.sides.delete(clientId);
      },
    };
  }
}

// Lets queued microtasks and promise chains run.
export async function settle(rounds = 20): Promise<void> {
  for (let i = 0; i < rounds; i += 1) await Promise.resolve();
}
