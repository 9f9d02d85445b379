// The host's requests that change the current room: its network and browser settings and its class binding. Each
// waits 10 s for the first reply of its number and writes what the service accepted into the room state.
// Single page thread; timers are injected.
import type { TargetStudent } from '../classBinding/model';
import type { Timers } from '../http/timers';
import { MsgType } from '../socket/msgTypes';
import { roomRequest, type RequestTransport } from './roomRequest';
import type { RoomBinding, RoomState, RoomStateManager } from './roomState';

const SETTINGS_REQUEST_TIMEOUT_MS = 10_000;

export interface SettingsDeps {
  transport(): RequestTransport;
  timers: Timers;
  state: RoomStateManager;
  log: Pick<Console, 'warn'>;
}

export interface RoomSettingsPatch {
  sameNetworkOnly?: boolean;
  browserAccessAllowed?: boolean;
}

const listOrNull = (value: unknown): string[] | null =>
  Array.isArray(value) && value.length > 0 ? value.map((item) => String(item)) : null;
const textOrNull = (value: unknown): string | null =>
  typeof value === 'string' && value.trim() !== '' ? value.trim() : null;

export class RoomSettingsRequests {
  constructor(private readonly deps: SettingsDeps) {}

  async updateRoomSettings(patch: RoomSettingsPatch): Promise<Record<string, unknown>> {
    const roomId = this.deps.state.getState().roomId;
    if (roomId === null) throw new Error('Cannot update room settings: not in a room');
    const data = await this.request(
      MsgType.UPDATE_ROOM_SETTINGS,
      { roomId, ...patch },
      'Update room settings request timeout',
      'Failed to update room settings',
    );
    if (patch.browserAccessAllowed !== undefined && typeof data.browserAccessAllowed !== 'boolean') {
      throw new Error('browser_access_setting_unsupported');
    }
    const update: Partial<RoomState> = {};
    if (typeof data.sameNetworkOnly === 'boolean') update.sameNetworkOnly = data.sameNetworkOnly;
    if (typeof data.browserAccessAllowed === 'boolean') update.browserAccessAllowed = data.browserAccessAllowed;
    this.deps.state.updateRoom(update);
    return data;
  }

  async bindClass(
    roomId: number,
    schoolCode: string,
    targetClasses: string[],
    targetStudents: TargetStudent[] = [],
    targetGroupNames: string[] = [],
  ): Promise<Record<string, unknown>> {
    const data = await this.request(
      MsgType.BIND_CLASS,
      { roomId, schoolCode, targetClasses, targetStudents, targetGroupNames },
      'Bind class request timeout',
      'Failed to bind class',
    );
    const delivery = data.delivery as { failed?: unknown } | undefined;
    if (typeof delivery?.failed === 'number' && delivery.failed > 0) {
      this.deps.log.warn('[BindClass] 알림 부분 실패', delivery);
    }
    this.storeBinding({
      roomId,
      schoolCode: textOrNull(schoolCode),
      targetClasses: listOrNull(targetClasses),
      targetStudents: targetStudents.length > 0 ? targetStudents.map((student) => ({ ...student })) : null,
      targetGroupNames: listOrNull(targetGroupNames),
    });
    return data;
  }

  // The reply lists the classes still bound; with none left the whole binding goes.
  async unbindClass(roomId: number, grade?: string | null, cls?: string | null): Promise<Record<string, unknown>> {
    const data = await this.request(
      MsgType.UNBIND_CLASS,
      { roomId, grade: grade ?? '', class: cls ?? '' },
      'Unbind class request timeout',
      'Failed to unbind class',
    );
    const remaining = listOrNull(data.targetClasses);
    const current = this.deps.state.getState();
    this.storeBinding(
      remaining
        ? {
            roomId,
            schoolCode: current.schoolCode,
            targetClasses: remaining,
            targetStudents: current.targetStudents,
            targetGroupNames: current.targetGroupNames,
          }
        : { roomId, schoolCode: null, targetClasses: null, targetStudents: null, targetGroupNames: null },
    );
    return data;
  }

  private storeBinding(binding: RoomBinding): void {
    this.deps.state.rememberBinding(binding);
    const { schoolCode, targetClasses, targetStudents, targetGroupNames } = binding;
    this.deps.state.updateRoom({ schoolCode, targetClasses, targetStudents, targetGroupNames });
  }

  private async request(msgType: number, body: Record<string, unknown>, timeoutText: string, failText: string) {
    const reply = await roomRequest(
      this.deps.transport(),
      this.deps.timers,
      msgType,
      body,
      SETTINGS_REQUEST_TIMEOUT_MS,
      () => new Error(timeoutText),
      () => new Error(failText),
      1,
    );
    if (!reply || reply.status !== 'success') throw new Error(reply?.message || failText);
    return reply.data && typeof reply.data === 'object' ? (reply.data as Record<string, unknown>) : {};
  }
}
