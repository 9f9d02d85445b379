// The device's side of the setup socket and of the administrator consoles' peer connections: it authenticates on the
// socket, answers each console's offer, and hands every command a console sends over its data channel to the client,
// which claims, runs and acknowledges it. The client owns the timers and the poll; the link owns the socket, its
// reconnect back-off and the peers. One page thread.
import { errorMessage, isRecord, SetupErrorCode } from './setupErrors';
import type { SetupCredentials } from './setupStore';
import {
  BACKOFF_MAX_MS,
  FALLBACK_SECOND_POLL_MS,
  RECONNECT_JITTER_MS,
  RETRY_FIRST_MS,
  isCommandId,
  type InitialSetupDeps,
  type SetupChannelLike,
  type SetupPeerLike,
  type SetupSocketLike,
} from './setupRequests';

const TAG = '[InitialSetup]';
const RECONNECT_TIMER = 'reconnect';

// What the link needs of its client.
export interface OperatorLinkHost {
  live(): boolean;
  credentials(): SetupCredentials | null;
  // A named one-shot timer that runs only while the client is live; `cancel` drops it.
  later(name: string, ms: number, job: () => void): void;
  cancel(name: string): void;
  poll(): void;
  socketOpened(): void;
  socketClosed(): void;
  execute(commandId: string, channel: SetupChannelLike): void;
}

interface Peer {
  connection: SetupPeerLike;
  pendingCandidates: unknown[];
}

export class SetupOperatorLink {
  private socket: SetupSocketLike | null = null;
  private reconnectAttempts = 0;
  private readonly peers = new Map<string, Peer>();

  constructor(
    private readonly deps: InitialSetupDeps,
    private readonly host: OperatorLinkHost,
  ) {}

  socketOpen(): boolean {
    return this.socket !== null && this.socket.readyState === 1;
  }

  // Closes the socket and every console's peer.
  close(): void {
    this.closeSocket();
    for (const operatorId of [...this.peers.keys()]) this.closePeer(operatorId);
  }

  connectSocket(): void {
    const credentials = this.host.credentials();
    if (!this.host.live() || !credentials || this.socket) return;
    const placeholder = { readyState: 0 } as SetupSocketLike;
    this.socket = placeholder;
    void this.deps.socketUrl().then(
      (url) => {
        if (this.socket !== placeholder) return;
        if (!this.host.live()) {
          this.socket = null;
          return;
        }
        this.attachSocket(this.deps.openSocket(url), credentials);
      },
      (error: unknown) => {
        if (this.socket === placeholder) this.socket = null;
        this.deps.log.warn(`${TAG} setup socket address unavailable:`, errorMessage(error));
        this.scheduleReconnect();
      },
    );
  }

  private attachSocket(socket: SetupSocketLike, credentials: SetupCredentials): void {
    this.socket = socket;
    const mine = () => this.socket === socket && this.host.live();
    socket.onopen = () => {
      if (!mine()) return;
      this.reconnectAttempts = 0;
      this.host.socketOpened();
      socket.send(
        JSON.stringify({
          type: 'authenticate',
          deviceId: credentials.stableDeviceId,
          secret: credentials.deviceSecret,
        }),
      );
    };
    socket.onmessage = (event) => {
      if (mine()) this.onSocketMessage(event.data);
    };
    socket.onerror = () => {
      if (mine()) socket.close();
    };
    socket.onclose = () => {
      if (this.socket !== socket) return;
      this.socket = null;
      if (!this.host.live()) return;
      this.host.socketClosed();
      this.scheduleReconnect();
    };
  }

  private scheduleReconnect(): void {
    if (!this.host.live()) return;
    const delay =
      Math.min(BACKOFF_MAX_MS, RETRY_FIRST_MS * 2 ** Math.min(this.reconnectAttempts, 4)) +
      this.deps.random() * RECONNECT_JITTER_MS;
    this.reconnectAttempts += 1;
    this.host.later(RECONNECT_TIMER, delay, () => this.connectSocket());
  }

  closeSocket(): void {
    const socket = this.socket;
    this.socket = null;
    this.host.cancel(RECONNECT_TIMER);
    if (socket && typeof socket.close === 'function') {
      socket.onopen = socket.onmessage = socket.onerror = socket.onclose = null;
      try {
        socket.close();
      } catch {
        // already closed
      }
    }
  }

