// The status lane of the desktop shell: one small WebRTC data channel between each student and the host, so the
// host gets device reports even when the service relay is slow. The host offers; a student asks for an offer.
// Negotiation rides on a signalling client of its own that only carries status records. Everything here is best
// effort: a failure is logged and the reports keep travelling through the service. Page thread; time, the peer
// connection and the signalling client come in as ports.
import type { SignalingCallbacks, SignalingRecord } from '../signaling';
import type { Timers } from '../../services/http/timers';

export const STATUS_CHANNEL_LABEL = 'device-status-control';
export const STATUS_REPORT_TYPE = 'student-status-report';
export const STATUS_SYNC_REQUEST_TYPE = 'student-status-sync-request';
/** A participant asks again, and a host honours a fresh request, only this long after the last try. */
export const NEGOTIATION_WINDOW_MS = 10_000;
/** Reports only matter while fresh: a lane that never opens keeps the newest few, not every one. */
export const MAX_QUEUED_PAYLOADS = 16;

export interface StatusSyncRequest {
  roomId: number;
  targetClientIds: string[];
  requestedAt: number;
}

type Description = { type?: string; sdp?: string | null };

/** The status records of the signalling client. */
export interface StatusSignaling {
  sendStatusOfferAsync(sessionId: string, toId: string, description: Description): Promise<boolean>;
  sendStatusAnswerAsync(sessionId: string, toId: string, description: Description): Promise<boolean>;
  sendStatusIceCandidate(
    sessionId: string,
    toId: string,
    candidate: RTCIceCandidateInit & { candidate: string },
  ): boolean;
  sendStatusRequestOfferAsync(sessionId: string, toId: string): Promise<boolean>;
  setRoomId(roomId: string | null): void;
  disconnect(): void;
}

type StatusCallbacks = Pick<
  SignalingCallbacks,
  'onStatusOffer' | 'onStatusAnswer' | 'onStatusIceCandidate' | 'onStatusRequestOffer'
>;

export interface StatusLaneDeps {
  timers: Pick<Timers, 'now'>;
  serverUrl(): string;
  createPeerConnection(): RTCPeerConnection;
  createSignaling(serverUrl: string, clientId: string, callbacks: StatusCallbacks): StatusSignaling;
  log: Pick<Console, 'log' | 'warn'>;
}

export interface LaneRoom {
  roomId: number | null;
  clientId: string | null;
  isHost: boolean;
  hostId: string | null;
}

export interface LaneHandlers {
  onReport(peerId: string, payload: unknown): void;
  onSyncRequest(peerId: string, payload: unknown): void;
}

export interface StatusLaneInit extends LaneHandlers {
  serverUrl: string;
  roomId: number;
  clientId: string;
  isHost: boolean;
  hostId: string | null;
}

interface Session {
  peerId: string;
  pc: RTCPeerConnection;
  channel: RTCDataChannel | null;
  candidates: RTCIceCandidateInit[];
}

const TAG = '[StatusLane]';

export function statusLaneSessionId(roomId: number | string, a: string, b: string): string {
  return `status-lane:${roomId}:${[a, b].sort().join(':')}`;
}

export class StatusLane {
  private init: StatusLaneInit | null = null;
  private signaling: StatusSignaling | null = null;
  private readonly sessions = new Map<string, Session>();
  // Kept per session id, as they outlive a peer record or come before it.
  private readonly queued = new Map<string, string[]>();
  private readonly earlyCandidates = new Map<string, RTCIceCandidateInit[]>();
  private readonly startedAt = new Map<string, number>();
  private readonly answeredAt = new Map<string, number>();
  private lastStatus: unknown = null;
  private readonly reportsFrom = new Map<string, number>();
  // Other channels a partner opens on a lane's connection (drawings ride on it) go to whoever takes them.
  private readonly channelTakers = new Set<(peerId: string, channel: RTCDataChannel) => void>();

  constructor(private readonly deps: StatusLaneDeps) {}

  initialize(init: StatusLaneInit): void {
    this.close();
    this.init = { ...init };
    this.signaling = this.deps.createSignaling(init.serverUrl, init.clientId, {
      onStatusOffer: (record) => this.onOffer(record),
      onStatusAnswer: (record) => this.onAnswer(record),
      onStatusIceCandidate: (record) => this.onCandidate(record),
      onStatusRequestOffer: (record) => this.onRequestOffer(record),
    });
    this.signaling.setRoomId(String(init.roomId));
  }

