// The per-path tables of the service: browser peer connections and data channels by peer key, remote streams by
// participant or receive key, active streams by participant, and the negotiation and recovery state of each key. Page thread.
import { candidateReceiveKeys, participantOfKey, sendKey } from '../peers/peerKeys';
import { MediaLanePeerMap } from '../peers/mediaLanePeerMap';

export interface RtpSenderLike {
  track: { kind: string } | null;
  getParameters(): { encodings?: { active?: boolean }[] };
  setParameters(parameters: { encodings?: { active?: boolean }[] }): Promise<void>;
}

export interface SessionDescriptionLike {
  type: string;
  sdp?: string;
}

export interface PeerConnectionLike {
  connectionState: string;
  iceConnectionState: string;
  signalingState: string;
  close(): void;
  // Share and receive connections also listen for 'track', 'datachannel' and 'icecandidate', whose handlers read
  // the event.
  addEventListener(
    name: 'connectionstatechange' | 'iceconnectionstatechange' | 'track' | 'icecandidate' | 'datachannel',
    fn: (event?: unknown) => void,
  ): void;
  createOffer?(options?: {
    iceRestart?: boolean;
    offerToReceiveAudio?: boolean;
    offerToReceiveVideo?: boolean;
  }): Promise<SessionDescriptionLike>;
  setLocalDescription?(description: SessionDescriptionLike): Promise<void>;
  getSenders?(): RtpSenderLike[];
}

export interface DataChannelLike {
  readyState: string;
  close(): void;
}

export interface MediaTrackLike {
  kind: string;
  readyState: string;
  muted?: boolean;
  stop(): void;
}

export interface StreamLike {
  getTracks(): MediaTrackLike[];
}

// A student's native realtime session to its teacher, as the tables, the stop and the negotiation see it.
export interface NativeRealtimeSession {
  applyAnswer(sdp: string): Promise<void>;
  addRemoteIce(candidate: {
    candidate?: string;
    sdpMid?: string | null;
    sdpMLineIndex?: number | null;
  }): Promise<unknown>;
  stop(): Promise<unknown>;
}

// Live states of a path: connection, ICE or channel still up or coming up.
export const pathAlive = (pc: PeerConnectionLike | undefined, channel: DataChannelLike | undefined): boolean =>
  ['connected', 'connecting'].includes(pc?.connectionState ?? '') ||
  ['connected', 'checking', 'completed'].includes(pc?.iceConnectionState ?? '') ||
  ['open', 'connecting'].includes(channel?.readyState ?? '');

export class PathTables {
  // Kept per media lane, so a lane can be listed or cleared without touching the others.
  readonly peerConnections = new MediaLanePeerMap<PeerConnectionLike>();
  readonly dataChannels = new Map<string, DataChannelLike>();
  readonly remoteStreams = new Map<string, StreamLike>();
  // Participants whose stream the screens show.
  readonly activeStreams = new Set<string>();
  readonly nativeRealtimeSendSessions = new Map<string, NativeRealtimeSession>();

  // Negotiation, by peer key unless named otherwise.
  readonly makingOffer = new Set<string>();
  readonly ignoreOffer = new Set<string>();
  readonly processingOffers = new Set<string>(); // by participant
  readonly pendingIceCandidates = new Map<string, unknown[]>();
  readonly localOfferMetadataByPeer = new Map<string, Record<string, unknown>>();
  readonly lastOfferSentTime = new Map<string, number>();
  readonly lastAnswerAppliedAt = new Map<string, number>();
  // The key an answer from the participant is routed to while an ICE restart of that key is out.
  readonly answerRoutePins = new Map<string, string>(); // by participant

