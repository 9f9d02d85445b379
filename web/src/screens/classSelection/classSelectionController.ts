// Class selection's state and actions without React: the covers that end by themselves, the banner, the recovery
// checks, the student credentials and the watcher, the route guard over the room state, the deep-link join, the
// joins and the creation, sign-out and the profile card's actions. The component hands in what its providers give
// on each render (`setInputs`), runs `sync` after each render and renders the snapshot.
import type { AuthContextValue } from '../../providers/AuthProvider';
import type { SocketContextValue } from '../../providers/SocketProvider';
import type { Profile } from '../../services/auth/provider/profiles';
import type { ToastType } from '../../services/notifications/toastStore';
import type { RoomService } from '../../services/room/roomService';
import { loginMessageKey, specialRoomErrorCode } from '../../services/specialRoom';
import type { RoomState } from '../../services/room/roomState';
import type { NavigationServiceApi } from '../../ui/navigationService';
import type { TransitionController } from '../../ui/transitions';
import { KeyedWork, ScreenStore } from '../screenStore';
import { createBannerPoller, type BannerState } from './bannerPoll';
import type { ClassSelectionDeps } from './classSelectionDeps';
import { createClass } from './createClass';
import type { Identity } from './identity';
import { createJoinFlow, createJoinIntents, type JoinedState, type JoinSource } from './joinFlow';
import { createJoinedNavigator, createRouteGuard } from './joinedNavigation';
import { changeAvatar, changedTeacherFields, passwordAcceptable } from './profileCard';
import {
  discardRecoverableTransport,
  runRecoveryCheck,
  runTeacherRecovery,
  type PromptChoice,
  type RecoveryDeps,
} from './recovery';
import type { AutoConnectHandle, AutoConnectOptions, ClassSelectionSeams } from './seams';
import {
  createWatcherConfigurator,
  credentialsComplete,
  studentScope,
  watcherInput,
  type StudentCredentials,
  type WatcherConfigurator,
} from './watcherConfig';

export const CHECKING_COVER_MS = 3_000;
export const ENTERING_COVER_MS = 10_000;
const BUSY_COVER_MS = 30_000;

// The watcher's configuration key lives as long as the page: a remounted screen does not configure it again.
let pageWatcher: WatcherConfigurator | null = null;

const text = (value: unknown) => (value === null || value === undefined ? '' : String(value).trim());
const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

const joinedOf = (state: RoomState): JoinedState => ({
  roomId: state.roomId,
  roomCode: state.roomCode,
  classStarted: state.classStarted,
  currentClientId: state.currentClientId,
  isHost: state.isHost,
});

type Translate = (key: string, params?: Record<string, unknown>) => string;
type Auth = Pick<
  AuthContextValue,
  'isInitializing' | 'ensureFreshAuthToken' | 'SignOut' | 'setProfile' | 'updateProfile' | 'changePassword'
>;
type Socket = Pick<SocketContextValue, 'socket' | 'isConnected' | 'connect' | 'disconnect'>;

/** What the providers give on each render. */
export interface ClassSelectionInputs {
  identity: Identity;
  auth: Auth;
  socket: Socket;
  t: Translate;
  params: unknown;
}

/** The page's navigation and transition cover, fixed for the screen's life. */
export interface ClassSelectionPage {
  navigation: Pick<NavigationServiceApi, 'getCurrentRoute' | 'reset' | 'navigate'>;
  transition: Pick<TransitionController, 'startTransition' | 'endTransition'>;
}

export type ClassSelectionDialog = 'rooms' | 'profile' | 'password' | 'support' | null;
type CoverFlag = 'checking' | 'entering' | 'admissionBusy';
const COVER_MS: Record<CoverFlag, number> = {
  checking: CHECKING_COVER_MS,
  entering: ENTERING_COVER_MS,
  admissionBusy: BUSY_COVER_MS,
};

