// The room poll of a teacher's running share: every tick it closes the send paths of former targets, and after the
// teacher has been alone in the room for a while it reports solo mode (and leaves it when someone joins). Page
// thread; timers injected.
import type { Timers } from '../../services/http/timers';
import type { RoomView } from '../native-broadcast';
import type { OrvelHost } from './collaborators';
import { ROOM_POLL_INTERVAL_MS, SOLO_MODE_TRANSITION_DELAY_MS } from './timing';

export interface RoomPollDeps {
  timers: Timers;
  room(): RoomView;
  reportShareState(state: { isSharing: boolean; soloMode: boolean }): void;
}

export class RoomPoll {
  private handle: unknown = null;
  private soloSince: number | null = null;
  private solo = false;

  constructor(
    private readonly host: OrvelHost,
    private readonly deps: RoomPollDeps,
  ) {}

  isRunning = () => this.handle !== null;
  isSoloMode = () => this.solo;
  clearSoloMode(): void {
    this.solo = false;
  }

  start(): void {
    if (this.handle !== null) return;
    const tick = () => {
      this.handle = this.deps.timers.setTimeout(tick, ROOM_POLL_INTERVAL_MS);
      this.poll();
    };
    this.handle = this.deps.timers.setTimeout(tick, ROOM_POLL_INTERVAL_MS);
  }

  stop(): void {
    if (this.handle !== null) this.deps.timers.clearTimeout(this.handle);
    this.handle = null;
    this.soloSince = null;
  }

  private poll(): void {
    const { host } = this;
    if (!host.isTeacher() || !host.isSharing()) return;
    host.closeSendPathsOfFormerTargets();
    const others = this.deps.room().clientIds.filter((id) => id !== host.clientId());
    if (this.solo && others.length > 0) {
      this.solo = false;
      this.soloSince = null;
      if (!host.nativeOn()) this.deps.reportShareState({ isSharing: true, soloMode: false });
      return;
    }
    if (others.length > 0) {
      this.soloSince = null;
      return;
    }
    const now = this.deps.timers.now();
    this.soloSince ??= now;
    if (!this.solo && now - this.soloSince >= SOLO_MODE_TRANSITION_DELAY_MS) {
      this.solo = true;
      this.deps.reportShareState({ isSharing: true, soloMode: true });
    }
  }
}
