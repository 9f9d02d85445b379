// Readers of the service's room replies: loose JSON in, typed values out, nothing thrown.
import type { SocketEnvelope } from '../socket/msgTypes';
import type { JoinedRoom } from './roomState';

const CODE_PATTERN = /^[a-z][a-z0-9_]{0,63}$/;

export const dataOf = (envelope: SocketEnvelope): Record<string, unknown> =>
  envelope.data && typeof envelope.data === 'object' ? (envelope.data as Record<string, unknown>) : {};
export const textOrNull = (value: unknown): string | null =>
  typeof value === 'string' && value.trim() !== '' ? value.trim() : null;
export const numberOrNull = (value: unknown): number | null =>
  typeof value === 'number' && Number.isFinite(value) ? value : null;

/** The room's host as a reply names it, under any of the names the service uses. */
export const hostOf = (data: Record<string, unknown>): string | null =>
  textOrNull(data.hostId) ?? textOrNull(data.hostClientId) ?? textOrNull(data.newHostClientId);

/** The body and the data of a pushed message, the data winning. */
export function payloadOf(envelope: SocketEnvelope): Record<string, unknown> {
  const body = envelope.body && typeof envelope.body === 'object' ? (envelope.body as Record<string, unknown>) : {};
  return { ...body, ...dataOf(envelope) };
}

/** The failure code of a JOIN_ROOM refusal: its errorCode, else its message, when it is an identifier. */
export function joinFailureCode(envelope: SocketEnvelope): string {
  const data = dataOf(envelope);
  for (const candidate of [envelope.errorCode, data.errorCode, envelope.message]) {
    if (typeof candidate === 'string' && CODE_PATTERN.test(candidate)) return candidate;
  }
  return 'join_room_rejected';
}

export function joinedFrom(data: Record<string, unknown>): JoinedRoom {
  const clients =
    data.clients && typeof data.clients === 'object' ? (data.clients as JoinedRoom['clients']) : undefined;
  return {
    roomId: numberOrNull(data.roomId),
    roomCode: textOrNull(data.roomCode),
    hostId: hostOf(data),
    isHost: data.isHost === true,
    clientCount: numberOrNull(data.clientCount) ?? undefined,
    classStarted: data.classStarted === true,
    startedBy: textOrNull(data.startedBy),
    startedAt: textOrNull(data.startedAt),
    clients,
    joinedAt: null,
    roomType: textOrNull(data.roomType),
    networkMode: textOrNull(data.networkMode),
    sameNetworkOnly: typeof data.sameNetworkOnly === 'boolean' ? data.sameNetworkOnly : undefined,
    browserAccessAllowed: typeof data.browserAccessAllowed === 'boolean' ? data.browserAccessAllowed : undefined,
  };
}