export interface ClassSelectionSnapshot {
  checking: boolean;
  entering: boolean;
  admissionBusy: boolean;
  queuePosition: number;
  banner: BannerState;
  dialog: ClassSelectionDialog;
  autoConnectReady: boolean;
  // Null until the session key and device id have been looked up.
  credentials: StudentCredentials | null;
}

export class ClassSelectionController {
  private readonly store: ScreenStore<ClassSelectionSnapshot>;
  private readonly work = new KeyedWork();
  private readonly coverTimers = new Map<CoverFlag, unknown>();
  private autoConnect: AutoConnectHandle | null = null;
  private mounted = false;
  private creating = false;
  private promptShown = false;
  private recoveryRan = false;
  private teacherRecoveryRan = false;
  private deepLink: {
    code: string;
    intent: ReturnType<ReturnType<typeof createJoinIntents>['activate']>;
    joined: boolean;
  } | null = null;
  private readonly core;

  constructor(
    private readonly deps: ClassSelectionDeps,
    private readonly seams: ClassSelectionSeams,
    private readonly page: ClassSelectionPage,
    private inputs: ClassSelectionInputs,
  ) {
    this.store = new ScreenStore<ClassSelectionSnapshot>({
      checking: inputs.identity.kind === 'student',
      entering: false,
      admissionBusy: false,
      queuePosition: 0,
      banner: { rooms: [], stale: false, lastSuccessAt: null },
      dialog: null,
      autoConnectReady: false,
      credentials: null,
    });
    this.core = this.buildCore();
  }

  get = (): ClassSelectionSnapshot => this.store.get();
  subscribe = (listener: () => void) => this.store.subscribe(listener);

  setInputs(inputs: ClassSelectionInputs): void {
    this.inputs = inputs;
  }

  setAutoConnect(handle: AutoConnectHandle): void {
    this.autoConnect = handle;
  }

  setDialog = (dialog: ClassSelectionDialog) => this.store.set({ dialog });

  // A cover that goes off by itself some time after it went on.
  private setCover(flag: CoverFlag, on: boolean): void {
    this.store.set({ [flag]: on });
    if (this.mounted) this.timeCover(flag);
  }

  private timeCover(flag: CoverFlag): void {
    const on = this.get()[flag];
    const pending = this.coverTimers.get(flag);
    if (on && pending === undefined) {
      this.coverTimers.set(
        flag,
        this.deps.timers.setTimeout(() => {
          this.coverTimers.delete(flag);
          this.store.set({ [flag]: false });
        }, COVER_MS[flag]),
      );
    } else if (!on && pending !== undefined) {
      this.coverTimers.delete(flag);
      this.deps.timers.clearTimeout(pending);
    }
  }

  private roomService(): RoomService | null {
    return (this.inputs.socket.socket?.roomService as RoomService | undefined) ?? null;
  }

  // The room service for this client, connecting the socket first when it is not connected for it.
  private async ensureRoomService(clientId: string, token: string | null): Promise<RoomService> {
    const context = this.inputs.socket;
    if (context.socket && context.isConnected && this.deps.connection.getCurrentClientId() === clientId) {
      return context.socket.roomService as RoomService;
    }
    const instance = await context.connect(clientId, token);
    return instance.roomService as RoomService;
  }

  private toastKey = (type: ToastType, key: string) => this.deps.toast(type, this.inputs.t(key));

  private transition() {
    const { transition } = this.page;
    return {
      start: (message: string, subMessage: string, kind?: Parameters<TransitionController['startTransition']>[3]) =>
        transition.startTransition('WaitingRoom', message, subMessage, kind),
      end: () => transition.endTransition(),
    };
  }

  private resetTo = (route: string, routeParams: unknown) =>
    this.page.navigation.reset({ index: 0, routes: [{ name: route, params: routeParams }] });

