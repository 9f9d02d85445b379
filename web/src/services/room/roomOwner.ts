// The one owner of the room this client is in, below the screens: it creates, joins and leaves through the room
// service with a fresh session before and the clean-up after, publishes the room state the screens see, and handles
// being removed from the room. One join per room code, one owned exit and one removal at a time. Single page thread;
// timers injected.
import type { TargetStudent } from '../classBinding/model';
import type { Timers } from '../http/timers';
import type { SocketEnvelope } from '../socket/msgTypes';
import { MsgType } from '../socket/msgTypes';
import type { AdmissionMemory } from './admissionSource';
import { initialRoomState, isEmptyRoomState, type RoomState } from './roomState';
import type { RoomSettingsPatch } from './roomSettingsRequests';

export const ROOM_OWNER_TEXTS = {
  outsideProvider: 'useRoomContext must be used within a RoomProvider',
  exitInProgress: 'Owned room exit in progress',
  servicesNotReady: 'Socket connected but services not initialized. Please try again.',
  socketFailed: 'Socket connection failed after retries',
  noSocket: 'Socket not connected',
};
export const OWNED_EXIT_WAIT_MS = 12_000;
export const OWNED_EXIT_WATCHDOG_MS = 15_000;
const SERVICES_APPEAR_MS = 100;
const SOCKET_TRIES = 3;
export const KICK_LOG = {
  handled: 'ORVEL_ROOM_KICK_CLIENT_HANDLED',
  duplicate: 'ORVEL_ROOM_KICK_CLIENT_DUPLICATE_IGNORED',
  failed: 'ORVEL_ROOM_KICK_CLIENT_FAILED',
};
export const KICK_NOTICE = {
  classEnded: 'screen.class.waiting.notification.classEndedByTeacherLeave',
  connectionEnded: 'room.kicked.connectionEnded',
};
const KICK_REASON_KEYS: Record<string, string> = { ip_not_allowed: 'room.kicked.ipNotAllowed' };

// The room service as the owner uses it.
export interface OwnedRoomService {
  getRoomState(): RoomState;
  subscribeToRoomState(listener: (state: RoomState) => void): () => void;
  createRoom(clientId: string, authToken: string | null, profile: Record<string, unknown>): Promise<RoomState>;
  joinRoom(
    clientId: string,
    roomCode: string,
    authToken: string | null,
    profile: Record<string, unknown>,
  ): Promise<RoomState>;
  leaveRoom(): Promise<void>;
  forcedExit(): void;
  changeHost(newHostId: string): boolean;
  bindClass(
    roomId: number,
    schoolCode: string,
    targetClasses: string[],
    targetStudents?: TargetStudent[],
    targetGroupNames?: string[],
  ): Promise<Record<string, unknown>>;
  unbindClass(roomId: number, grade?: string | null, cls?: string | null): Promise<Record<string, unknown>>;
  updateRoomSettings(patch: RoomSettingsPatch): Promise<Record<string, unknown>>;
  beginHostExpelExit(roomId: number | string): void;
  endHostExpelExit(reason: string): void;
  isHostExpelExitActive(roomId: number | string | null | undefined): boolean;
  getTransport(): { onMessageType(msgType: number, handler: (envelope: SocketEnvelope) => void): () => void };
}

export type JoinSource = 'manual-join' | 'auto-connect' | 'recovery' | (string & {});
export type OwnedExitReason = 'user_leave' | 'kicked' | (string & {});

