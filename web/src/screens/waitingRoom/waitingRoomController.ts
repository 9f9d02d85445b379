// The waiting room's state and actions without React: it follows the room state (and the services a new connection
// makes), applies the host's default focus mode, loads the binding data, moves everybody to the lesson once per
// start, announces a class that ended, registers the expel step while the host has students, claims a hand-off
// once per offer and switches the host's layout. The component renders its snapshot and calls its actions.
import { clientRoleOf } from '../../services/room/clientId';
import { initialRoomState, type RoomState } from '../../services/room/roomState';
import { KeyedWork, ScreenStore } from '../screenStore';
import {
  BINDING_TEXTS,
  mergePresets,
  type ClassFavourite,
  type ClassPreset,
  type CustomGroup,
  type TargetStudent,
} from './classBinding';
import {
  claimHandoff,
  CLASS_START_MOVE_MS,
  ClassStartWatch,
  classEndedNotice,
  createLayoutSwitch,
  endOnWhiteboard,
  expelStudents,
  HOME_ROUTE,
  isRoomHost,
  keepOnWhiteboard,
  landingParamsOf,
  leaveAndGoHome,
  leaveWithOptionalExpel,
  MISSING_ROOM_MS,
  requestClassStart,
  studentClientIds,
  whiteboardClientOf,
  type LeaveDeps,
} from './waitingFlow';
import type { SelectedSchool } from '../auth/schools';
import type { WaitingRoomDeps, WaitingRoomSeams } from './waitingRoomDeps';

export interface WaitingRoomParams {
  roomId: number | null;
  roomCode: string | null;
  clientId: string | null;
  isHost: boolean;
  admissionSource: string | null;
}

export type RoomParams = WaitingRoomParams & { roomId: number; clientId: string };

export const paramsOf = (params: unknown): WaitingRoomParams => {
  const record = (params ?? {}) as Record<string, unknown>;
  const roomId =
    typeof record.roomId === 'number'
      ? record.roomId
      : typeof record.roomId === 'string' && record.roomId
        ? Number(record.roomId)
        : null;
  return {
    roomId: roomId !== null && Number.isFinite(roomId) ? roomId : null,
    roomCode: typeof record.roomCode === 'string' ? record.roomCode : null,
    clientId: typeof record.clientId === 'string' && record.clientId ? record.clientId : null,
    isHost: record.isHost === true,
    admissionSource: typeof record.admissionSource === 'string' ? record.admissionSource : null,
  };
};

// Without a room to wait in: back to class selection after a moment. Returns the cancel.
export function returnWhenRoomMissing(deps: Pick<WaitingRoomDeps, 'timers' | 'resetTo'>): () => void {
  const handle = deps.timers.setTimeout(() => deps.resetTo(HOME_ROUTE), MISSING_ROOM_MS);
  return () => deps.timers.clearTimeout(handle);
}

export const nameOf = (profile: Record<string, unknown> | undefined, fallback: string): string => {
  for (const key of ['userName', 'UserName', 'displayName', 'enteredName']) {
    const value = profile?.[key];
    if (typeof value === 'string' && value.trim()) return value;
  }
  return fallback;
};

export type Dialog = 'participants' | 'roomCode' | 'favourites' | 'bind' | null;
type Translate = (key: string, args?: Record<string, unknown>) => string;

export interface WaitingRoomSnapshot {
  state: RoomState;
  isHost: boolean;
  isWhiteboard: boolean;
  roomCode: string | null;
  autoConnectStudent: boolean;
  students: string[];
  canClaim: boolean;
  dialog: Dialog;
  starting: boolean;
  compact: boolean;
  favourites: ClassFavourite[];
  presets: ClassPreset[];
  groups: CustomGroup[];
  groupsLoading: boolean;
  schoolCode: string | null;
  /** The host's school with its classes, when its name or id resolved it. */
  resolvedSchool: SelectedSchool | null;
}

export class WaitingRoomController {
  private readonly store: ScreenStore<WaitingRoomSnapshot>;
  private readonly work = new KeyedWork();
  private readonly startWatch = new ClassStartWatch();
  private readonly focusApplied = new Set<number>();
  private readonly claimedOffers = new Set<string>();
  private layout: ReturnType<typeof createLayoutSwitch> | null = null;
  private mounted = false;
  readonly leaveDeps: LeaveDeps;

