// Takes down what one directional peer key holds (its connection, channel, marks and timers) and what a participant
// shares across its keys (queued candidates, receive residue, a native answer wait, the remote stream).
import type { PathTables } from '../orvel-webrtc/pathTables';
import type { RecvResidueCleaner } from './recvResidue';

export interface PeerArtifactHost {
  tables: Pick<
    PathTables,
    | 'peerConnections'
    | 'dataChannels'
    | 'currentQualityModes'
    | 'makingOffer'
    | 'ignoreOffer'
    | 'recoveryInProgress'
    | 'restarting'
    | 'pendingIceCandidates'
    | 'remoteStreams'
    | 'stopRemoteStream'
  >;
  // Negotiation state by key, kept by the negotiation area.
  negotiationStates: Map<string, unknown>;
  // Timers by key: pending clean-ups, disconnect grace, ICE restarts.
  keyTimers: Map<string, unknown>[];
  clearTimeout(handle: unknown): void;
  residue: RecvResidueCleaner;
  clearNativeAnswerWait(participantId: string): void;
  log?: { warn(...args: unknown[]): void };
}

export class PeerArtifactCleaner {
  constructor(private readonly host: PeerArtifactHost) {}

  // Returns false when the key was preserved.
  cleanupDirectionalPeerArtifacts(peerKey: string, preserve = false): boolean {
    if (preserve) return false;
    const { tables } = this.host;
    const pc = tables.peerConnections.get(peerKey);
    if (pc) {
      try {
        pc.close();
      } catch (error) {
        this.host.log?.warn('[PeerArtifacts] Peer connection close failed', peerKey, error);
      }
      tables.peerConnections.delete(peerKey);
    }
    const channel = tables.dataChannels.get(peerKey);
    if (channel) {
      if (channel.readyState === 'open' || channel.readyState === 'connecting') {
        try {
          channel.close();
        } catch {
          // a channel that fails to close is gone with its connection
        }
      }
      tables.dataChannels.delete(peerKey);
    }
    tables.currentQualityModes.delete(peerKey);
    this.host.negotiationStates.delete(peerKey);
    for (const set of [tables.makingOffer, tables.ignoreOffer, tables.recoveryInProgress, tables.restarting]) {
      set.delete(peerKey);
    }
    for (const timers of this.host.keyTimers) {
      const handle = timers.get(peerKey);
      if (handle !== undefined) this.host.clearTimeout(handle);
      timers.delete(peerKey);
    }
    return true;
  }

  cleanupParticipantSharedArtifacts(
    participantId: string,
    recvPeerKey: string,
    keepRemoteStream: boolean,
    terminal: boolean,
  ): void {
    const { tables, residue } = this.host;
    tables.pendingIceCandidates.delete(recvPeerKey);
    tables.pendingIceCandidates.delete(participantId);
    if (terminal) residue.clearTerminalRecvResidue(participantId);
    else residue.clearRecoverable(participantId);
    this.host.clearNativeAnswerWait(participantId);
    if (!keepRemoteStream) tables.stopRemoteStream(participantId);
  }
}