export interface RoomOwnerDeps {
  timers: Timers;
  // The room service when the socket bridge is connected and the services exist; else null.
  liveRoomService(): OwnedRoomService | null;
  // Whether a socket exists with its screen-share service (the owned exit needs both).
  hasShareService(): boolean;
  connect(clientId: string, authToken: string | null): Promise<unknown>;
  resetConnectionForFreshAttempt(request: { reason: string; reuseForClientId?: string | null }): Promise<void>;
  isSocketError(error: unknown): boolean;
  preJoinGuard(): void;
  session: {
    clearReconnectMarks(): Promise<void>;
    clearRoomSession(): Promise<unknown>;
    // The room code of the stored room session, if any.
    storedRoomCode(): Promise<string | null>;
    // The admission source the sign-in session stored for this room code.
    savedSourceFor(roomCode: string): Promise<string | null>;
  };
  // An explicit terminal scope for the attempt; the returned function ends it.
  openTerminalScope(attemptId: string): () => void;
  resetTransportStaleState(): void;
  screenShare: {
    reset(reason: string): Promise<unknown>; // destructive
    residueCleanup(reason: string): Promise<unknown>;
    // Stops a running share before the room goes; without a leave request the service owns the stop notice.
    acknowledgePreLeaveStop(serviceOwnsStop: boolean): Promise<unknown>;
  };
  setExplicitLeave(active: boolean): void;
  roomExitCleanup(reason: string): Promise<unknown>;
  quickCleanup(): Promise<unknown>;
  clearDrawing(): Promise<unknown>;
  hideFloatingBar(): Promise<unknown>;
  // The room's default focus mode for all students; whether it was set.
  setFocusModeForAll(roomId: number): Promise<boolean>;
  dismissStaleNotices(): void;
  admission: AdmissionMemory;
  blocks: { blockRemoved(roomCode: string): void; blockOwnLeave(roomCode: string): void };
  isShell(): boolean;
  isStudent(): boolean;
  isBrowserReceiver(): boolean;
  setKickedFlag(): Promise<unknown>;
  emit(event: 'live-mode-changed' | 'teacher-info-changed', payload: unknown): void;
  notify(key: string, durationMs?: number, params?: Record<string, unknown>): void;
  resetTo(route: 'ClassSelection' | 'AuthStack'): void;
  // While a room id exists the device-setup client stops and reports the device in class.
  deviceSetup: { enterClass(): void; leaveClass(): void };
  monitor(level: 'info' | 'warn' | 'error', eventCode: string, extra: Record<string, unknown>): void;
  log: Pick<Console, 'info' | 'warn' | 'error'>;
}

export interface RoomOwnerSnapshot {
  roomState: RoomState;
  isLoading: boolean;
  error: Error | null;
}

interface Attempt {
  id: string;
  source: string;
  roomCode: string | null;
  openedAt: number;
}

const asError = (error: unknown) => (error instanceof Error ? error : new Error(String(error)));
const detail = (error: unknown) => (error instanceof Error ? error.message : String(error));

export class RoomOwner {
  private snapshot: RoomOwnerSnapshot = { roomState: initialRoomState(), isLoading: false, error: null };
  private readonly listeners = new Set<() => void>();
  private lastNonEmpty: RoomState | null = null;
  private attemptSerial = 0;
  private readonly attempts = new Map<string, Attempt>();
  private readonly joins = new Map<string, Promise<RoomState>>();
  private exit: { active: boolean; roomId: number | null; cleanupReason: string | null } = {
    active: false,
    roomId: null,
    cleanupReason: null,
  };
  private exitRun: Promise<void> | null = null;
  private leaveSent: Promise<void> = Promise.resolve();
  private watchdog: unknown = null;
  private kickHandling = false;
  private lastKickToken: string | null = null;
  private focusDone = new Set<number>();
  private subscribed: { service: OwnedRoomService; stop: () => void } | null = null;
  private inClass = false;
  private closeScope: (() => void) | null = null;

  constructor(private readonly deps: RoomOwnerDeps) {}

  get = (): RoomOwnerSnapshot => this.snapshot;
  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  private set(patch: Partial<RoomOwnerSnapshot>): void {
    this.snapshot = { ...this.snapshot, ...patch };
    if (patch.roomState) {
      if (!isEmptyRoomState(patch.roomState)) this.lastNonEmpty = patch.roomState;
      const inRoom = patch.roomState.roomId !== null;
      if (inRoom !== this.inClass) {
        this.inClass = inRoom;
        if (inRoom) this.deps.deviceSetup.enterClass();
        else this.deps.deviceSetup.leaveClass();
      }
    }
    for (const listener of this.listeners) listener();
  }