  constructor(
    private readonly deps: WaitingRoomDeps,
    private readonly seams: WaitingRoomSeams,
    private readonly params: RoomParams,
    private t: Translate,
  ) {
    const state = deps.room()?.getRoomState() ?? initialRoomState();
    this.store = new ScreenStore<WaitingRoomSnapshot>({
      ...this.derived(state),
      dialog: null,
      starting: false,
      compact: false,
      favourites: [],
      presets: [],
      groups: [],
      groupsLoading: false,
      schoolCode: null,
      resolvedSchool: null,
    });
    this.leaveDeps = {
      timers: deps.timers,
      room: {
        getRoomState: () => deps.room()?.getRoomState() ?? initialRoomState(),
        leaveRoom: async () => {
          const room = deps.room();
          if (!room) throw new Error('Not in a room');
          await room.leaveRoom();
        },
        beginHostExpelExit: (roomId) => deps.room()?.beginHostExpelExit?.(roomId),
      },
      handoff: {
        prepareTeacherHandoff: async (roomId, id) =>
          (await deps.classService()?.prepareTeacherHandoff(roomId, id)) ?? false,
        endTeacherHandoff: async (roomId) => (await deps.classService()?.endTeacherHandoff(roomId)) ?? false,
      },
      sendMessage: (msgType, body) => deps.room()?.sendMessage(msgType, body) ?? false,
      whiteboard: seams.whiteboard,
      toast: (type, key, args) => deps.toast(type, this.t(key, args ?? {})),
      resetHome: () => deps.resetTo(HOME_ROUTE),
      currentRoute: deps.currentRoute,
      log: deps.log,
    };
  }

  get = (): WaitingRoomSnapshot => this.store.get();
  subscribe = (listener: () => void) => this.store.subscribe(listener);

  // The texts of the current locale; the next message is written with them.
  setTranslate(t: Translate): void {
    this.t = t;
  }

  private derived(state: RoomState) {
    const { clientId } = this.params;
    const isHost = isRoomHost(state, clientId) || (state.roomId === null && this.params.isHost);
    const roomCode = state.roomCode ?? this.params.roomCode;
    return {
      state,
      isHost,
      isWhiteboard: clientRoleOf(clientId) === 'whiteboard' || clientId.includes('-whiteboard-'),
      roomCode,
      autoConnectStudent:
        !isHost && (this.params.admissionSource === 'auto-connect' || this.seams.isAutoConnectAdmission(roomCode)),
      students: studentClientIds(state, clientId),
      canClaim: !isHost && this.deps.signedIn().isTeacher && !!state.teacherHandoff?.available,
    };
  }

  // Follows the room and the class service until the returned stop; a new connection's services are followed too.
  mount(): () => void {
    this.mounted = true;
    const followRoom = () =>
      this.deps.room()?.subscribe((state) => {
        this.store.set(this.derived(state));
        this.react();
      }) ?? null;
    const followClassEnd = () =>
      this.deps.classService()?.onClassEnded((record) => {
        const notice = classEndedNotice(record);
        this.deps.toast('info', this.t(notice.key, notice.args ?? {}));
      }) ?? null;
    let offRoom = followRoom();
    let offClassEnd = followClassEnd();
    const stopWatching = this.deps.onServicesChanged(() => {
      offRoom?.();
      offRoom = followRoom();
      offClassEnd?.();
      offClassEnd = followClassEnd();
    });
    this.react();
    return () => {
      this.mounted = false;
      offRoom?.();
      offClassEnd?.();
      stopWatching();
      this.work.stopAll();
    };
  }

