// `RoomRecovery`: the state of this client's ways back into its room (the rejoin after a reconnect, the busy
// back-off, the room-gone wait, the recreation of a lost room, the host's own-join recovery). The room service does
// the joins; this holds what is under way and its timers. The ways can overlap (a reconnect during a room-gone wait),
// so the state names each of them rather than choosing one. Single page thread; timers and randomness are injected.
import type { Timers } from '../http/timers';
import { busyBackoffMs, MembershipRecoveryGate, type GateAnswer } from './recoveryPolicy';
import { sleepOn } from './roomRequest';
import { JoinRoomError, type JoinParams, type RoomPeers, type RoomRecoveryOutcome } from './roomServiceTypes';
import type { RoomState } from './roomState';

const TAG = '[RoomService]';
const STUDENT_PREFIXES = ['student-', 'special-room-'];
const ROOM_GONE_REJOIN_BASE_MS = 5_000;
const ROOM_GONE_REJOIN_JITTER_MS = 2_000;
export const ROOM_GONE_GIVE_UP_MS = 120_000;

/** A teacher's own client (a whiteboard receiver signs in as a teacher but is not one). */
export const isTeacherParams = (params: JoinParams) =>
  params.clientId.startsWith('teacher-') && params.profile.clientKind !== 'whiteboard_receiver';

/** What the recovery asks of the room service. */
export interface RecoveryRoom {
  /** The parameters of the room this client is in; another object means another membership. */
  joinParams(): JoinParams | null;
  /** Whether this client holds the room's recovery token, so the service can recreate the room. */
  canRecreate(params: JoinParams): boolean;
  /** Has the room recreated, sharing a recreation under way (see `RoomRecovery.recreate`). */
  recreate(): Promise<RoomRecoveryOutcome>;
  /** Joins the gone room again, as a member waiting for it to be recreated. */
  rejoinGone(params: JoinParams): Promise<unknown>;
  /** Leaves the room for good and tells the page it closed. */
  close(reason: string): void;
}

interface RoomGoneWait {
  readonly startedAt: number;
  timer: unknown;
}

export interface RecoveryState {
  /** A rejoin after a reconnect is in flight. */
  rejoin: boolean;
  /** The deferred rejoin after a "server_busy" refusal, and the refusals since the last rejoin that went through. */
  busyTimer: unknown;
  busyAttempts: number;
  /** Waiting for a lost room to come back, rejoining now and then. */
  roomGoneWait: RoomGoneWait | null;
  /** The recreation of a lost room under its code, while it runs. */
  recreation: Promise<RoomRecoveryOutcome> | null;
  /** The membership the host's own-join recovery last ran for. */
  hostOwnJoinKey: string | null;
  /** When the socket first went away since the last rejoin that went through. */
  firstDisconnectAt: number | null;
}

export interface RoomRecoveryDeps {
  timers: Timers;
  random(): number;
  warn(...args: unknown[]): void;
  room: RecoveryRoom;
  /** Called when whether a recovery is under way may have changed. */
  changed(): void;
}

const idle = (): RecoveryState => ({
  rejoin: false,
  busyTimer: null,
  busyAttempts: 0,
  roomGoneWait: null,
  recreation: null,
  hostOwnJoinKey: null,
  firstDisconnectAt: null,
});

export class RoomRecovery {
  private readonly state: RecoveryState = idle();
  private readonly membershipGate = new MembershipRecoveryGate();

  constructor(private readonly deps: RoomRecoveryDeps) {}

  /** A copy of the state, for tests and diagnostics. */
  snapshot(): Readonly<RecoveryState> {
    return { ...this.state, roomGoneWait: this.state.roomGoneWait && { ...this.state.roomGoneWait } };
  }

  isRecovering(): boolean {
    const s = this.state;
    return s.rejoin || s.busyTimer !== null || s.recreation !== null || s.roomGoneWait !== null;
  }

  /** Leaving the room ends every way back; the disconnect time and busy count stay for the next rejoin. */
  leaveRoom(): void {
    this.state.hostOwnJoinKey = null;
    this.cancelBusyRetry();
    this.stopRoomGoneWait();
  }

  // ---- rejoin after a reconnect

  noteDisconnect(): void {
    this.state.firstDisconnectAt ??= this.deps.timers.now();
  }

  isRejoining(): boolean {
    return this.state.rejoin;
  }

