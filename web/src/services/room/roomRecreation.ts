// What a recreated room gets back: the service forgot the room's class start, settings and binding with the room,
// so the teacher records them before recreating and sends them again after.
import type { TargetStudent } from '../classBinding/model';
import type { Timers } from '../http/timers';
import { MsgType } from '../socket/msgTypes';
import { withClientCapabilities } from './capabilities';
import { dataOf, joinedFrom } from './roomReplies';
import { roomRequest } from './roomRequest';
import {
  RoomRecoveryRejectedError,
  type JoinParams,
  type RoomRecoveryOutcome,
  type RoomTransport,
} from './roomServiceTypes';
import type { RoomState, RoomStateManager } from './roomState';
import type { RoomSettingsPatch } from './roomSettingsRequests';

const TAG = '[RoomService]';
export const CREATE_ROOM_TIMEOUT_MS = 8_000;

interface RecreatedRoomSnapshot {
  classStarted: boolean;
  startedBy: string;
  sameNetworkOnly: boolean;
  browserAccessAllowed: boolean;
  schoolCode: string | null;
  targetClasses: string[];
  targetStudents: TargetStudent[];
  targetGroupNames: string[];
}

function snapshotForRecreation(before: RoomState, clientId: string): RecreatedRoomSnapshot {
  return {
    classStarted: before.classStarted,
    startedBy: before.startedBy ?? clientId,
    sameNetworkOnly: before.sameNetworkOnly === true,
    browserAccessAllowed: before.browserAccessAllowed !== false,
    schoolCode: before.schoolCode,
    targetClasses: before.targetClasses ?? [],
    targetStudents: before.targetStudents ?? [],
    targetGroupNames: before.targetGroupNames ?? [],
  };
}

interface RestoreTarget {
  sendMessage(msgType: number, body: unknown): boolean;
  updateRoomSettings(patch: RoomSettingsPatch): Promise<unknown>;
  bindClass(
    roomId: number,
    schoolCode: string,
    targetClasses: string[],
    targetStudents: TargetStudent[],
    targetGroupNames: string[],
  ): Promise<unknown>;
  warn(message: string, detail: unknown): void;
}

/** Each step on its own: one that fails is logged and the others still go out. */
async function restoreRecreatedRoom(
  roomId: number,
  snapshot: RecreatedRoomSnapshot,
  target: RestoreTarget,
): Promise<void> {
  const step = async (what: string, action: () => Promise<unknown> | unknown) => {
    try {
      await action();
    } catch (error) {
      target.warn(`${TAG} Room recovery could not restore ${what}:`, error instanceof Error ? error.message : error);
    }
  };
  if (snapshot.classStarted) {
    await step('the class start', () => {
      if (!target.sendMessage(MsgType.START_CLASS, { roomId, startedBy: snapshot.startedBy })) {
        throw new Error('START_CLASS not sent');
      }
    });
  }
  if (snapshot.sameNetworkOnly) {
    await step('sameNetworkOnly', () => target.updateRoomSettings({ sameNetworkOnly: true }));
  }
  if (!snapshot.browserAccessAllowed) {
    await step('browser access', () => target.updateRoomSettings({ browserAccessAllowed: false }));
  }
  const targets = [snapshot.targetClasses, snapshot.targetStudents, snapshot.targetGroupNames];
  const schoolCode = snapshot.schoolCode;
  if (schoolCode && targets.some((list) => list.length > 0)) {
    await step('the class binding', () =>
      target.bindClass(roomId, schoolCode, snapshot.targetClasses, snapshot.targetStudents, snapshot.targetGroupNames),
    );
  }
}

/**
 * Asks the service to recreate the room under its old code. Rejects with `room_in_use` while the code is taken
 * and with `not_recovered` when the service made a new room instead (left again at once).
 */