  private buildCore() {
    const { deps, seams, page } = this;
    const navigator = createJoinedNavigator({
      timers: deps.timers,
      currentRoute: () => page.navigation.getCurrentRoute(),
      roomState: () => this.roomService()?.getRoomState() ?? { roomId: null, roomCode: null },
      reset: this.resetTo,
      navigate: (route, routeParams) => void page.navigation.navigate(route, routeParams),
    });
    const guard = createRouteGuard({ navigator, log: deps.log });
    const intents = createJoinIntents();
    const poller = createBannerPoller({
      timers: deps.timers,
      source: seams.bannerSource,
      onChange: (banner) => this.store.set({ banner }),
      log: deps.log,
    });
    const discard = (reason: string) =>
      discardRecoverableTransport(
        {
          transport: () => deps.connection.getTransport(),
          gate: deps.gate,
          cleanupForFreshAttempt: () => deps.connection.cleanupForFreshAttempt(),
          log: deps.log,
        },
        reason,
      );
    const routeGuard = (state: JoinedState, source: string | null) =>
      guard.check(state, this.inputs.identity.kind !== 'other', deps.connection.getState() !== 'DISCONNECTED', source);
    const flow = createJoinFlow({
      identity: () => this.inputs.identity,
      room: () => {
        const service = this.roomService();
        return service ? { getRoomState: () => joinedOf(service.getRoomState()) } : null;
      },
      joinRoom: async (clientId, roomCode, token, profile, options) => {
        const owner = deps.roomOwner();
        if (owner) return joinedOf(await owner.joinRoom(clientId, roomCode, token, profile, options));
        const service = await this.ensureRoomService(clientId, token);
        return joinedOf(await service.joinRoom(clientId, roomCode, token, profile));
      },
      transport: () => deps.connection.getTransport(),
      recovery: deps.recovery,
      intents,
      admission: seams.admission,
      bannerListsRoom: (roomCode) => poller.listsRoom(roomCode),
      probeRoomExists: deps.probeRoomExists,
      discardTransport: discard,
      routeGuard,
      transition: this.transition(),
      toast: this.toastKey,
      recordJoinFailed: deps.recordJoinFailed,
      setAdmissionBusy: (on) => this.setCover('admissionBusy', on),
      log: deps.log,
    });
    return { intents, poller, discard, flow, routeGuard };
  }

  // The abnormal-session prompt, hidden again when the screen goes.
  private prompt = (choice: PromptChoice) => {
    const tr = this.inputs.t;
    this.promptShown = true;
    this.deps.alert.alert(
      tr('reconnect.abnormalSession.title'),
      tr('reconnect.abnormalSession.message', { roomCode: choice.roomCode }),
      [
        { text: tr('reconnect.abnormalSession.dismiss'), style: 'cancel', onPress: choice.onDismiss },
        { text: tr('reconnect.abnormalSession.action'), onPress: choice.onReconnect },
      ],
    );
  };

  private recoveryDeps(): RecoveryDeps {
    const { deps, core } = this;
    return {
      identity: () => this.inputs.identity,
      store: deps.recovery,
      gate: deps.gate,
      transport: () => deps.connection.getTransport(),
      busy: () => core.flow.isJoining() || this.creating || !!this.autoConnect?.autoConnectActiveRef.current,
      joinInFlightFor: (roomCode) => core.flow.joiningRoom() === roomCode,
      join: (roomCode, source) => core.flow.join(roomCode, source),
      discard: core.discard,
      isHardFailure: deps.isHardFailure,
      prompt: this.prompt,
      toast: this.toastKey,
      endChecking: () => this.mounted && this.setCover('checking', false),
      setEntering: (on) => this.mounted && this.setCover('entering', on),
      timers: deps.timers,
      log: deps.log,
    };
  }

  joinFromScreen = (roomCode: string, source: JoinSource) =>
    this.core.flow.join(roomCode, source).catch((error: unknown) => {
      this.deps.log.warn('[ClassSelection] Join ended:', errorText(error));
      return null;
    });

  private isStudentLike(): boolean {
    const { kind } = this.inputs.identity;
    return kind === 'student' || kind === 'special-room';
  }