  /** False while a rejoin is already in flight. A rejoin runs the host's own-join recovery again. */
  beginRejoin(): boolean {
    if (this.state.rejoin) return false;
    this.state.rejoin = true;
    this.state.hostOwnJoinKey = null;
    this.deps.changed();
    return true;
  }

  /** The rejoin went through: how long the room was away and which attempt made it. */
  rejoined(): { downtimeMs: number; attempt: number } {
    const s = this.state;
    const downtimeMs = s.firstDisconnectAt === null ? 0 : this.deps.timers.now() - s.firstDisconnectAt;
    const attempt = s.busyAttempts + 1;
    s.busyAttempts = 0;
    s.firstDisconnectAt = null;
    return { downtimeMs, attempt };
  }

  endRejoin(): void {
    this.state.rejoin = false;
    this.deps.changed();
  }

  // ---- busy back-off

  /** Runs `join` again after the busy back-off for as long as the service refuses it as busy. */
  async retryWhileBusy<T>(join: () => Promise<T>, attempt = 0): Promise<T> {
    try {
      return await join();
    } catch (error) {
      if (!(error instanceof JoinRoomError) || !error.serverBusy) throw error;
      await sleepOn(this.deps.timers, busyBackoffMs(error.retryAfterMs, attempt, this.deps.random()));
      return this.retryWhileBusy(join, attempt + 1);
    }
  }

  /** Defers the next rejoin by the busy back-off, longer with each refusal. */
  scheduleBusyRetry(retryAfterMs: number | null, retry: () => void): void {
    const s = this.state;
    const delay = busyBackoffMs(retryAfterMs, s.busyAttempts, this.deps.random());
    s.busyAttempts += 1;
    s.busyTimer = this.deps.timers.setTimeout(() => {
      s.busyTimer = null;
      this.deps.changed();
      retry();
    }, delay);
  }

  isBusyRetryPending(): boolean {
    return this.state.busyTimer !== null;
  }

  cancelBusyRetry(): void {
    if (this.state.busyTimer === null) return;
    this.deps.timers.clearTimeout(this.state.busyTimer);
    this.state.busyTimer = null;
  }

  // ---- room-gone wait

  isRoomGoneWaitActive(): boolean {
    return this.state.roomGoneWait !== null;
  }

  /**
   * The service lost the room (a restart, or it closed while this client was away). A teacher with the recovery
   * token has it recreated; failing that, or for a student, the client waits for the room to come back; a teacher
   * without the token leaves at once.
   */
  async handleRoomGone(reason: string): Promise<void> {
    const room = this.deps.room;
    const params = room.joinParams();
    if (!params) return;
    const canRecreate = room.canRecreate(params);
    if (!this.isRoomGoneWaitActive() && canRecreate) {
      const outcome = await room.recreate();
      if (outcome === 'failed') return this.closeGoneRoom(params, reason);
      if (outcome === 'done') return;
    }
    if (room.joinParams() !== params) return;
    if (this.isRoomGoneWaitActive() || canRecreate || !isTeacherParams(params)) {
      const waiting = this.continueRoomGoneWait(params.roomCode, reason, () => {
        void this.rejoinGoneRoom(params, reason);
      });
      if (!waiting) this.closeGoneRoom(params, reason);
      return;
    }
    this.closeGoneRoom(params, reason);
  }

  private closeGoneRoom(params: JoinParams, reason: string): void {
    if (this.deps.room.joinParams() !== params) return;
    this.deps.room.close(reason);
  }

  private async rejoinGoneRoom(params: JoinParams, reason: string): Promise<void> {
    const current = this.deps.room.joinParams();
    const same = current === params || (current?.clientId === params.clientId && current.roomCode === params.roomCode);
    if (!current || !same) {
      this.stopRoomGoneWait();
      return;
    }
    try {
      await this.deps.room.rejoinGone(current);
    } catch (error) {
      this.deps.warn(`${TAG} Rejoin of the gone room failed:`, error instanceof Error ? error.message : error);
      if (this.isRoomGoneWaitActive()) await this.handleRoomGone(reason);
    }
  }

