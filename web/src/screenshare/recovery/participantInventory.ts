// What the teacher holds for one participant, and the teardown-reason questions the clean-up roads ask about it.
import { sendKey } from '../peers/peerKeys';
import { classifyTeardownReason } from '../peers/teardownReasons';
import type { PathTables } from '../orvel-webrtc/pathTables';

export interface ParticipantInventory {
  participantId: string;
  sendPeerKey: string;
  recvPeerKeys: string[];
  sendPeerExists: boolean;
  recvPeerExists: boolean;
  hasRemoteStream: boolean;
  hasDataChannel: boolean;
}

type InventoryTables = Pick<PathTables, 'peerConnections' | 'dataChannels' | 'remoteStreams'>;

export function buildParticipantInventory(
  tables: InventoryTables,
  participantId: string,
  recvPeerKeys: string[],
): ParticipantInventory {
  const send = sendKey(participantId);
  return {
    participantId,
    sendPeerKey: send,
    recvPeerKeys: [...recvPeerKeys],
    sendPeerExists: tables.peerConnections.has(send),
    recvPeerExists: recvPeerKeys.some((key) => tables.peerConnections.has(key)),
    // A student's realtime video lives under its receive key, not its id.
    hasRemoteStream: [participantId, ...recvPeerKeys].some((key) => tables.remoteStreams.has(key)),
    hasDataChannel: [send, ...recvPeerKeys].some((key) => tables.dataChannels.has(key)),
  };
}

export const classifyReason = (reason: unknown) => classifyTeardownReason(reason);

export const isRecvScopedReason = (reason: unknown): boolean => {
  const { policy } = classifyTeardownReason(reason);
  return policy.scope === 'route' && policy.routeScope === 'recv';
};

export const isSendScopedReason = (reason: unknown): boolean => {
  const { policy } = classifyTeardownReason(reason);
  return policy.scope === 'route' && policy.routeScope === 'send';
};

// Nothing is held for the participant on the paths the reason touches.
export function hasNothingToCleanup(inventory: ParticipantInventory, reason: unknown): boolean {
  const recv = inventory.recvPeerExists;
  const send = inventory.sendPeerExists || inventory.hasDataChannel;
  if (isRecvScopedReason(reason)) return !recv && !inventory.hasRemoteStream;
  if (isSendScopedReason(reason)) return !send;
  return !recv && !send && !inventory.hasRemoteStream;
}