  // What the room state sets going.
  private react(): void {
    if (!this.mounted) return;
    const { state, isHost, isWhiteboard, students, canClaim } = this.get();
    const { deps, seams } = this;
    const clientId = this.params.clientId;

    // The host applies the room's default focus mode, once per room.
    if (isHost && state.roomId !== null && !this.focusApplied.has(state.roomId)) {
      this.focusApplied.add(state.roomId);
      void seams
        .applyRoomDefaultFocusMode(state.roomId)
        .catch((error: unknown) => deps.log.warn('[WaitingRoom] Default focus mode failed:', error));
    }

    this.work.follow('binding', isHost && !isWhiteboard ? [] : null, () => this.loadBindingData());

    // A start moves everybody to the lesson, once per start; a changed start cancels a move not yet made.
    this.work.follow('start', [state.classStarted, state.startedBy, state.startedAt, state.roomId], () => {
      if (!this.startWatch.isNewStart(state)) return;
      deps.toast('info', this.t('screen.class.waiting.redirect.toClass'));
      const handle = deps.timers.setTimeout(
        () => deps.resetTo('Landing', landingParamsOf(state, clientId, isHost)),
        CLASS_START_MOVE_MS,
      );
      return () => deps.timers.clearTimeout(handle);
    });

    // While the host has students here, leaving the application expels them first.
    this.work.follow('expel', isHost && students.length > 0 ? [] : null, () =>
      deps.registerExpelStep(() => expelStudents(this.leaveDeps, clientId)),
    );

    // A teacher who is not the host claims a hand-off that the room offers, once per offer.
    if (canClaim && state.roomId !== null) {
      const handoff = state.teacherHandoff;
      const key = `${state.roomId}|${String(handoff?.preparedAt ?? '')}|${String(handoff?.whiteboardClientId ?? '')}`;
      if (!this.claimedOffers.has(key)) {
        this.claimedOffers.add(key);
        this.claim();
      }
    }

    // The host's layout: compact columns once a wide window has held its size for a moment.
    this.work.follow('layout', isHost ? [] : null, () => {
      const layout = createLayoutSwitch(deps.timers, (compact) => this.store.set({ compact }));
      this.layout = layout;
      return () => {
        layout.stop();
        if (this.layout === layout) this.layout = null;
      };
    });
  }

  // The host's binding data: favourites, presets, the school and its custom groups.
  private loadBindingData(): () => void {
    const { deps, seams } = this;
    let live = true;
    void this.loadFavourites();
    void seams.classBinding
      .loadPresets()
      .then(({ own, school }) => live && this.store.set({ presets: mergePresets(own, school) }))
      .catch((error: unknown) => deps.log.warn('[WaitingRoom] Presets failed to load:', error));
    const profile = deps.signedIn().profile;
    void (async () => {
      let school: SelectedSchool | null = null;
      try {
        school = await deps.resolveSchool(String(profile.SchoolName ?? ''), String(profile.schoolId ?? ''));
      } catch (error) {
        deps.log.warn('[WaitingRoom] Host school could not be resolved:', error);
      }
      const code = this.get().state.schoolCode || school?.SD_SCHUL_CODE || null;
      if (!live) return;
      this.store.set({ schoolCode: code, resolvedSchool: school });
      await this.loadGroups(code);
    })();
    return () => {
      live = false;
    };
  }

  loadFavourites = () =>
    this.seams.classBinding
      .loadFavourites()
      .then((favourites) => this.store.set({ favourites }))
      .catch((error: unknown) => this.deps.log.warn('[WaitingRoom] Favourites failed to load:', error));

  private loadGroups(code: string | null): Promise<void> {
    if (!code) return Promise.resolve();
    this.store.set({ groupsLoading: true });
    return this.seams.classBinding
      .loadCustomGroups(code)
      .then((groups) => this.store.set({ groups }))
      .catch((error: unknown) => this.deps.log.warn('[WaitingRoom] Custom groups failed to load:', error))
      .finally(() => this.store.set({ groupsLoading: false }));
  }

  reloadPresets = () =>
    void this.seams.classBinding.loadPresets().then(
      ({ own, school }) => this.store.set({ presets: mergePresets(own, school) }),
      () => undefined,
    );

  setFavourites = (favourites: ClassFavourite[]) => this.store.set({ favourites });
  setDialog = (dialog: Dialog) => this.store.set({ dialog });

  // The host's window size, for the layout switch.
  measure(width: number, viewHeight: number, contentHeight: number): void {
    this.layout?.measure(width, viewHeight, contentHeight);
  }