  /**
   * Waits for the room to come back: `rejoin` every 5 to 7 s, for at most 120 s from the start of the wait. False
   * once given up (the wait is over then).
   */
  continueRoomGoneWait(roomCode: string, reason: string, rejoin: () => void): boolean {
    const now = this.deps.timers.now();
    let wait = this.state.roomGoneWait;
    if (wait === null) {
      wait = { startedAt: now, timer: null };
      this.state.roomGoneWait = wait;
      this.deps.warn(
        `${TAG} Waiting for the room to return event_code=ROOM_GONE_REJOIN_WAIT roomCode=${roomCode}` +
          ` reason=${reason}`,
      );
      this.deps.changed();
    }
    const waited = now - wait.startedAt;
    if (waited >= ROOM_GONE_GIVE_UP_MS) {
      this.deps.warn(`${TAG} Gave up waiting for the room event_code=ROOM_GONE_REJOIN_GAVE_UP waitedMs=${waited}`);
      this.stopRoomGoneWait();
      return false;
    }
    if (wait.timer === null) {
      const delay = ROOM_GONE_REJOIN_BASE_MS + Math.floor(this.deps.random() * ROOM_GONE_REJOIN_JITTER_MS);
      const current = wait;
      current.timer = this.deps.timers.setTimeout(() => {
        current.timer = null;
        rejoin();
      }, delay);
    }
    return true;
  }

  /** The room is back: the wait ends. */
  endRoomGoneWait(): void {
    const wait = this.state.roomGoneWait;
    if (wait === null) return;
    const waitedMs = this.deps.timers.now() - wait.startedAt;
    this.deps.warn(`${TAG} Room is back event_code=ROOM_GONE_REJOIN_OK waitedMs=${waitedMs}`);
    this.stopRoomGoneWait();
  }

  stopRoomGoneWait(): void {
    const wait = this.state.roomGoneWait;
    if (wait === null) return;
    if (wait.timer !== null) this.deps.timers.clearTimeout(wait.timer);
    wait.timer = null;
    this.state.roomGoneWait = null;
    this.deps.changed();
  }

  // ---- recreation of a lost room

  /** Runs `recreate` unless a recreation is running already, whose outcome is then shared. */
  recreate(run: () => Promise<RoomRecoveryOutcome>): Promise<RoomRecoveryOutcome> {
    if (this.state.recreation) return this.state.recreation;
    const recreation = run().finally(() => {
      this.state.recreation = null;
      this.deps.changed();
    });
    this.state.recreation = recreation;
    this.deps.changed();
    return recreation;
  }

  // ---- membership recovery

  /** A join went through: the membership-recovery rejoins are counted afresh. */
  resetMembershipGate(): void {
    this.membershipGate.reset();
  }

  /** Whether a membership-recovery rejoin may go out now; an exhaustion is logged once. */
  admitMembershipRecovery(): GateAnswer {
    const answer = this.membershipGate.request(this.deps.timers.now());
    if (answer === 'exhausted' && this.membershipGate.takeExhaustedLog()) {
      this.deps.warn(`${TAG} Membership recovery exhausted event_code=SIGNALING_ROOM_MEMBERSHIP_RECOVERY_EXHAUSTED`);
    }
    return answer;
  }

  // ---- host's own-join recovery

  /**
   * A teacher host that (re)joined its running class tells the students to send to it again and re-offers its
   * share, once per distinct room membership (the rejoin after a reconnect forgets the last one).
   */
  recoverHostOwnJoin(
    state: RoomState,
    joinedId: string,
    activeStreams: unknown,
    peers: RoomPeers,
    failed: (error: unknown) => void,
  ): void {
    if (joinedId !== state.currentClientId || !joinedId.startsWith('teacher-')) return;
    if (state.hostId !== joinedId || !state.classStarted) return;
    const studentIds = state.clientIds.filter((id) => STUDENT_PREFIXES.some((prefix) => id.startsWith(prefix))).sort();
    if (studentIds.length === 0) return;
    const streamIds = (Array.isArray(activeStreams) ? activeStreams : [])
      .map((s) => (s && typeof s === 'object' ? (s as Record<string, unknown>).clientId : s))
      .filter((id): id is string => typeof id === 'string')
      .sort();
    const key = [state.roomId, joinedId, state.hostId, streamIds.join(','), studentIds.join(',')].join('|');
    if (key === this.state.hostOwnJoinKey) return;
    this.state.hostOwnJoinKey = key;
    const source = 'RoomService.hostOwnJoinRecovery';
    Promise.resolve()
      .then(async () => {
        await peers.dispatchTeacherRejoinContextForStudents?.(studentIds, source);
        await peers.recoverTeacherShareAfterOwnRejoin?.(source);
      })
      .catch(failed);
  }
}
