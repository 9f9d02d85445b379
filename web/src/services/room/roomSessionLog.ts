// The class session of the room this client is in, as the log store sees it: the session opens with the room,
// its summary is written when the room is left, and the log store's room scope follows. Single page thread.
import type { Timers } from '../http/timers';
import { isEmptyRoomState, type RoomState } from './roomState';
import { RoomSession, type SessionRole } from './roomSession';
import type { RoomLogStore, RoomMonitorEvent } from './roomServiceTypes';

const TAG = '[RoomService]';

export interface RoomSessionLogDeps {
  timers: Timers;
  state(): RoomState;
  logStore?: RoomLogStore;
  problemEventCount?: () => number;
  warn(message: string, error: unknown): void;
  monitor(event: RoomMonitorEvent): void;
}

export class RoomSessionLog {
  private session: RoomSession | null = null;
  private sessionRoomId: number | null = null;

  constructor(private readonly deps: RoomSessionLogDeps) {}

  current(): RoomSession | null {
    return this.session;
  }

  begin(role: SessionRole): void {
    const state = this.deps.state();
    if (this.session && this.sessionRoomId === state.roomId) return;
    this.session = new RoomSession(role, this.deps.timers.now(), state.clientIds.length, this.problemEvents());
    this.sessionRoomId = state.roomId;
  }

  /** The same class session continues in a room the service recreated under another id. */
  moveTo(roomId: number | null): void {
    if (this.session) this.sessionRoomId = roomId;
  }

  end(): void {
    const session = this.session;
    this.session = null;
    this.sessionRoomId = null;
    const state = this.deps.state();
    if (session && !isEmptyRoomState(state)) this.writeSummary(session, state);
    this.withLogStore((store) => {
      store.setRoomScope(null);
      store.setVerboseUntil(null);
    });
  }

  setRoomScope(role: SessionRole): void {
    const roomId = this.deps.state().roomId;
    if (roomId !== null) this.withLogStore((store) => store.setRoomScope({ roomId, role }));
  }

  private writeSummary(session: RoomSession, state: RoomState): void {
    const now = this.deps.timers.now();
    const summary = session.summary(now, state.clientCount, state.classStarted, this.problemEvents());
    this.deps.monitor({
      level: 'info',
      eventCode: 'SESSION_SUMMARY',
      message:
        `Room session ended: role=${summary.role} durationMs=${summary.durationMs} ` +
        `peakClients=${summary.peakClientCount} reconnects=${summary.reconnectCount}`,
      context: summary,
    });
  }

  private withLogStore(action: (store: RoomLogStore) => void): void {
    if (!this.deps.logStore) return;
    try {
      action(this.deps.logStore);
    } catch (error) {
      this.deps.warn(`${TAG} Log store update failed:`, error);
    }
  }

  private problemEvents(): number {
    try {
      return this.deps.problemEventCount?.() ?? 0;
    } catch {
      return 0;
    }
  }
}