  claim = (): void => {
    const { deps, seams } = this;
    const { state, students } = this.get();
    void claimHandoff(
      {
        claimTeacherHandoff: async (roomId) => (await deps.classService()?.claimTeacherHandoff(roomId)) ?? false,
        confirm: (title, message, args) => deps.confirm(this.t(title), this.t(message, args ?? {})),
        freshAccessToken: deps.freshAccessToken,
        activateTeacherSession: seams.whiteboard.activateTeacherSession,
        toast: (type, key) => deps.toast(type, this.t(key)),
        log: deps.log,
      },
      deps.room()?.getRoomState() ?? state,
      students.length,
    );
  };

  // The request does not wait for its reply: the button reads "starting" while it is being sent.
  start = (): void => {
    const { starting, state, isHost } = this.get();
    if (starting) return;
    this.store.set({ starting: true });
    const problem = requestClassStart(
      this.deps.classService(),
      this.deps.room()?.getRoomState() ?? state,
      this.params.clientId,
      isHost,
    );
    queueMicrotask(() => this.store.set({ starting: false }));
    if (problem) this.deps.toast('error', this.t(problem));
  };

  leave = (): void => {
    const { autoConnectStudent, isHost, state } = this.get();
    const { deps, leaveDeps, t } = this;
    const clientId = this.params.clientId;
    if (autoConnectStudent) return;
    const title = t('screen.class.waiting.leave.title');
    const whiteboard = isHost ? whiteboardClientOf(state) : null;
    if (whiteboard) {
      deps.alert(title, t('monitoring.leaveClassWithWhiteboardGuide'), [
        { text: t('common.cancel'), style: 'cancel' },
        {
          text: t('monitoring.endClass'),
          style: 'destructive',
          onPress: () => void endOnWhiteboard(leaveDeps, clientId, whiteboard.deviceId),
        },
        { text: t('monitoring.keepOnWhiteboard'), onPress: () => void keepOnWhiteboard(leaveDeps, whiteboard.id) },
      ]);
      return;
    }
    let expel = true;
    deps.alert(
      title,
      t('screen.class.waiting.leave.confirm'),
      [
        { text: t('common.cancel'), style: 'cancel' },
        {
          text: t('screen.class.waiting.leave.button'),
          style: 'destructive',
          onPress: () => void (isHost ? leaveWithOptionalExpel(leaveDeps, clientId, expel) : leaveAndGoHome(leaveDeps)),
        },
      ],
      isHost
        ? {
            value: true,
            label: t('monitoring.leaveWithExpelCheckbox'),
            hint: t('monitoring.leaveWithExpelHint'),
            onChange: (on) => (expel = on),
          }
        : undefined,
    );
  };

  bind = async (code: string, classes: string[], targetStudents: TargetStudent[] = [], groupNames: string[] = []) => {
    const room = this.deps.room();
    const { state } = this.get();
    if (!room || state.roomId === null) throw new Error('Not in a room');
    await room.bindClass(state.roomId, code, classes, targetStudents, groupNames);
  };

  unbind = async () => {
    const { state } = this.get();
    try {
      if (state.roomId !== null) await this.deps.room()?.unbindClass(state.roomId);
    } catch (error) {
      this.deps.log.warn('[WaitingRoom] Unbind failed:', error);
      this.deps.toast('error', this.t('screen.class.waiting.bindClass.unbindError'));
    }
  };

  saveGroup = async (name: string, scope: 'private' | 'school', members: TargetStudent[]) => {
    const { state, schoolCode } = this.get();
    const code = state.schoolCode ?? schoolCode;
    if (!code) {
      this.deps.toast('error', BINDING_TEXTS.groupSchoolMissing);
      return;
    }
    try {
      await this.seams.classBinding.createCustomGroup({ name, scope, schoolCode: code, members });
      await this.loadGroups(code);
      this.deps.toast('info', BINDING_TEXTS.groupSaved);
    } catch (error) {
      this.deps.log.warn('[WaitingRoom] Custom group save failed:', error);
      this.deps.toast('error', BINDING_TEXTS.groupSaveFailed);
    }
  };
}