  /** The banner shows for students of a complete class, not special rooms. */
  bannerScope() {
    const { identity } = this.inputs;
    const scope = studentScope(identity.profile);
    return { scope, bannerOn: identity.kind === 'student' && !!scope.schoolCode && !!scope.grade && !!scope.cls };
  }

  // What the desktop auto-connect hook is handed on this render.
  autoConnectOptions(): AutoConnectOptions {
    const { identity } = this.inputs;
    const { autoConnectReady, credentials: resolved } = this.get();
    const credentials: StudentCredentials = resolved ?? { sessionKey: null, deviceId: null };
    return {
      enabled: autoConnectReady && this.deps.isShell() && this.isStudentLike(),
      getSessionKey: () => credentials.sessionKey,
      getDeviceId: () => credentials.deviceId,
      getTokenIssueOptions: () => ({
        accountKind: studentScope(identity.profile).accountKind,
        schoolCode: studentScope(identity.profile).schoolCode,
        userName: text(identity.profile.UserName),
        deviceId: credentials.deviceId,
      }),
      onRoomFound: (roomCode) => this.core.flow.join(roomCode, 'auto-connect'),
      isRoomSatisfied: (roomCode) => this.core.flow.isRoomSatisfied(roomCode),
      onAutoConnectStateObserved: (active) => active && this.setCover('entering', true),
      onAdmissionWaitingChanged: (queuePosition) => this.store.set({ queuePosition }),
    };
  }

  // From the screen's first commit until the returned stop.
  mount(): () => void {
    const { deps } = this;
    this.mounted = true;
    for (const flag of Object.keys(COVER_MS) as CoverFlag[]) this.timeCover(flag);
    deps
      .preloadWebRtc()
      .catch((error: unknown) => deps.log.warn('[ClassSelection] WebRTC service preload failed:', errorText(error)));
    return () => {
      this.mounted = false;
      if (this.promptShown) deps.alert.hide();
      this.work.stopAll();
      for (const handle of this.coverTimers.values()) deps.timers.clearTimeout(handle);
      this.coverTimers.clear();
    };
  }

