// The pre-class reads of the classroom service: the open rooms of the student's class for the banner and the room
// the student should join now. Both answer {status: "success", data}; anything else is a failure with the reply's
// message.

export const ROOMS_FAILED = 'Failed to fetch preclass rooms';
export const TARGET_FAILED = 'Failed to fetch preclass target';

export interface PreclassRoom {
  roomId: number | string;
  roomCode: string;
  hostName?: string | null;
  hostAvatarUrl?: string | null;
  clientCount?: number;
}

export interface PreclassRoomsReply {
  revision: string | number | null;
  pollAfterMs: number | null;
  unchanged: boolean;
  rooms: PreclassRoom[];
}

export interface PreclassTargetReply {
  revision: string | number | null;
  shouldJoin: boolean;
  target: { roomCode: string; hostName?: string | null } | null;
  pollAfterMs: number | null;
  waiting: boolean;
  queuePosition: number;
}

// GET on the classroom service; resolves with the reply body, rejects with the HTTP failure.
export type ServiceGet = (
  path: string,
  params: Record<string, unknown>,
  headers: Record<string, string>,
) => Promise<unknown>;

const record = (value: unknown): Record<string, unknown> | null =>
  typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : null;

function dataOf(reply: unknown, fallback: string): Record<string, unknown> {
  const body = record(reply);
  const data = record(body?.data);
  if (body?.status !== 'success' || !data) {
    throw new Error(typeof body?.message === 'string' && body.message ? body.message : fallback);
  }
  return data;
}

const revisionOf = (value: unknown) => (typeof value === 'string' || typeof value === 'number' ? value : null);
const numberOrNull = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : null);
const revisionParams = (lastRevision: string | number | null) =>
  lastRevision === null || lastRevision === '' ? {} : { lastRevision };

export async function fetchPreclassRooms(
  get: ServiceGet,
  bannerToken: string,
  lastRevision: string | number | null,
): Promise<PreclassRoomsReply> {
  const data = dataOf(
    await get('/proxy/preclass/rooms', revisionParams(lastRevision), { Authorization: `Bearer ${bannerToken}` }),
    ROOMS_FAILED,
  );
  const rooms = Array.isArray(data.rooms)
    ? data.rooms.filter((room): room is PreclassRoom => typeof record(room)?.roomCode === 'string')
    : [];
  return {
    revision: revisionOf(data.revision),
    pollAfterMs: numberOrNull(data.pollAfterMs),
    unchanged: data.unchanged === true,
    rooms,
  };
}

export async function fetchPreclassTarget(
  get: ServiceGet,
  autoConnectToken: string,
  deviceId: string,
  lastRevision: string | number | null,
): Promise<PreclassTargetReply> {
  const data = dataOf(
    await get('/proxy/preclass/target', revisionParams(lastRevision), {
      Authorization: `Bearer ${autoConnectToken}`,
      'X-Device-Id': deviceId,
    }),
    TARGET_FAILED,
  );
  const target = record(data.target);
  return {
    revision: revisionOf(data.revision),
    shouldJoin: data.shouldJoin === true,
    target:
      target && typeof target.roomCode === 'string' && target.roomCode !== ''
        ? { roomCode: target.roomCode, hostName: typeof target.hostName === 'string' ? target.hostName : null }
        : null,
    pollAfterMs: numberOrNull(data.pollAfterMs),
    waiting: data.waiting === true,
    queuePosition: numberOrNull(data.queuePosition) ?? 0,
  };
}