  private publishEmpty(): void {
    this.lastNonEmpty = null;
    this.set({ roomState: initialRoomState() });
  }

  // ---- the room service's state and pushes

  // Follows the room service the socket has now (or none). On (re)subscription the service's state, else the last
  // known one, else the empty one is published.
  attach(service: OwnedRoomService | null): void {
    if (this.subscribed?.service === service) return;
    this.subscribed?.stop();
    this.subscribed = null;
    if (!service) return;
    const stopState = service.subscribeToRoomState((state) => {
      if (this.exit.active && (state.roomId === null || state.roomId === this.exit.roomId)) return;
      if (service.isHostExpelExitActive(state.roomId ?? this.snapshot.roomState.roomId)) return;
      this.set({ roomState: state });
    });
    const stopKick = service
      .getTransport()
      .onMessageType(MsgType.KICK_CLIENT, (envelope) => void this.onKick(envelope));
    this.subscribed = {
      service,
      stop: () => {
        stopState();
        stopKick();
      },
    };
    const current = service.getRoomState();
    this.set({ roomState: !isEmptyRoomState(current) ? current : (this.lastNonEmpty ?? initialRoomState()) });
  }

  dispose(): void {
    this.subscribed?.stop();
    this.subscribed = null;
    if (this.watchdog !== null) this.deps.timers.clearTimeout(this.watchdog);
  }

  // ---- create and join

  private openAttempt(source: string, roomCode: string | null): Attempt {
    for (const attempt of this.attempts.values()) {
      if (attempt.roomCode !== null && attempt.roomCode === roomCode) return attempt;
    }
    this.attemptSerial += 1;
    const attempt = { id: `room-attempt-${this.attemptSerial}`, source, roomCode, openedAt: this.deps.timers.now() };
    this.attempts.set(attempt.id, attempt);
    return attempt;
  }

  private closeAttempt(attempt: Attempt): void {
    this.attempts.delete(attempt.id);
    if (this.attempts.size === 0) {
      this.closeScope?.();
      this.closeScope = null;
    }
  }

  private async waitForOwnedExit(): Promise<void> {
    const running = this.exitRun;
    if (!running) return;
    let timer: unknown = null;
    const timedOut = new Promise<boolean>((resolve) => {
      timer = this.deps.timers.setTimeout(() => resolve(true), OWNED_EXIT_WAIT_MS);
    });
    const finished = await Promise.race([running.then(() => false), timedOut]);
    this.deps.timers.clearTimeout(timer);
    if (finished && this.exitRun) throw new Error(ROOM_OWNER_TEXTS.exitInProgress);
  }

  private async prepareFreshSession(kind: 'create' | 'join', attempt: Attempt, clientId: string): Promise<void> {
    await this.waitForOwnedExit();
    this.closeScope?.();
    this.closeScope = this.deps.openTerminalScope(attempt.id);
    await this.deps.session.clearReconnectMarks();
    // A join of the stored session's own room keeps it (a recovery reads its admission source after the join).
    const stored = kind === 'join' ? await this.deps.session.storedRoomCode().catch(() => null) : null;
    const sameRoom = stored !== null && stored === attempt.roomCode;
    if (!sameRoom) await this.deps.session.clearRoomSession();
    this.deps.resetTransportStaleState();
    const tag = kind === 'create' ? 'create_room' : 'join_room';
    await this.deps.resetConnectionForFreshAttempt({
      reason: `room_context_${tag}_preflight`,
      reuseForClientId: clientId,
    });
    await this.deps.screenShare
      .reset(`room_context_${tag}_preflight_reset`)
      .catch((error: unknown) => this.deps.log.warn('[RoomContext] screen-share reset failed:', detail(error)));
    await this.deps.screenShare
      .residueCleanup(`room_context_${tag}_preflight_cleanup`)
      .catch((error: unknown) =>
        this.deps.log.warn('[RoomContext] screen-share residue clean-up failed:', detail(error)),
      );
    this.publishEmpty();
  }

