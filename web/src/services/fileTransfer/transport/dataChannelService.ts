// `IndependentDataChannelService`: data channels to each partner in a class room, apart from the room's media
// connections. Per partner there are at most two peer connections: the "send" one this side offered and the "recv"
// one that answered the partner's offer. The teacher offers; a student asks the teacher for an offer. Signals travel
// over a signalling client of the service's own, under session ids of the service's namespace.
//
// Single page thread. Timers are injected; the waits for gathering and for an open channel poll through them, the
// wait for a send buffer to drain listens to the channel.
import { realTimers, type Timers } from '../../http/timers';
import {
  fileTransferPeerSupport,
  type IceCandidateRecord,
  type PeerSignal,
  type PeerSignaling,
  type PeerSignalHandlers,
} from './peerSupport';

const TAG = '[IndependentDataChannelService]';
const GATHER_POLL_MS = 25;
const GATHER_LIMIT_MS = 1_500;
const DEFAULT_SEND_WAIT_MS = 15_000;
const OPEN_POLL_MS = 100;
const DEFAULT_OPEN_WAIT_MS = 15_000;

export interface ChannelDescriptor {
  id: string;
  label: string;
  ordered?: boolean;
  maxRetransmits?: number;
  maxPacketLifeTime?: number;
}

export interface DataChannelLike {
  readonly label: string;
  readonly readyState: string;
  readonly bufferedAmount: number;
  bufferedAmountLowThreshold: number;
  binaryType: string;
  onopen: ((event?: unknown) => void) | null;
  onclose: ((event?: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  send(data: string): void;
  close(): void;
  addEventListener(type: 'bufferedamountlow' | 'close', listener: () => void): void;
  removeEventListener(type: 'bufferedamountlow' | 'close', listener: () => void): void;
}

export interface PeerConnectionLike {
  readonly connectionState: string;
  readonly iceConnectionState: string;
  readonly iceGatheringState: string;
  readonly signalingState: string;
  readonly localDescription: { type: string; sdp: string } | null;
  readonly remoteDescription: { type: string; sdp: string } | null;
  onicecandidate: ((event: { candidate: IceCandidateRecord | null }) => void) | null;
  ondatachannel: ((event: { channel: DataChannelLike }) => void) | null;
  createDataChannel(label: string, options: RTCDataChannelInit): DataChannelLike;
  createOffer(options?: RTCOfferOptions): Promise<{ type: string; sdp?: string }>;
  createAnswer(): Promise<{ type: string; sdp?: string }>;
  setLocalDescription(description: { type: string; sdp?: string }): Promise<void>;
  setRemoteDescription(description: { type: string; sdp?: string }): Promise<void>;
  addIceCandidate(candidate: IceCandidateRecord): Promise<void>;
  close(): void;
}

export interface DataChannelServiceDeps {
  timers: Timers;
  createSignaling(serverUrl: string, clientId: string, handlers: PeerSignalHandlers): PeerSignaling;
  createPeerConnection(): PeerConnectionLike;
  log: Pick<Console, 'debug' | 'info' | 'warn' | 'error'>;
}

export const defaultDataChannelDeps = (): DataChannelServiceDeps => ({
  timers: realTimers,
  createSignaling: (serverUrl, clientId, handlers) =>
    fileTransferPeerSupport().createSignaling(serverUrl, clientId, handlers),
  createPeerConnection: () =>
    new RTCPeerConnection(fileTransferPeerSupport().rtcConfiguration()) as unknown as PeerConnectionLike,
  log: console,
});

export interface DataChannelServiceOptions {
  serverUrl: string;
  namespace?: string;
  roomId: string | number;
  clientId: string;
  isTeacher: boolean;
  channels: ChannelDescriptor[];
  onMessage?: (partner: string, channelId: string, message: unknown) => void;
  onOpen?: (partner: string, channelId: string) => void;
}

export interface SendOptions {
  maxBufferedAmount?: number;
  waitForOpenTimeoutMs?: number;
}

type Role = 'send' | 'recv';

interface Peer {
  key: string;
  partner: string;
  role: Role;
  pc: PeerConnectionLike;
}

interface ChannelState {
  send: DataChannelLike | null;
  recv: DataChannelLike | null;
  queue: string[];
}

// Read by whole-application tests and diagnostics: how the service stands with one partner.
export interface ConnectionSnapshot {
  connectionState: string;
  iceConnectionState: string;
  signalingState: string;
  remoteDescription: boolean;
}

export interface PartnerSnapshot {
  send: ConnectionSnapshot | null;
  recv: ConnectionSnapshot | null;
  channels: Record<string, { send: string | null; recv: string | null; queued: number }>;
}

const DEAD_STATES = new Set(['failed', 'closed']);
const usable = (pc: PeerConnectionLike) =>
  !DEAD_STATES.has(pc.connectionState) && !DEAD_STATES.has(pc.iceConnectionState);

export const peerKey = (role: Role, partner: string) => `independent-${role}-${partner}`;

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export class IndependentDataChannelService {
  private readonly deps: DataChannelServiceDeps;
  private options: DataChannelServiceOptions | null = null;
  private signaling: PeerSignaling | null = null;
  private readonly peers = new Map<string, Peer>();
  private readonly channels = new Map<string, ChannelState>();
  private readonly pendingCandidates = new Map<string, IceCandidateRecord[]>();
  private readonly connecting = new Map<string, Promise<void>>();
  private readonly offering = new Map<string, Promise<void>>();

  constructor(deps: Partial<DataChannelServiceDeps> = {}) {
    this.deps = { ...defaultDataChannelDeps(), ...deps };
  }

  initialize(options: DataChannelServiceOptions): void {
    this.close();
    this.options = { ...options, namespace: options.namespace ?? 'independent' };
    const handlers: PeerSignalHandlers = {
      onOffer: (record) => this.guarded(record, (r) => this.onOffer(r)),
      onAnswer: (record) => this.guarded(record, (r) => this.onAnswer(r)),
      onIceCandidate: (record) => this.guarded(record, (r) => this.onIceCandidate(r)),
      onRequestOffer: (record) => this.guarded(record, (r) => this.onRequestOffer(r)),
    };
    this.signaling = this.deps.createSignaling(options.serverUrl, options.clientId, handlers);
    this.signaling.setRoomId(String(options.roomId));
  }

  isInitialized(): boolean {
    return this.options !== null;
  }

  sessionIdFor(partner: string): string {
    const options = this.requireOptions();
    const ids = [options.clientId, partner].sort();
    return [options.namespace, String(options.roomId), ...ids].join(':');
  }

  // ---- connecting

  async connectToPeer(partner: string): Promise<void> {
    const options = this.requireOptions();
    const running = this.connecting.get(partner);
    if (running) return running;
    const existing = this.peersOf(partner);
    if (existing.length > 0) {
      if (existing.some((peer) => this.peerUsable(peer))) return;
      this.dropConnections(partner);
    }
    const connect = (async () => {
      if (options.isTeacher) {
        this.ensureSendConnection(partner);
        await this.offer(partner);
      } else {
        this.signaling?.sendRequestOffer(this.sessionIdFor(partner), partner);
      }
    })().finally(() => this.connecting.delete(partner));
    this.connecting.set(partner, connect);
    return connect;
  }

  // A connection whose channels have all closed carries nothing any more, whatever its state says.
  private peerUsable(peer: Peer): boolean {
    if (!usable(peer.pc)) return false;
    const channels = this.channelKeysOf(peer.partner)
      .map((key) => this.channels.get(key)?.[peer.role])
      .filter((channel): channel is DataChannelLike => Boolean(channel));
    return channels.length === 0 || channels.some((c) => c.readyState !== 'closing' && c.readyState !== 'closed');
  }

  private peersOf(partner: string): Peer[] {
    return (['send', 'recv'] as const)
      .map((role) => this.peers.get(peerKey(role, partner)))
      .filter((peer): peer is Peer => peer !== undefined);
  }

  private createConnection(partner: string, role: Role): Peer {
    const key = peerKey(role, partner);
    const pc = this.deps.createPeerConnection();
    const peer: Peer = { key, partner, role, pc };
    this.peers.set(key, peer);
    pc.onicecandidate = (event) => {
      if (!event.candidate || this.peers.get(key) !== peer) return;
      const { candidate, sdpMid, sdpMLineIndex, usernameFragment } = event.candidate;
      this.signaling?.sendIceCandidate(this.sessionIdFor(partner), partner, {
        candidate,
        sdpMid,
        sdpMLineIndex,
        usernameFragment,
      });
    };
    pc.ondatachannel = (event) => {
      if (this.peers.get(key) !== peer) return;
      const descriptor = this.options?.channels.find((d) => d.label === event.channel.label);
      if (!descriptor) return;
      this.channelState(descriptor.id, partner).recv = event.channel;
      this.attachChannel(event.channel, descriptor.id, partner);
    };
    return peer;
  }

  private ensureSendConnection(partner: string): Peer {
    const existing = this.peers.get(peerKey('send', partner));
    if (existing) return existing;
    const peer = this.createConnection(partner, 'send');
    for (const descriptor of this.requireOptions().channels) {
      const init: RTCDataChannelInit = { ordered: descriptor.ordered ?? true };
      if (descriptor.maxRetransmits !== undefined) init.maxRetransmits = descriptor.maxRetransmits;
      if (descriptor.maxPacketLifeTime !== undefined) init.maxPacketLifeTime = descriptor.maxPacketLifeTime;
      const channel = peer.pc.createDataChannel(descriptor.label, init);
      this.channelState(descriptor.id, partner).send = channel;
      this.attachChannel(channel, descriptor.id, partner);
    }
    return peer;
  }

  private attachChannel(channel: DataChannelLike, channelId: string, partner: string): void {
    channel.binaryType = 'arraybuffer';
    channel.onopen = () => {
      const state = this.channels.get(this.channelKey(channelId, partner));
      if (state) {
        for (const text of state.queue.splice(0)) {
          try {
            channel.send(text);
          } catch (error) {
            this.deps.log.warn(`${TAG} Queued message not sent to ${partner}:`, errorText(error));
          }
        }
      }
      this.options?.onOpen?.(partner, channelId);
    };
    channel.onmessage = (event) => {
      if (typeof event.data !== 'string') return;
      try {
        this.options?.onMessage?.(partner, channelId, JSON.parse(event.data));
      } catch (error) {
        this.deps.log.warn(`${TAG} Message from ${partner} on ${channelId} dropped:`, errorText(error));
      }
    };
  }

  // ---- negotiation

  private offer(partner: string): Promise<void> {
    const running = this.offering.get(partner);
    if (running) return running;
    const offering = this.makeOffer(partner).finally(() => this.offering.delete(partner));
    this.offering.set(partner, offering);
    return offering;
  }

  private async makeOffer(partner: string): Promise<void> {
    const { pc } = this.ensureSendConnection(partner);
    if (pc.signalingState === 'have-local-offer') return;
    if (pc.signalingState === 'stable' && pc.localDescription) return;
    const offer = await pc.createOffer({ offerToReceiveAudio: false, offerToReceiveVideo: false });
    await pc.setLocalDescription(offer);
    await this.waitForGathering(pc);
    const signaling = this.signaling;
    if (!signaling) throw new Error('signalingClient was cleared while gathering ICE');
    const description = pc.localDescription ?? offer;
    await signaling.sendOfferAsync(this.sessionIdFor(partner), partner, description);
  }

  private waitForGathering(pc: PeerConnectionLike): Promise<void> {
    return new Promise((resolve) => {
      const started = this.deps.timers.now();
      const check = () => {
        if (pc.iceGatheringState === 'complete' || this.deps.timers.now() - started >= GATHER_LIMIT_MS) {
          resolve();
          return;
        }
        this.deps.timers.setTimeout(check, GATHER_POLL_MS);
      };
      check();
    });
  }

  private accepts(record: PeerSignal): boolean {
    const options = this.options;
    if (!options) return false;
    return (record.sessionId ?? '').startsWith(`${options.namespace}:${String(options.roomId)}:`);
  }

  private async guarded(record: PeerSignal, handle: (record: PeerSignal) => Promise<void>): Promise<void> {
    if (!this.accepts(record)) return;
    try {
      await handle(record);
    } catch (error) {
      this.deps.log.warn(`${TAG} ${record.type} from ${record.fromId} failed:`, errorText(error));
    }
  }

  private async onRequestOffer(record: PeerSignal): Promise<void> {
    this.ensureSendConnection(record.fromId);
    await this.offer(record.fromId);
  }

  private async onOffer(record: PeerSignal): Promise<void> {
    const partner = record.fromId;
    const key = peerKey('recv', partner);
    let peer = this.peers.get(key);
    // A partner that came back offers again: its old connection is of no use any more.
    if (peer && !usable(peer.pc)) {
      this.closePeer(peer);
      peer = undefined;
    }
    peer ??= this.createConnection(partner, 'recv');
    await peer.pc.setRemoteDescription({ type: 'offer', sdp: record.sdp ?? '' });
    await this.flushCandidates(peer);
    const answer = await peer.pc.createAnswer();
    await peer.pc.setLocalDescription(answer);
    if (this.peers.get(key) !== peer) return;
    await this.signaling?.sendAnswerAsync(this.sessionIdFor(partner), partner, peer.pc.localDescription ?? answer);
  }

  private async onAnswer(record: PeerSignal): Promise<void> {
    const peer = this.peers.get(peerKey('send', record.fromId));
    if (!peer || peer.pc.signalingState !== 'have-local-offer') return;
    await peer.pc.setRemoteDescription({ type: 'answer', sdp: record.sdp ?? '' });
    await this.flushCandidates(peer);
  }

  private async onIceCandidate(record: PeerSignal): Promise<void> {
    const candidate = record.candidate as IceCandidateRecord | undefined;
    if (!candidate || typeof candidate.candidate !== 'string') return;
    const partner = record.fromId;
    const peer = this.peers.get(peerKey('send', partner)) ?? this.peers.get(peerKey('recv', partner));
    const queueUnder = !peer ? peerKey('recv', partner) : !peer.pc.remoteDescription ? peer.key : null;
    if (queueUnder) {
      const queue = this.pendingCandidates.get(queueUnder) ?? [];
      queue.push(candidate);
      this.pendingCandidates.set(queueUnder, queue);
      return;
    }
    await peer!.pc.addIceCandidate(candidate);
  }

  private async flushCandidates(peer: Peer): Promise<void> {
    const queued = this.pendingCandidates.get(peer.key) ?? [];
    this.pendingCandidates.delete(peer.key);
    for (const candidate of queued) {
      try {
        await peer.pc.addIceCandidate(candidate);
      } catch (error) {
        this.deps.log.warn(`${TAG} Queued candidate for ${peer.partner} not applied:`, errorText(error));
      }
    }
  }

  // ---- channels

  private channelKey(channelId: string, partner: string): string {
    return `${channelId}|${partner}`;
  }

  private channelKeysOf(partner: string): string[] {
    return (this.options?.channels ?? []).map((descriptor) => this.channelKey(descriptor.id, partner));
  }

  private channelState(channelId: string, partner: string): ChannelState {
    const key = this.channelKey(channelId, partner);
    let state = this.channels.get(key);
    if (!state) {
      state = { send: null, recv: null, queue: [] };
      this.channels.set(key, state);
    }
    return state;
  }

  private descriptor(channelId: string): ChannelDescriptor {
    const found = this.requireOptions().channels.find((d) => d.id === channelId);
    if (!found) throw new Error(`Unknown independent channel: ${channelId}`);
    return found;
  }

  private pickChannel(state: ChannelState | undefined): DataChannelLike | null {
    if (!state) return null;
    if (state.send?.readyState === 'open') return state.send;
    if (state.recv?.readyState === 'open') return state.recv;
    return state.send ?? state.recv;
  }

  private ownerOf(channel: DataChannelLike, state: ChannelState, partner: string): Peer | undefined {
    return this.peers.get(peerKey(channel === state.send ? 'send' : 'recv', partner));
  }

  // The partner is gone when the channel a message would take has closed, or when the connections it had have
  // failed or closed. Connecting ones are not gone: their messages wait for the channel.
  private partnerGone(channelId: string, partner: string): boolean {
    const peers = this.peersOf(partner);
    if (peers.length === 0) return false;
    if (!peers.some((peer) => usable(peer.pc))) return true;
    const state = this.channels.get(this.channelKey(channelId, partner));
    const channel = this.pickChannel(state);
    if (!channel || !state) return false;
    if (channel.readyState === 'closing' || channel.readyState === 'closed') return true;
    const owner = this.ownerOf(channel, state, partner);
    return owner !== undefined && !usable(owner.pc);
  }

  // True when the message went out or waits for a connecting channel; false at once for a partner that is gone
  // (its waiting messages are dropped with it).
  send(partner: string, channelId: string, message: unknown, options: SendOptions = {}): Promise<boolean> {
    return this.sendText(partner, channelId, JSON.stringify(message), options);
  }

  // As send(), with the message's JSON text already written (one text for many partners).
  async sendText(partner: string, channelId: string, text: string, options: SendOptions = {}): Promise<boolean> {
    this.descriptor(channelId);
    if (this.partnerGone(channelId, partner)) return this.refuse(channelId, partner);
    await this.connectToPeer(partner);
    if (this.partnerGone(channelId, partner)) return this.refuse(channelId, partner);
    const state = this.channelState(channelId, partner);
    const channel = this.pickChannel(state);
    if (!channel || channel.readyState === 'connecting') {
      state.queue.push(text);
      return true;
    }
    await this.drainBuffer(channel, options);
    if (channel.readyState !== 'open' || this.partnerGone(channelId, partner)) return this.refuse(channelId, partner);
    try {
      channel.send(text);
      return true;
    } catch (error) {
      this.deps.log.warn(`${TAG} Send to ${partner} on ${channelId} failed:`, errorText(error));
      return false;
    }
  }

  private refuse(channelId: string, partner: string): false {
    const state = this.channels.get(this.channelKey(channelId, partner));
    if (state) state.queue.length = 0;
    return false;
  }

  private drainBuffer(channel: DataChannelLike, options: SendOptions): Promise<void> {
    const limit = options.maxBufferedAmount;
    if (limit === undefined || channel.bufferedAmount <= limit) return Promise.resolve();
    const waitMs = options.waitForOpenTimeoutMs ?? DEFAULT_SEND_WAIT_MS;
    const { timers } = this.deps;
    // The channel tells when its buffer falls to the threshold: no timer runs while a large file is sent. A close
    // or the time limit ends the wait too.
    return new Promise((resolve) => {
      const done = () => {
        channel.removeEventListener('bufferedamountlow', onLow);
        channel.removeEventListener('close', done);
        timers.clearTimeout(timer);
        resolve();
      };
      const onLow = () => {
        if (channel.bufferedAmount <= limit) done();
      };
      channel.bufferedAmountLowThreshold = limit;
      channel.addEventListener('bufferedamountlow', onLow);
      channel.addEventListener('close', done);
      const timer = timers.setTimeout(done, waitMs);
    });
  }

  waitForChannelOpen(partner: string, channelId: string, timeoutMs = DEFAULT_OPEN_WAIT_MS): Promise<boolean> {
    return new Promise((resolve) => {
      const started = this.deps.timers.now();
      const check = () => {
        const channel = this.pickChannel(this.channels.get(this.channelKey(channelId, partner)));
        if (channel?.readyState === 'open') return resolve(true);
        if (this.deps.timers.now() - started >= timeoutMs) return resolve(false);
        this.deps.timers.setTimeout(check, OPEN_POLL_MS);
      };
      check();
    });
  }

  snapshot(partner: string): PartnerSnapshot {
    const states = (role: Role): ConnectionSnapshot | null => {
      const peer = this.peers.get(peerKey(role, partner));
      if (!peer) return null;
      const { connectionState, iceConnectionState, signalingState, remoteDescription } = peer.pc;
      return { connectionState, iceConnectionState, signalingState, remoteDescription: remoteDescription !== null };
    };
    const channels: PartnerSnapshot['channels'] = {};
    for (const descriptor of this.options?.channels ?? []) {
      const state = this.channels.get(this.channelKey(descriptor.id, partner));
      channels[descriptor.id] = {
        send: state?.send?.readyState ?? null,
        recv: state?.recv?.readyState ?? null,
        queued: state?.queue.length ?? 0,
      };
    }
    return { send: states('send'), recv: states('recv'), channels };
  }

  // ---- tear-down

  private closePeer(peer: Peer): void {
    if (this.peers.get(peer.key) === peer) this.peers.delete(peer.key);
    this.pendingCandidates.delete(peer.key);
    // A "send" connection carries the channels this side created, a "recv" one those the partner announced.
    for (const key of this.channelKeysOf(peer.partner)) {
      const state = this.channels.get(key);
      const channel = state?.[peer.role];
      if (!state || !channel) continue;
      state[peer.role] = null;
      this.closeQuietly(() => channel.close());
    }
    peer.pc.onicecandidate = null;
    peer.pc.ondatachannel = null;
    this.closeQuietly(() => peer.pc.close());
  }

  private dropConnections(partner: string): void {
    for (const peer of this.peersOf(partner)) this.closePeer(peer);
    for (const key of this.channelKeysOf(partner)) {
      const state = this.channels.get(key);
      if (state && !state.send && !state.recv) this.channels.delete(key);
    }
  }

  disconnectPeer(partner: string): void {
    for (const peer of this.peersOf(partner)) this.closePeer(peer);
    for (const key of this.channelKeysOf(partner)) this.channels.delete(key);
    this.pendingCandidates.delete(peerKey('recv', partner));
    this.pendingCandidates.delete(peerKey('send', partner));
    this.connecting.delete(partner);
    this.offering.delete(partner);
  }

  close(): void {
    for (const peer of [...this.peers.values()]) this.closePeer(peer);
    this.peers.clear();
    this.channels.clear();
    this.pendingCandidates.clear();
    this.connecting.clear();
    this.offering.clear();
    const signaling = this.signaling;
    this.signaling = null;
    this.options = null;
    if (signaling) this.closeQuietly(() => signaling.disconnect());
  }

  private closeQuietly(close: () => void): void {
    try {
      close();
    } catch (error) {
      this.deps.log.warn(`${TAG} Close failed:`, errorText(error));
    }
  }

  private requireOptions(): DataChannelServiceOptions & { namespace: string } {
    if (!this.options) throw new Error(`${TAG} not initialized`);
    return this.options as DataChannelServiceOptions & { namespace: string };
  }
}
