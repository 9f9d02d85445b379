// The room runtime-state report of a host teacher: what the road collected, with the room id and the time, sent
// fire-and-forget as message 79 while the signalling client is connected. A failure is warned once per process.
// Page thread.
import type { RuntimeState } from './teacherBroadcastRoad';

export const ROOM_RUNTIME_STATE_MSG_TYPE = 79;
export const REPORT_FAILED_TEXT = '[RoomRuntimeStateReporter] 보고 실패 (이후 동일 실패는 로그 생략)';

export interface RuntimeStateTransport {
  isConnected(): boolean;
  sendRequestAsync(msgType: number, body: unknown): Promise<unknown>;
}

let failureWarned = false;

export function reportRoomRuntimeState(
  transport: RuntimeStateTransport | null,
  roomId: number | null,
  state: RuntimeState,
  now: number,
  warn: (text: string, detail?: unknown) => void,
): boolean {
  if (!transport?.isConnected() || roomId === null || !(roomId > 0)) return false;
  const body = { ...state, roomId, timestamp: now };
  const failed = (error: unknown) => {
    if (failureWarned) return;
    failureWarned = true;
    warn(REPORT_FAILED_TEXT, error instanceof Error ? error.message : error);
  };
  try {
    void transport.sendRequestAsync(ROOM_RUNTIME_STATE_MSG_TYPE, body).catch(failed);
  } catch (error) {
    failed(error);
  }
  return true;
}