  /** Follows the room: set up while a room and the own id exist, started afresh when either changes. */
  follow(room: LaneRoom, handlers: LaneHandlers): void {
    const { roomId, clientId } = room;
    if (roomId === null || !clientId) {
      if (this.init) this.close();
      return;
    }
    if (this.init?.roomId === roomId && this.init.clientId === clientId) {
      if (this.init.isHost !== room.isHost || this.init.hostId !== room.hostId)
        this.updateAuthority(room.isHost, room.hostId);
      return;
    }
    this.initialize({
      serverUrl: this.deps.serverUrl(),
      roomId,
      clientId,
      isHost: room.isHost,
      hostId: room.hostId,
      ...handlers,
    });
  }

  close(): void {
    for (const peer of [...this.sessions.values()].map((s) => s.peerId)) this.closeSession(peer);
    this.signaling?.disconnect();
    this.signaling = null;
    this.init = null;
    this.queued.clear();
    this.earlyCandidates.clear();
    this.startedAt.clear();
    this.answeredAt.clear();
    this.lastStatus = null;
    this.reportsFrom.clear();
  }

  updateAuthority(isHost: boolean, hostId: string | null): void {
    const init = this.init;
    if (!init) return;
    const previous = init.hostId;
    init.isHost = isHost;
    init.hostId = hostId;
    if (previous && previous !== hostId && previous !== init.clientId) this.closeSession(previous);
    // A client that is no longer the host keeps no lanes but the one to the new host.
    if (!isHost) for (const s of [...this.sessions.values()]) if (s.peerId !== hostId) this.closeSession(s.peerId);
    // A new teacher sees this student's state at once rather than at the next periodic report.
    if (!isHost && hostId && hostId !== previous && hostId !== init.clientId) this.resendLastStatus(hostId);
  }

  sendStatusToHost(hostId: string, report: unknown): void {
    this.lastStatus = report;
    this.sendPayload(hostId, { type: STATUS_REPORT_TYPE, payload: report });
  }

  resendLastStatus(hostId?: string): void {
    const target = hostId ?? this.init?.hostId;
    if (target && this.lastStatus !== null) this.sendStatusToHost(target, this.lastStatus);
  }

  sendSyncRequest(studentId: string, request?: StatusSyncRequest): void {
    const init = this.init;
    if (!init) return;
    const payload = request ?? {
      roomId: init.roomId,
      targetClientIds: [studentId],
      requestedAt: this.deps.timers.now(),
    };
    this.sendPayload(studentId, { type: STATUS_SYNC_REQUEST_TYPE, payload });
  }

  requestNegotiation(peerId: string): void {
    void this.negotiate(peerId);
  }

  /** Each lane's channel state and the reports it brought, by peer: what diagnostics and tests read. */
  state(): Record<string, { channel: string; reports: number }> {
    const states: Record<string, { channel: string; reports: number }> = {};
    for (const s of this.sessions.values())
      states[s.peerId] = { channel: s.channel?.readyState ?? 'none', reports: this.reportsFrom.get(s.peerId) ?? 0 };
    return states;
  }

  /** The lane's connection to a peer once its status channel is open, for other channels to ride on. */
  connectionTo(peerId: string): RTCPeerConnection | null {
    const sessionId = this.sessionIdOf(peerId);
    const session = sessionId ? this.sessions.get(sessionId) : undefined;
    return session?.channel?.readyState === 'open' ? session.pc : null;
  }

  onOtherChannel(taker: (peerId: string, channel: RTCDataChannel) => void): () => void {
    this.channelTakers.add(taker);
    return () => void this.channelTakers.delete(taker);
  }

  // ---- sessions

  private sessionIdOf(peerId: string): string | null {
    const init = this.init;
    return init ? statusLaneSessionId(init.roomId, init.clientId, peerId) : null;
  }

  private openSession(peerId: string, sessionId: string): Session {
    const existing = this.sessions.get(sessionId);
    if (existing) return existing;
    const pc = this.deps.createPeerConnection();
    const session: Session = { peerId, pc, channel: null, candidates: this.earlyCandidates.get(sessionId) ?? [] };
    this.earlyCandidates.delete(sessionId);
    this.sessions.set(sessionId, session);
    pc.onicecandidate = (event) => {
      const candidate = event.candidate;
      if (!candidate?.candidate || this.sessions.get(sessionId) !== session) return;
      this.signaling?.sendStatusIceCandidate(
        sessionId,
        peerId,
        candidate.toJSON() as RTCIceCandidateInit & {
          candidate: string;
        },
      );
    };
    pc.ondatachannel = (event) => {
      if (this.sessions.get(sessionId) !== session) return;
      if (event.channel.label === STATUS_CHANNEL_LABEL) this.adoptChannel(session, sessionId, event.channel);
      else for (const take of this.channelTakers) take(peerId, event.channel);
    };
    pc.onconnectionstatechange = () => {
      const state = pc.connectionState;
      // A dead connection is dropped so the next negotiation starts afresh.
      if ((state === 'failed' || state === 'closed') && this.sessions.get(sessionId) === session) {
        this.deps.log.warn(`${TAG} lane to ${peerId} ${state}`);
        this.closeSession(peerId);
      }
    };
    return session;
  }