  // After each render: starts, restarts or stops what follows the inputs that changed.
  sync(): void {
    if (!this.mounted) return;
    const { deps, seams, core } = this;
    const { identity, auth, socket, params } = this.inputs;
    const isStudentLike = this.isStudentLike();

    // The banner's tokens are issued with the student's session key: its first poll waits until the credentials
    // are known, else it fails at once and the list stays stale through the back-off.
    const credentialsKnown = this.get().credentials !== null;
    this.work.follow('banner', this.bannerScope().bannerOn && credentialsKnown ? [] : null, () => {
      core.poller.start();
      return () => core.poller.stop();
    });

    // Recovery once per screen, after the sign-in state is known.
    if (!auth.isInitializing && !this.recoveryRan) {
      this.recoveryRan = true;
      void runRecoveryCheck(this.recoveryDeps()).then(
        (outcome) => deps.log.info('[ClassSelection] Recovery check:', outcome),
        (error: unknown) => deps.log.warn('[ClassSelection] Recovery check failed:', errorText(error)),
      );
    }

    // A signed-in teacher's own interrupted class, once.
    const teacherSignedIn = identity.kind === 'teacher' && !!identity.accessToken;
    this.work.follow('teacherRecovery', [teacherSignedIn, auth.isInitializing], () => {
      if (!teacherSignedIn) {
        if (this.teacherRecoveryRan && this.promptShown) deps.alert.hide();
        return;
      }
      if (this.teacherRecoveryRan || auth.isInitializing) return;
      this.teacherRecoveryRan = true;
      void runTeacherRecovery(this.recoveryDeps(), () => this.mounted && this.inputs.identity.kind === 'teacher').catch(
        (error: unknown) => deps.log.warn('[ClassSelection] Teacher recovery failed:', errorText(error)),
      );
    });

    // Student credentials for the preclass services and the watcher.
    this.work.follow('credentials', isStudentLike ? [identity.profile] : null, () => {
      let live = true;
      void (async () => {
        const profile = identity.profile;
        let sessionKey = text(profile.sessionKey) || null;
        let deviceId =
          identity.kind === 'special-room' ? text(profile.deviceId) || null : deps.studentSession.getCurrentDeviceId();
        if (!sessionKey && identity.kind === 'student') {
          const session = await deps.studentSession.saveSession(profile).catch(() => null);
          sessionKey = session?.sessionKey ?? null;
        }
        deviceId ??= text(profile.deviceId) || null;
        if (live) this.store.set({ credentials: { sessionKey, deviceId } });
      })();
      return () => {
        live = false;
      };
    });

    // The background watcher, in the shell, for complete credentials.
    const resolved = this.get().credentials;
    this.work.follow('watcher', [isStudentLike, identity.profile, resolved], () => {
      if (!isStudentLike || !resolved || !deps.isShell() || !credentialsComplete(identity.profile, resolved)) return;
      pageWatcher ??= createWatcherConfigurator({ configure: deps.configureWatcher, log: deps.log });
      void pageWatcher.sync(
        watcherInput(identity.profile, resolved, deps.watcherBases()),
        () => this.mounted && this.store.set({ autoConnectReady: true }),
      );
    });

    // The route guard follows the room state. A join or creation under way routes by itself once its record is
    // saved, with the admission source it settled on.
    const liveRoomService = (socket.socket?.roomService as RoomService | undefined) ?? null;
    this.work.follow('routeGuard', liveRoomService ? [liveRoomService] : null, () => {
      if (!liveRoomService) return;
      const check = (state: RoomState) => {
        if (core.flow.isJoining() || this.creating) return;
        void core.routeGuard(joinedOf(state), seams.admission.read(state.roomCode));
      };
      check(liveRoomService.getRoomState());
      return liveRoomService.subscribeToRoomState(check);
    });

    // A deep link: the intent at once, the join once someone is signed in.
    const routeParams = (params ?? {}) as { autoJoinCode?: unknown; source?: unknown };
    const deepLinkCode =
      routeParams.source === 'deep-link' && typeof routeParams.autoJoinCode === 'string'
        ? routeParams.autoJoinCode
        : null;
    this.work.follow('deepLink', [deepLinkCode, identity.kind], () => {
      if (!deepLinkCode) return;
      if (!this.deepLink || this.deepLink.code !== deepLinkCode) {
        this.deepLink = { code: deepLinkCode, intent: core.intents.activate(deepLinkCode), joined: false };
      }
      const link = this.deepLink;
      if (link.joined || identity.kind === 'other') return;
      link.joined = true;
      this.setCover('entering', true);
      void this.joinFromScreen(deepLinkCode, 'auto-connect').finally(() => core.intents.settle(link.intent));
    });
  }

  // ---- actions

  create = async () => {
    if (this.creating) return;
    this.creating = true;
    const { deps } = this;
    try {
      await createClass({
        identity: () => this.inputs.identity,
        ensureFreshAuthToken: () => this.inputs.auth.ensureFreshAuthToken(),
        loadTeacherProfile: deps.loadTeacherProfile,
        createRoom: async (clientId, token, profile) => {
          const owner = deps.roomOwner();
          const state = owner
            ? await owner.createRoom(clientId, token, profile)
            : await (await this.ensureRoomService(clientId, token)).createRoom(clientId, token, profile);
          return { roomId: state.roomId, roomCode: state.roomCode, isHost: state.isHost };
        },
        saveSession: (input) => deps.recovery.saveSession(input),
        transition: this.transition(),
        toast: (type, toast) =>
          deps.toast(type, this.inputs.t(toast.key, toast.params ?? {}) + (toast.suffix ?? ''), toast.durationMs),
        resetTo: this.resetTo,
        log: deps.log,
      });
    } finally {
      this.creating = false;
    }
  };

  goJoinClass = () => void this.page.navigation.navigate('JoinClass');