  private async servicesAppear(): Promise<OwnedRoomService | null> {
    const now = this.deps.liveRoomService();
    if (now) return now;
    await new Promise<void>((resolve) => this.deps.timers.setTimeout(resolve, SERVICES_APPEAR_MS));
    return this.deps.liveRoomService();
  }

  // The room service over a connected socket: up to three tries, each retry after a fresh connection reset. Only
  // socket errors are tried again.
  async ensureSocket(clientId: string, authToken: string | null): Promise<OwnedRoomService> {
    for (let attempt = 1; attempt <= SOCKET_TRIES; attempt += 1) {
      if (attempt > 1) {
        await this.deps.resetConnectionForFreshAttempt({
          reason: `ensure_socket_retry_${attempt}`,
          reuseForClientId: clientId,
        });
      }
      const live = this.deps.liveRoomService();
      if (live) return live;
      try {
        await this.deps.connect(clientId, authToken);
      } catch (error) {
        if (!this.deps.isSocketError(error)) throw error;
        this.deps.log.warn(`[RoomContext] socket try ${attempt} failed:`, detail(error));
        continue;
      }
      const service = await this.servicesAppear();
      if (!service) throw new Error(ROOM_OWNER_TEXTS.servicesNotReady);
      this.attach(service);
      return service;
    }
    throw new Error(ROOM_OWNER_TEXTS.socketFailed);
  }

  // The room's default focus mode (on for every student), once per room.
  async applyFocusMode(roomId: number | null): Promise<boolean> {
    if (roomId === null) return false;
    if (this.focusDone.has(roomId)) return true;
    try {
      const done = await this.deps.setFocusModeForAll(roomId);
      if (done) this.focusDone.add(roomId);
      return done;
    } catch (error) {
      this.deps.log.warn('[RoomContext] default focus mode failed:', detail(error));
      return false;
    }
  }

  async createRoom(clientId: string, authToken: string | null, profile: Record<string, unknown>): Promise<RoomState> {
    const attempt = this.openAttempt('create', null);
    this.set({ isLoading: true, error: null });
    try {
      this.deps.preJoinGuard();
      await this.prepareFreshSession('create', attempt, clientId);
      const service = await this.ensureSocket(clientId, authToken);
      const state = await service.createRoom(clientId, authToken, profile);
      if (state.roomId !== null) this.set({ roomState: state });
      this.closeAttempt(attempt);
      this.set({ isLoading: false });
      if (state.isHost) void this.applyFocusMode(state.roomId);
      return state;
    } catch (error) {
      this.closeAttempt(attempt);
      this.set({ isLoading: false, error: asError(error) });
      throw error;
    }
  }

  joinRoom(
    clientId: string,
    roomCode: string,
    authToken: string | null,
    profile: Record<string, unknown>,
    options: { source?: JoinSource } = {},
  ): Promise<RoomState> {
    const running = this.joins.get(roomCode);
    if (running) return running;
    const join = this.runJoin(clientId, roomCode, authToken, profile, options.source ?? 'manual-join').finally(() =>
      this.joins.delete(roomCode),
    );
    this.joins.set(roomCode, join);
    return join;
  }