  private adoptChannel(session: Session, sessionId: string, channel: RTCDataChannel): void {
    session.channel = channel;
    channel.onopen = () => {
      if (this.sessions.get(sessionId) !== session) return;
      this.startedAt.delete(sessionId);
      const waiting = this.queued.get(sessionId) ?? [];
      this.queued.delete(sessionId);
      for (const text of waiting) this.transmit(channel, text, session.peerId);
    };
    channel.onmessage = (event) => this.onChannelMessage(session.peerId, event.data);
  }

  private closeSession(peerId: string): void {
    const sessionId = this.sessionIdOf(peerId);
    const entry = [...this.sessions].find(([, s]) => s.peerId === peerId);
    if (entry) {
      const [id, session] = entry;
      this.sessions.delete(id);
      try {
        session.channel?.close();
        session.pc.close();
      } catch (error) {
        this.deps.log.warn(`${TAG} closing the lane to ${peerId} failed:`, error);
      }
      this.startedAt.delete(id);
      this.answeredAt.delete(id);
    }
    if (sessionId) {
      this.startedAt.delete(sessionId);
      this.answeredAt.delete(sessionId);
    }
  }

  // ---- payloads

  private sendPayload(peerId: string, message: { type: string; payload: unknown }): void {
    const init = this.init;
    const sessionId = this.sessionIdOf(peerId);
    if (!init || !sessionId || peerId === init.clientId) return;
    const text = JSON.stringify(message);
    const channel = this.sessions.get(sessionId)?.channel;
    if (channel?.readyState === 'open') {
      this.transmit(channel, text, peerId);
      return;
    }
    const queue = this.queued.get(sessionId) ?? [];
    queue.push(text);
    if (queue.length > MAX_QUEUED_PAYLOADS) queue.splice(0, queue.length - MAX_QUEUED_PAYLOADS);
    this.queued.set(sessionId, queue);
    this.requestNegotiation(peerId);
  }

  private transmit(channel: RTCDataChannel, text: string, peerId: string): void {
    try {
      channel.send(text);
    } catch (error) {
      this.deps.log.warn(`${TAG} send to ${peerId} failed:`, error);
    }
  }

  private onChannelMessage(peerId: string, data: unknown): void {
    const init = this.init;
    if (!init || typeof data !== 'string') return;
    let message: { type?: unknown; payload?: unknown };
    try {
      message = JSON.parse(data) as typeof message;
    } catch {
      this.deps.log.warn(`${TAG} unreadable message from ${peerId}`);
      return;
    }
    if (message.type === STATUS_REPORT_TYPE && init.isHost) {
      this.reportsFrom.set(peerId, (this.reportsFrom.get(peerId) ?? 0) + 1);
      init.onReport(peerId, message.payload);
    } else if (message.type === STATUS_SYNC_REQUEST_TYPE && !init.isHost && peerId === init.hostId)
      init.onSyncRequest(peerId, message.payload);
  }

  // ---- negotiation

  private async negotiate(peerId: string): Promise<void> {
    const init = this.init;
    const signaling = this.signaling;
    const sessionId = this.sessionIdOf(peerId);
    if (!init || !signaling || !sessionId || !init.clientId || peerId === init.clientId) return;
    const existing = this.sessions.get(sessionId);
    if (existing?.channel?.readyState === 'open' || existing?.pc.connectionState === 'connected') return;
    const now = this.deps.timers.now();
    const started = this.startedAt.get(sessionId);
    if (started !== undefined && (init.isHost || now - started < NEGOTIATION_WINDOW_MS)) return;
    if (!init.isHost && existing && existing.pc.signalingState !== 'stable' && existing.pc.connectionState !== 'new')
      return;
    // A finished negotiation whose connection is gone is replaced, not renegotiated.
    if (init.isHost && existing && existing.pc.remoteDescription && existing.pc.signalingState === 'stable')
      this.closeSession(peerId);
    this.startedAt.set(sessionId, now);
    const unmark = () => {
      if (this.startedAt.get(sessionId) === now) this.startedAt.delete(sessionId);
    };
    if (!init.isHost) {
      try {
        if (!(await signaling.sendStatusRequestOfferAsync(sessionId, peerId))) unmark();
      } catch (error) {
        unmark();
        this.deps.log.warn(`status-lane participant negotiation request failed for ${peerId}`, error);
      }
      return;
    }
    try {
      const session = this.openSession(peerId, sessionId);
      if (!session.channel)
        this.adoptChannel(session, sessionId, session.pc.createDataChannel(STATUS_CHANNEL_LABEL, { ordered: true }));
      if (session.pc.localDescription?.type === 'offer') return;
      const offer = await session.pc.createOffer({ offerToReceiveAudio: false, offerToReceiveVideo: false });
      await session.pc.setLocalDescription(offer);
      if (this.sessions.get(sessionId) !== session) return;
      if (!(await signaling.sendStatusOfferAsync(sessionId, peerId, offer))) unmark();
    } catch (error) {
      // Unmarked so the next report or request tries again instead of waiting on a negotiation that died.
      unmark();
      this.deps.log.warn(`status-lane host negotiation failed for ${peerId}`, error);
    }
  }

