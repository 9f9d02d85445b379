// The teacher's exit that leaves the room and expels everyone: while it runs for a room (at most 30 s), the
// membership events of that room reach no peer service, so the mass leave does not tear down lanes one by one.
// Single page thread; timers are injected.
import type { Timers } from '../http/timers';

const HOST_EXPEL_EXIT_MAX_MS = 30_000;

interface ActiveExit {
  roomId: number | string;
  setAt: number;
  timer: unknown;
}

export class HostExpelExit {
  private active: ActiveExit | null = null;

  constructor(
    private readonly timers: Timers,
    private readonly log: Pick<Console, 'log'>,
    private readonly onEnd: () => void,
  ) {}

  begin(roomId: number | string): void {
    if (this.active) this.timers.clearTimeout(this.active.timer);
    const timer = this.timers.setTimeout(() => this.end('timeout'), HOST_EXPEL_EXIT_MAX_MS);
    this.active = { roomId, setAt: this.timers.now(), timer };
    this.log.log(`[RoomService] Host expel exit started: roomId=${String(roomId)}`);
  }

  end(reason: string): void {
    const active = this.active;
    if (!active) return;
    this.timers.clearTimeout(active.timer);
    this.active = null;
    this.log.log(`[RoomService] Host expel exit ended: roomId=${String(active.roomId)} reason=${reason}`);
    this.onEnd();
  }

  isActive(roomId: number | string | null | undefined): boolean {
    const active = this.active;
    if (!active || roomId === null || roomId === undefined) return false;
    if (this.timers.now() - active.setAt >= HOST_EXPEL_EXIT_MAX_MS) return false;
    return String(active.roomId) === String(roomId);
  }

  shouldSkipPeerFanout(roomId: number | string | null | undefined, fallbackRoomId: number | string | null | undefined) {
    return this.isActive(roomId ?? fallbackRoomId);
  }
}