  private async runJoin(
    clientId: string,
    roomCode: string,
    authToken: string | null,
    profile: Record<string, unknown>,
    source: string,
  ): Promise<RoomState> {
    const attempt = this.openAttempt(source, roomCode);
    this.set({ isLoading: true, error: null });
    try {
      this.deps.preJoinGuard();
      await this.prepareFreshSession('join', attempt, clientId);
      const service = await this.ensureSocket(clientId, authToken);
      const state = await service.joinRoom(clientId, roomCode, authToken, profile);
      this.set({ roomState: state, isLoading: false });
      this.closeAttempt(attempt);
      const resolved =
        source === 'auto-connect' || source === 'manual-join'
          ? source
          : await this.deps.session.savedSourceFor(roomCode).catch(() => null);
      this.deps.admission.remember(roomCode, resolved);
      this.deps.dismissStaleNotices();
      await this.deps.screenShare
        .reset('room_join_success_reset')
        .catch((error: unknown) => this.deps.log.warn('[RoomContext] screen-share reset failed:', detail(error)));
      if (state.isHost) void this.applyFocusMode(state.roomId);
      return state;
    } catch (error) {
      this.closeAttempt(attempt);
      this.set({ isLoading: false, error: asError(error) });
      throw error;
    }
  }

  // ---- leave and the owned exit

  async leaveRoom(options: { cleanupReasonOverride?: string } = {}): Promise<void> {
    const { roomCode, roomId } = this.snapshot.roomState;
    this.deps.admission.forget();
    if (roomId !== null) this.focusDone.delete(roomId);
    if (roomCode && this.deps.isStudent() && this.deps.isShell()) this.deps.blocks.blockOwnLeave(roomCode);
    await this.ownedExit(options.cleanupReasonOverride ?? 'user_leave', true);
  }

  // Resolves once the leave request of the running (or last) owned exit has been sent.
  leaveRequestSent(): Promise<void> {
    return this.leaveSent;
  }

  isExitActive(): boolean {
    return this.exit.active;
  }

  private ownedExit(reason: OwnedExitReason, sendLeave: boolean): Promise<void> {
    if (this.exitRun) return this.exitRun;
    const run = this.runOwnedExit(reason, sendLeave).finally(() => {
      if (this.exitRun === run) this.exitRun = null;
    });
    this.exitRun = run;
    return run;
  }

  private async runOwnedExit(reason: string, sendLeave: boolean): Promise<void> {
    const { deps } = this;
    await deps
      .clearDrawing()
      .catch((error: unknown) => deps.log.warn('[RoomContext] drawing clear failed:', detail(error)));
    const service = deps.liveRoomService() ?? this.subscribed?.service ?? null;
    if (!service || !deps.hasShareService()) {
      service?.endHostExpelExit('owned_exit_socketless');
      this.publishEmpty();
      await deps.session.clearRoomSession().catch(() => undefined);
      await deps
        .quickCleanup()
        .catch((error: unknown) => deps.log.warn('[RoomContext] quick clean-up failed:', detail(error)));
      return;
    }
    const state = service.getRoomState();
    const roomId = state.roomId ?? this.snapshot.roomState.roomId;
    if (roomId === null || !(state.currentClientId ?? this.snapshot.roomState.currentClientId)) {
      service.endHostExpelExit('owned_exit_noop');
      return;
    }
    this.exit = { active: true, roomId, cleanupReason: reason };
    deps.setExplicitLeave(true);
    this.publishEmpty();
    await deps.session.clearRoomSession().catch(() => undefined);
    let release!: () => void;
    this.leaveSent = new Promise<void>((resolve) => (release = resolve));
    const clearMarks = () => {
      if (this.watchdog !== null) deps.timers.clearTimeout(this.watchdog);
      this.watchdog = null;
      this.exit = { active: false, roomId: null, cleanupReason: null };
      deps.setExplicitLeave(false);
      release();
    };
    this.watchdog = deps.timers.setTimeout(() => {
      deps.log.warn('[RoomContext] owned exit did not finish in time; clearing its marks');
      clearMarks();
    }, OWNED_EXIT_WATCHDOG_MS);
    try {
      await deps.screenShare
        .acknowledgePreLeaveStop(!sendLeave)
        .catch((error: unknown) => deps.log.warn('[RoomContext] pre-leave share stop failed:', detail(error)));
      if (sendLeave) {
        await service.leaveRoom().catch((error: unknown) => {
          deps.log.warn('[RoomContext] leave request failed; leaving locally:', detail(error));
          service.forcedExit();
        });
      } else {
        service.forcedExit();
      }
      release();
      await deps
        .roomExitCleanup(reason)
        .catch((error: unknown) => deps.log.warn('[RoomContext] room-exit clean-up failed:', detail(error)));
      if (deps.isShell()) {
        await deps
          .hideFloatingBar()
          .catch((error: unknown) => deps.log.warn('[RoomContext] floating bar:', detail(error)));
      }
    } finally {
      clearMarks();
      this.publishEmpty();
    }
  }