  /** Only records of this room's lane from another client; a participant hears only its host, and never a request. */
  private accepted(record: SignalingRecord): boolean {
    const init = this.init;
    if (!init || record.fromId === init.clientId) return false;
    if (!init.isHost && (record.fromId !== init.hostId || record.type === 'status-request-offer')) return false;
    return record.sessionId === this.sessionIdOf(record.fromId);
  }

  private onRequestOffer(record: SignalingRecord): void {
    const init = this.init;
    if (!init?.isHost || !this.accepted(record)) return;
    const sessionId = record.sessionId as string;
    const now = this.deps.timers.now();
    const started = this.startedAt.get(sessionId);
    const answered = this.answeredAt.get(sessionId);
    const recent = (at: number | undefined) => at !== undefined && now - at < NEGOTIATION_WINDOW_MS;
    if (recent(started) || recent(answered)) return;
    this.closeSession(record.fromId);
    this.requestNegotiation(record.fromId);
  }

  private async onOffer(record: SignalingRecord): Promise<void> {
    if (!this.accepted(record) || !record.sdp) return;
    const peerId = record.fromId;
    const sessionId = record.sessionId as string;
    // Every offer comes from a fresh connection of the host, so it gets a fresh connection here too; the old one
    // could not take the new keys.
    if (this.sessions.has(sessionId)) this.closeSession(peerId);
    const session = this.openSession(peerId, sessionId);
    try {
      await session.pc.setRemoteDescription({ type: 'offer', sdp: record.sdp });
      await this.addQueuedCandidates(session);
      const answer = await session.pc.createAnswer();
      await session.pc.setLocalDescription(answer);
      if (this.sessions.get(sessionId) !== session) return;
      await this.signaling?.sendStatusAnswerAsync(sessionId, peerId, answer);
    } catch (error) {
      this.deps.log.warn(`status-lane offer handling failed for ${peerId}`, error);
    }
  }

  private async onAnswer(record: SignalingRecord): Promise<void> {
    if (!this.accepted(record) || !record.sdp) return;
    const sessionId = record.sessionId as string;
    const session = this.sessions.get(sessionId);
    if (!session || session.pc.signalingState !== 'have-local-offer') return;
    try {
      await session.pc.setRemoteDescription({ type: 'answer', sdp: record.sdp });
      await this.addQueuedCandidates(session);
      this.answeredAt.set(sessionId, this.deps.timers.now());
      this.startedAt.delete(sessionId);
    } catch (error) {
      this.deps.log.warn(`status-lane answer handling failed for ${record.fromId}`, error);
    }
  }

  private async onCandidate(record: SignalingRecord): Promise<void> {
    const raw = record.candidate;
    if (!this.accepted(record) || !raw || typeof raw.candidate !== 'string') return;
    const candidate: RTCIceCandidateInit = {
      candidate: raw.candidate,
      sdpMid: typeof raw.sdpMid === 'string' ? raw.sdpMid : null,
      sdpMLineIndex: typeof raw.sdpMLineIndex === 'number' ? raw.sdpMLineIndex : null,
    };
    const sessionId = record.sessionId as string;
    const session = this.sessions.get(sessionId);
    if (!session) {
      const early = this.earlyCandidates.get(sessionId) ?? [];
      early.push(candidate);
      this.earlyCandidates.set(sessionId, early);
      return;
    }
    if (!session.pc.remoteDescription) {
      session.candidates.push(candidate);
      return;
    }
    try {
      await session.pc.addIceCandidate(candidate);
    } catch (error) {
      this.deps.log.warn(`status-lane candidate failed for ${record.fromId}`, error);
    }
  }

  private async addQueuedCandidates(session: Session): Promise<void> {
    for (const candidate of session.candidates.splice(0)) {
      try {
        await session.pc.addIceCandidate(candidate);
      } catch (error) {
        this.deps.log.warn(`status-lane candidate failed for ${session.peerId}`, error);
      }
    }
  }
}
