// Takes down what one directional peer key holds (its connection, channel, marks and timers) and what a participant
// shares across its keys (queued candidates, receive residue, a native answer wait, the remote stream).
import type { PathTables } from '../orvel-webrtc/pathTables';
import type { RecvResidueCleaner } from './recvResidue';

export interface PeerArtifactHost {
  tables: Pick<PathTables, 'peerConnections' | 'dataChannels' | 'pendingIceCandidates' | 'stopRemoteStream'>;
  // Forgets the key's quality mode, negotiation state, offer marks and recovery and restart marks.
  clearKeyState(peerKey: string): void;
  // Cancels the key's pending clean-up, disconnect grace and ICE-restart timers.
  cancelKeyTimers(peerKey: string): void;
  residue: Pick<RecvResidueCleaner, 'clearTerminalRecvResidue' | 'clearRecoverable'>;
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
    this.host.clearKeyState(peerKey);
    this.host.cancelKeyTimers(peerKey);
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
