// What a JOIN_ROOM refusal means for the client, and the room's network mode against the stored one.
import type { SocketEnvelope } from '../socket/msgTypes';
import { dataOf, joinFailureCode, numberOrNull } from './roomReplies';
import { JoinRoomError, type JoinOptions, type JoinParams, type RoomServiceDeps } from './roomServiceTypes';

const TAG = '[RoomService]';

export interface JoinRefusalSide {
  roomGoneWaitActive(): boolean;
  lastJoinParams(): JoinParams | null;
  canRecreateRoom(params: JoinParams): boolean;
  warn(message: string): void;
  failed(code: string): void;
  disconnect(): void;
}

/** The error a refusal becomes; the connection stays only while the lost room may still come back. */
export function joinRefusal(
  side: JoinRefusalSide,
  reply: SocketEnvelope,
  clientId: string,
  roomCode: string,
  options: JoinOptions,
): JoinRoomError {
  const data = dataOf(reply);
  const code = joinFailureCode(reply);
  const message = reply.message || 'Failed to join room';
  if (code === 'server_busy') {
    const retry = numberOrNull(data.retryAfterMs);
    return new JoinRoomError('server_busy', code, true, retry !== null && retry > 0 ? retry : null);
  }
  if (message.includes('room_not_found')) {
    if (options.waitForRecreatedRoom || side.roomGoneWaitActive()) {
      return new JoinRoomError(message, 'room_not_found');
    }
    const params = side.lastJoinParams();
    if (params && params.clientId === clientId && params.roomCode === roomCode && side.canRecreateRoom(params)) {
      side.warn(`${TAG} JOIN_ROOM room gone, keeping connection for room recovery`);
      return new JoinRoomError(message, 'room_not_found');
    }
  }
  side.failed(code);
  side.disconnect();
  return new JoinRoomError(message, code);
}

// The room's network mode wins over a stored one that differs, unless this client hosts the room.
export function followRoomNetworkMode(
  deps: Pick<RoomServiceDeps, 'networkMode' | 'setNetworkMode' | 'log'>,
  roomMode: string | null,
  isHost: boolean,
): void {
  if (!roomMode) return;
  const stored = deps.networkMode();
  if (roomMode === stored) return;
  deps.log.warn(`${TAG} Network mode mismatch: room=${roomMode} stored=${stored}`);
  if (!isHost) deps.setNetworkMode?.(roomMode);
}