  private onSocketMessage(data: unknown): void {
    let message: unknown;
    try {
      message = JSON.parse(String(data));
    } catch {
      return;
    }
    if (!isRecord(message)) return;
    switch (message.type) {
      case 'ready':
        this.host.poll();
        break;
      case 'fallback-command-available':
        this.host.poll();
        this.host.later('fallback-poll', FALLBACK_SECOND_POLL_MS, () => this.host.poll());
        break;
      case 'signal':
        if (typeof message.operatorId === 'string' && isRecord(message.payload)) {
          void this.onSignal(message.operatorId, message.payload);
        }
        break;
    }
  }

  private sendSignal(operatorId: string, payload: Record<string, unknown>): void {
    const socket = this.socket;
    if (!socket || socket.readyState !== 1) throw new Error(SetupErrorCode.signalSocketUnavailable);
    socket.send(JSON.stringify({ type: 'signal', operatorId, payload }));
  }

  // ---- operator peers

  private peerFor(operatorId: string): Peer {
    const known = this.peers.get(operatorId);
    if (known) return known;
    const connection = this.deps.createPeer();
    const peer: Peer = { connection, pendingCandidates: [] };
    this.peers.set(operatorId, peer);
    connection.onicecandidate = (event) => {
      if (!event.candidate || this.peers.get(operatorId) !== peer || !this.host.live()) return;
      const candidate = typeof event.candidate.toJSON === 'function' ? event.candidate.toJSON() : event.candidate;
      try {
        this.sendSignal(operatorId, { type: 'candidate', candidate });
      } catch (error) {
        this.deps.log.warn(`${TAG} candidate not sent:`, errorMessage(error));
      }
    };
    connection.onconnectionstatechange = () => {
      const state = connection.connectionState;
      if ((state === 'failed' || state === 'closed') && this.peers.get(operatorId) === peer) this.closePeer(operatorId);
    };
    connection.ondatachannel = (event) => this.attachChannel(event.channel, peer, operatorId);
    return peer;
  }

  private attachChannel(channel: SetupChannelLike, peer: Peer, operatorId: string): void {
    channel.onmessage = (event) => {
      if (this.peers.get(operatorId) !== peer || !this.host.live()) return;
      let message: unknown;
      try {
        message = JSON.parse(String(event.data));
      } catch {
        return;
      }
      if (!isRecord(message) || message.type !== 'command' || !isCommandId(message.commandId)) return;
      channel.send(JSON.stringify({ type: 'command-received', commandId: message.commandId }));
      this.host.execute(message.commandId, channel);
    };
  }

  private closePeer(operatorId: string): void {
    const peer = this.peers.get(operatorId);
    if (!peer) return;
    this.peers.delete(operatorId);
    const { connection } = peer;
    connection.onicecandidate = connection.onconnectionstatechange = connection.ondatachannel = null;
    try {
      connection.close();
    } catch {
      // already closed
    }
  }

  private async onSignal(operatorId: string, payload: Record<string, unknown>): Promise<void> {
    const peer = this.peerFor(operatorId);
    const { connection } = peer;
    const mine = () => this.peers.get(operatorId) === peer && this.host.live();
    try {
      if (payload.type === 'offer') {
        const sdp = isRecord(payload.sdp) ? payload.sdp.sdp : payload.sdp;
        if (typeof sdp !== 'string') return;
        await connection.setRemoteDescription({ type: 'offer', sdp });
        if (!mine()) return;
        for (const candidate of peer.pendingCandidates.splice(0)) await connection.addIceCandidate(candidate);
        if (!mine()) return;
        const answer = await connection.createAnswer();
        if (!mine()) return;
        await connection.setLocalDescription(answer);
        if (!mine()) return;
        this.sendSignal(operatorId, { type: 'answer', sdp: { type: answer.type, sdp: answer.sdp } });
      } else if (payload.type === 'candidate') {
        if (connection.remoteDescription) await connection.addIceCandidate(payload.candidate);
        else peer.pendingCandidates.push(payload.candidate);
      }
    } catch (error) {
      if (mine()) this.deps.log.warn(`${TAG} operator signal failed:`, errorMessage(error));
    }
  }
}