  signOut = async () => {
    const { deps } = this;
    const { identity, auth, socket, t } = this.inputs;
    const confirm = () =>
      new Promise<boolean>((resolve) =>
        deps.alert.alert(t('common.logout'), t('common.logoutConfirm'), [
          { text: t('common.cancel'), style: 'cancel', onPress: () => resolve(false) },
          { text: t('common.logout'), style: 'destructive', onPress: () => resolve(true) },
        ]),
      );
    const go = identity.kind === 'special-room' ? await this.specialRoomSignOutChecked() : await confirm();
    if (!go) return;
    await auth.SignOut();
    try {
      socket.disconnect();
    } catch (error) {
      deps.log.warn('[ClassSelection] Socket disconnect after sign-out failed:', errorText(error));
    }
  };

  // A special room signs out only after the service accepts its PIN again; a refusal keeps it signed in.
  private specialRoomSignOutChecked = async (): Promise<boolean> => {
    const { deps } = this;
    const { identity, t } = this.inputs;
    const key = (name: string) => `screen.auth.specialRoomPin.logout.${name}`;
    const pin = await deps.alert.prompt(t(key('title')), t(key('description')), {
      placeholder: t(key('placeholder')),
      secureTextEntry: true,
      confirmText: t('common.logout'),
      confirmStyle: 'destructive',
      cancelText: t('common.cancel'),
    });
    if (pin === null) return false;
    try {
      await deps.specialRoom.verifyLogoutPin({
        pin,
        sessionKey: identity.profile.sessionKey,
        deviceId: identity.profile.deviceId,
      });
      return true;
    } catch (error) {
      deps.alert.alert(t('common.error'), t(loginMessageKey(specialRoomErrorCode(error))));
      return false;
    }
  };

  saveProfile = async (edits: { teacherSubject: string; teacherIntro: string }) => {
    const { identity, auth } = this.inputs;
    const profile = identity.profile;
    const changes = changedTeacherFields(profile, { ...edits, AvatarSource: text(profile.AvatarSource) });
    if (Object.keys(changes).length === 0) {
      this.toastKey('info', 'profile.noChanges');
      return;
    }
    try {
      if (!(await auth.setProfile(changes as Profile))) {
        this.toastKey('error', 'errors.profileUpdateFailed');
        return;
      }
      await auth.updateProfile();
      this.toastKey('success', 'profile.updateSuccess');
      this.setDialog(null);
    } catch (error) {
      this.deps.log.warn('[ClassSelection] Profile update failed:', errorText(error));
      this.toastKey('error', 'errors.profileUpdateError');
    }
  };

  changePassword = async (password: string) => {
    const { auth, t } = this.inputs;
    if (!passwordAcceptable(password)) {
      this.deps.alert.alert(t('errors.validationError'), t('errors.passwordTooShort'));
      return;
    }
    try {
      if (await auth.changePassword(password)) {
        this.toastKey('success', 'profile.passwordChangeSuccess');
        this.setDialog(null);
      } else {
        this.toastKey('error', 'errors.passwordChangeFailed');
      }
    } catch (error) {
      this.deps.log.warn('[ClassSelection] Password change failed:', errorText(error));
      this.toastKey('error', 'errors.passwordChangeError');
    }
  };

  changeAvatar = async (picture: { dataUrl: string; mimeType: string } | null) => {
    const { deps } = this;
    const { identity, auth } = this.inputs;
    const profile = identity.profile;
    try {
      await changeAvatar(profile, picture, {
        accessToken: identity.accessToken,
        teacherUpload: deps.teacherAvatar.upload,
        teacherDelete: deps.teacherAvatar.delete,
        updateProfile: () => auth.updateProfile(),
        studentUpload: (key, dataUrl, mimeType) => deps.studentSession.uploadAvatar(key, dataUrl, mimeType),
        studentDelete: (key) => deps.studentSession.deleteAvatar(key),
        storeAvatar: (url) => auth.setProfile({ ...profile, AvatarSource: url }),
      });
    } catch (error) {
      deps.toast('error', errorText(error));
    }
  };
}