  // Recovery, by peer key.
  readonly recoveryInProgress = new Set<string>();
  readonly restarting = new Set<string>();
  readonly realtimeTransitionInProgress = new Set<string>();
  readonly isRealtimeMode = new Set<string>();
  readonly currentQualityModes = new Map<string, string>();
  readonly lifecycleCauseByKey = new Map<string, string>();
  // When a send path took its recovery lock, was last rebuilt or answered, and last showed transport progress.
  readonly sendRecoveryWarmupAt = new Map<string, number>();
  readonly lastSendRebuildAt = new Map<string, number>();
  readonly lastSendTransportProgressAt = new Map<string, number>();
  // When each path last became connected.
  readonly connectedSince = new Map<string, number>();

  // The receive keys of a participant, the one with a live connection first.
  receiveKeys(participantId: string): string[] {
    const keys = candidateReceiveKeys(
      participantId,
      this.isRealtimeMode.has(sendKey(participantId)) ? 'realtime' : null,
    );
    return keys.sort((a, b) => Number(this.peerConnections.has(b)) - Number(this.peerConnections.has(a)));
  }

  // Everyone with a path, a stream or a shown stream here.
  trackedParticipants(): string[] {
    const ids = new Set<string>([...this.remoteStreams.keys(), ...this.activeStreams]);
    for (const key of [...this.peerConnections.keys(), ...this.dataChannels.keys()]) {
      const id = participantOfKey(key);
      if (id) ids.add(id);
    }
    return [...ids];
  }

  // Forgets the negotiation and recovery state of one key.
  clearKeyState(key: string): void {
    for (const set of [this.makingOffer, this.ignoreOffer, this.recoveryInProgress, this.restarting]) set.delete(key);
    for (const set of [this.realtimeTransitionInProgress, this.isRealtimeMode]) set.delete(key);
    for (const map of [
      this.pendingIceCandidates,
      this.localOfferMetadataByPeer,
      this.lastOfferSentTime,
      this.lastAnswerAppliedAt,
      this.currentQualityModes,
      this.sendRecoveryWarmupAt,
      this.lastSendRebuildAt,
      this.lastSendTransportProgressAt,
      this.connectedSince,
    ]) {
      map.delete(key);
    }
  }

  // A participant's remote streams: the teacher keeps a student's under its receive keys ("recv-rt-<id>" for
  // realtime video), others under the participant id.
  remoteStreamKeys(participantId: string): string[] {
    return [participantId, ...candidateReceiveKeys(participantId)].filter((key) => this.remoteStreams.has(key));
  }

  hasRemoteStream(participantId: string): boolean {
    return this.remoteStreamKeys(participantId).length > 0;
  }

  // Stops and forgets every remote stream of the participant (or of one key), so that none outlives the session
  // that produced it: a student who comes back under the same id must not be shown its old stream.
  stopRemoteStream(participantId: string): void {
    for (const key of this.remoteStreamKeys(participantId)) {
      for (const track of this.remoteStreams.get(key)?.getTracks() ?? []) {
        try {
          track.stop();
        } catch {
          // a track that cannot stop is already gone
        }
      }
      this.remoteStreams.delete(key);
    }
  }

  private all() {
    return Object.entries(this).filter(
      ([, value]) => value instanceof Map || value instanceof Set || value instanceof MediaLanePeerMap,
    ) as [string, Map<unknown, unknown> | Set<unknown> | MediaLanePeerMap<unknown>][];
  }

  clearAll(): void {
    for (const [, table] of this.all()) table.clear();
  }

  // What the page's memory sampler reads: the live connection objects and every entry the tables hold, so that
  // entries left behind by torn-down peers show as growth between samples.
  memoryGauge(): Record<string, number> {
    let entries = 0;
    for (const [, table] of this.all()) entries += table.size;
    return {
      peerConnections: this.peerConnections.size,
      dataChannels: this.dataChannels.size,
      remoteStreams: this.remoteStreams.size,
      tableEntries: entries,
    };
  }

  // The size of every table that is not empty.
  sizes(): Record<string, number> {
    return Object.fromEntries(
      this.all()
        .filter(([, table]) => table.size > 0)
        .map(([name, table]) => [name, table.size]),
    );
  }
}
