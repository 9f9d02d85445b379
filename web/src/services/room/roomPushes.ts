// The messages the service pushes about the room this client is in: roster updates (merged into the room state and
// fanned out to the peer layer), the host's connection state and the verbose-logging order. Single page thread.
import type { Timers } from '../http/timers';
import type { SocketEnvelope } from '../socket/msgTypes';
import { applyVerboseOrder } from './monitoringVerbose';
import { MembershipFloodGuard } from './recoveryPolicy';
import { dataOf, payloadOf } from './roomReplies';
import type { RoomSession } from './roomSession';
import type { RoomClassService, RoomLogStore, RoomMonitorEvent, RoomPeers } from './roomServiceTypes';
import type { RoomStateManager } from './roomState';
import { mergeRoomStateUpdate, type RosterRevision, type RoomStateEvent } from './roomStateUpdate';

const TAG = '[RoomService]';

export interface RoomPushesHost {
  state: RoomStateManager;
  roster: RosterRevision;
  timers: Timers;
  peers: RoomPeers;
  logStore?: RoomLogStore;
  warn(...args: unknown[]): void;
  monitor(event: RoomMonitorEvent): void;
  session(): RoomSession | null;
  classService(): RoomClassService | null;
  skipPeerFanout(roomId: number | string | null | undefined, current: number | null): boolean;
  ownJoinSeen(clientId: string, activeStreams: unknown): void;
  ownActiveStreams(activeStreams: unknown[]): void;
}

export class RoomPushes {
  private readonly floodGuard = new MembershipFloodGuard();
  private membershipSeq = 0;

  constructor(private readonly host: RoomPushesHost) {}

  onRoomStateUpdate(envelope: SocketEnvelope): void {
    if (envelope.status !== 'success') return;
    const host = this.host;
    const event = dataOf(envelope) as RoomStateEvent;
    const type = event.eventType;
    const clientId = typeof event.clientId === 'string' ? event.clientId : '';
    if (type === 'join' || type === 'leave') {
      this.membershipSeq += 1;
      const admitted = this.floodGuard.admit(clientId, host.timers.now());
      if (admitted) {
        const suppressed = admitted.suppressedSinceLast;
        host.monitor({
          level: suppressed > 0 ? 'warn' : 'info',
          eventCode: 'ROOM_MEMBERSHIP_EVT',
          message:
            `Room membership ${type} clientId=${clientId} clientCount=${String(event.clientCount)}` +
            ` seq=${this.membershipSeq}`,
          ...(suppressed > 0 ? { context: { suppressedSinceLast: suppressed } } : {}),
        });
      }
    } else {
      host.monitor({ level: 'info', eventCode: 'ROOM_STATE_EVT', message: `Room state ${String(type)}` });
    }
    host.session()?.notePeak(event.clientCount);
    const result = mergeRoomStateUpdate(host.state, event, host.roster);
    if (result.outOfOrder) host.warn(`${TAG} Roster revision out of order:`, result.outOfOrder);
    if (result.classEnded) host.classService()?.notifyClassEndedFromRoomState(event.clientId, event.updatedAt);
    const self = host.state.getState().currentClientId;
    if (host.skipPeerFanout(event.roomId, host.state.getState().roomId)) return;
    if (type === 'join' && clientId && clientId !== self) host.peers.notifyParticipantJoined?.(clientId);
    if (type === 'join' && clientId && clientId === self) host.ownJoinSeen(clientId, event.activeStreams);
    if (type === 'leave' && clientId && clientId !== self) host.peers.notifyParticipantLeft?.(clientId);
    if (type === 'join' && Array.isArray(event.activeStreams)) {
      if (clientId === self) host.ownActiveStreams(event.activeStreams);
      else host.peers.updateActiveStreamsFromRoomState?.(event.activeStreams);
    }
  }

  onHostConnectionState(envelope: SocketEnvelope): void {
    const payload = payloadOf(envelope);
    if (typeof payload.connected !== 'boolean' || !this.isCurrentRoom(payload.roomId)) {
      this.host.warn(`${TAG} HOST_CONNECTION_STATE ignored - not for this room or unreadable`);
      return;
    }
    this.host.state.setHostConnectionLost(!payload.connected);
  }

  // The service opens (or closes) a window in which the log store uploads everything for this room.
  onMonitoringVerbose(envelope: SocketEnvelope): void {
    applyVerboseOrder(payloadOf(envelope), {
      isCurrentRoom: (roomId) => this.isCurrentRoom(roomId),
      logStore: this.host.logStore,
      now: this.host.timers.now(),
      warn: (message) => this.host.warn(message),
      monitor: (event) => this.host.monitor(event),
    });
  }

  isCurrentRoom(roomId: unknown): boolean {
    const current = this.host.state.getState().roomId;
    const id = typeof roomId === 'string' ? roomId.trim() : roomId;
    return current !== null && (typeof id === 'number' || typeof id === 'string') && String(id) === String(current);
  }
}