export async function requestRecreation(
  transport: RoomTransport,
  timers: Timers,
  body: Record<string, unknown>,
  clientId: string,
  roomCode: string,
): Promise<Record<string, unknown>> {
  const reply = await roomRequest(
    transport,
    timers,
    MsgType.CREATE_ROOM,
    body,
    CREATE_ROOM_TIMEOUT_MS,
    () => new Error('CREATE_ROOM_RESPONSE_TIMEOUT'),
    () => new Error('Failed to send create room message'),
  );
  const data = reply ? dataOf(reply) : {};
  if (!reply || reply.status !== 'success') {
    if (reply?.message === 'room_code_in_use') throw new RoomRecoveryRejectedError('room_in_use');
    throw new Error(reply?.message || 'Failed to create room');
  }
  if (data.recovered !== true || data.roomCode !== roomCode) {
    // The service made a new room instead: leave it again, this client wants its old code or nothing.
    transport.sendMessage(MsgType.LEAVE_ROOM, { clientId, roomId: data.roomId });
    throw new RoomRecoveryRejectedError('not_recovered');
  }
  return data;
}

export interface RecreationHost {
  /** The room this client is in now (another one supersedes the recreation). */
  joinParams(): JoinParams | null;
  recoveryToken(): string | null;
  freshToken(): Promise<string | null>;
  state(): RoomState;
  /** Sends the recreation request: it answers the recreated room's data or rejects. */
  request(params: JoinParams, token: string, recoveryToken: string, sameNetworkOnly: boolean): Promise<Data>;
  /** Takes the recreated room as this client's room. */
  apply(params: JoinParams, token: string, data: Data): void;
  restore: RestoreTarget;
  warn(message: string, detail?: unknown): void;
  recovered(roomCode: string): void;
}

type Data = Record<string, unknown>;

/** Takes the recreated room into the room state as this client's room. */
export function enterRecreatedRoom(
  state: RoomStateManager,
  params: JoinParams,
  host: string,
  data: Data,
  nowMs: number,
) {
  state.setCurrentClient(params.clientId);
  state.handleRoomJoined({
    ...joinedFrom(data),
    hostId: host,
    isHost: host === params.clientId,
    clientCount: 1,
    clients: undefined,
    joinedAt: new Date(nowMs).toISOString(),
  });
  // The recreated room holds only this client; the others come back with their own joins.
  const self = state.getState().clients[params.clientId] ?? withClientCapabilities(params.profile, () => null);
  state.updateRoom({ clients: { [params.clientId]: self }, clientIds: [params.clientId] });
}

/** The teacher has the service recreate its lost room under the old code, then sends the room's state again. */
export async function recreateRoom(host: RecreationHost): Promise<RoomRecoveryOutcome> {
  const params = host.joinParams();
  const recoveryToken = host.recoveryToken();
  if (!params || !recoveryToken || !params.authToken || !params.profile) {
    host.warn(`${TAG} Room recovery impossible event_code=ROOM_RECOVERY_FAILED reason=missing_credentials`);
    return 'failed';
  }
  const token = (await host.freshToken()) ?? params.authToken;
  if (host.joinParams() !== params) return 'done';
  const snapshot = snapshotForRecreation(host.state(), params.clientId);
  host.warn(`${TAG} Recreating the room event_code=ROOM_RECOVERY_ATTEMPT roomCode=${params.roomCode}`);
  try {
    const data = await host.request(params, token, recoveryToken, snapshot.sameNetworkOnly);
    if (host.joinParams() !== params) throw new RoomRecoveryRejectedError('superseded');
    host.apply(params, token, data);
  } catch (error) {
    if (error instanceof RoomRecoveryRejectedError && error.reason === 'room_in_use') {
      host.warn(`${TAG} Room code still in use event_code=ROOM_RECOVERY_ROOM_EXISTS roomCode=${params.roomCode}`);
      return 'room_exists';
    }
    if (error instanceof RoomRecoveryRejectedError && error.reason === 'superseded') return 'done';
    const detail = error instanceof Error ? error.message : error;
    host.warn(`${TAG} Room recovery failed event_code=ROOM_RECOVERY_FAILED:`, detail);
    return 'failed';
  }
  const roomId = host.state().roomId;
  if (roomId !== null) await restoreRecreatedRoom(roomId, snapshot, host.restore);
  host.recovered(params.roomCode);
  return 'done';
}