  // ---- removal

  private async onKick(envelope: SocketEnvelope): Promise<void> {
    const { deps } = this;
    const data = (envelope.data ?? {}) as Record<string, unknown>;
    if (typeof data.kickedBy !== 'string') return;
    const roomId = data.roomId ?? this.snapshot.roomState.roomId;
    const token = `${String(roomId)}:${String(data.kickedAt)}`;
    if (this.kickHandling || token === this.lastKickToken) {
      deps.monitor('info', KICK_LOG.duplicate, { kickToken: token });
      return;
    }
    this.kickHandling = true;
    this.lastKickToken = token;
    const route = deps.isBrowserReceiver() ? 'AuthStack' : 'ClassSelection';
    try {
      deps.monitor('warn', KICK_LOG.handled, {
        kickToken: token,
        kickedBy: data.kickedBy,
        reason: data.reason ?? null,
      });
      const roomCode = this.snapshot.roomState.roomCode;
      if (roomCode) deps.blocks.blockRemoved(roomCode);
      await deps.setKickedFlag();
      deps.emit('live-mode-changed', false);
      deps.emit('teacher-info-changed', null);
      const reason = typeof data.reason === 'string' ? data.reason : '';
      deps.notify(
        reason === 'class_ended' ? KICK_NOTICE.classEnded : (KICK_REASON_KEYS[reason] ?? KICK_NOTICE.connectionEnded),
      );
      await this.ownedExit('kicked', false);
      deps.resetTo(route);
    } catch (error) {
      deps.monitor('error', KICK_LOG.failed, { kickToken: token, error: detail(error) });
      deps.resetTo(route);
    } finally {
      this.kickHandling = false;
    }
  }

  // ---- other actions

  private requireService(): OwnedRoomService {
    const service = this.deps.liveRoomService();
    if (!service) throw new Error(ROOM_OWNER_TEXTS.noSocket);
    return service;
  }

  changeHost = (newHostId: string): boolean => this.requireService().changeHost(newHostId);

  async bindClass(
    roomId: number,
    schoolCode: string,
    targetClasses: string[],
    targetStudents: TargetStudent[] = [],
    targetGroupNames: string[] = [],
  ): Promise<Record<string, unknown>> {
    const reply = await this.requireService().bindClass(
      roomId,
      schoolCode,
      targetClasses,
      targetStudents,
      targetGroupNames,
    );
    const elsewhere = Array.isArray(reply.boundElsewhere) ? (reply.boundElsewhere as Record<string, unknown>[]) : [];
    for (const entry of elsewhere) {
      const teacher = typeof entry.teacherName === 'string' && entry.teacherName ? entry.teacherName : null;
      const params = { grade: entry.grade, class: entry.class ?? entry.cls, teacher, count: entry.count };
      this.deps.notify(
        teacher ? 'bindClass.boundElsewhere.withTeacher' : 'bindClass.boundElsewhere.noTeacher',
        8_000,
        params,
      );
    }
    return reply;
  }

  unbindClass = (roomId: number, grade?: string | null, cls?: string | null) =>
    this.requireService().unbindClass(roomId, grade, cls);

  updateRoomSettings = (patch: RoomSettingsPatch) => this.requireService().updateRoomSettings(patch);

  beginHostExpelExit = (roomId: number | string) => this.requireService().beginHostExpelExit(roomId);

  endHostExpelExit = (reason: string) => this.requireService().endHostExpelExit(reason);
}
