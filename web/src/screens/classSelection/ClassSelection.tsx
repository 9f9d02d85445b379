// The home screen after sign-in: a teacher creates a class room or goes to join one; a student sees the open class
// rooms of the own class and enters one, or is taken into one by the background watcher; an interrupted class is
// offered again. The logic lives in the modules beside this file; this component wires them to the page.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useAppServices } from '../../ui/appServices/appServices';
import { useTransitionController } from '../../ui/transitions';
import { useLocale } from '../../providers/LocaleProvider';
import { useAuth } from '../../providers/AuthProvider';
import type { Profile } from '../../services/auth/provider/profiles';
import { useSocket } from '../../providers/SocketProvider';
import type { RoomService } from '../../services/room/roomService';
import type { RoomState } from '../../services/room/roomState';
import { useHalvTheme } from '../../providers/ThemeProvider';
import type { ToastType } from '../../services/notifications/toastStore';
import { createBannerPoller, type BannerState } from './bannerPoll';
import { pageClassSelectionDeps, type ClassSelectionDeps } from './classSelectionDeps';
import { createClass } from './createClass';
import { identityOf } from './identity';
import { createJoinFlow, createJoinIntents, type JoinedState, type JoinSource } from './joinFlow';
import { createJoinedNavigator, createRouteGuard } from './joinedNavigation';
import {
  AdmissionStatus,
  buttonStyle,
  Card,
  secondaryButtonStyle,
  ClassBanner,
  ClassRoomDialog,
  Cover,
  PasswordDialog,
  ProfileCard,
  TeacherProfileDialog,
  type AdmissionStatusKind,
} from './parts';
import { changeAvatar, changedTeacherFields, passwordAcceptable } from './profileCard';
import { discardRecoverableTransport, runRecoveryCheck, runTeacherRecovery, type PromptChoice, type RecoveryDeps } from './recovery';
import { defaultClassSelectionSeams, type ClassSelectionSeams } from './seams';
import { createWatcherConfigurator, credentialsComplete, studentScope, watcherInput, type StudentCredentials, type WatcherConfigurator } from './watcherConfig';

export const CHECKING_COVER_MS = 3_000;
export const ENTERING_COVER_MS = 10_000;
export const BUSY_COVER_MS = 30_000;

export interface ClassSelectionProps {
  params?: unknown;
  deps?: ClassSelectionDeps;
  seams?: ClassSelectionSeams;
}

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

// A flag that switches itself off `ms` after it went on.
function useTimedFlag(initial: boolean, ms: number, timers: ClassSelectionDeps['timers']) {
  const [on, setOn] = useState(initial);
  useEffect(() => {
    if (!on) return;
    const handle = timers.setTimeout(() => setOn(false), ms);
    return () => timers.clearTimeout(handle);
  }, [on, ms, timers]);
  return [on, setOn] as const;
}

export function ClassSelection({ params, deps: givenDeps, seams = defaultClassSelectionSeams }: ClassSelectionProps) {
  const [deps] = useState(() => givenDeps ?? pageClassSelectionDeps());
  const auth = useAuth();
  const socket = useSocket();
  const services = useAppServices();
  const transition = useTransitionController();
  const theme = useHalvTheme();
  const { t } = useLocale();

  const identity = identityOf(auth.authMode, auth.isAuthenticated, auth.profile, auth.token);
  const latest = useRef({ identity, socket, auth, t });
  latest.current = { identity, socket, auth, t };

  const [checking, setChecking] = useTimedFlag(identity.kind === 'student', CHECKING_COVER_MS, deps.timers);
  const [entering, setEntering] = useTimedFlag(false, ENTERING_COVER_MS, deps.timers);
  const [admissionBusy, setAdmissionBusy] = useTimedFlag(false, BUSY_COVER_MS, deps.timers);
  const [queuePosition, setQueuePosition] = useState(0);
  const [banner, setBanner] = useState<BannerState>({ rooms: [], stale: false, lastSuccessAt: null });
  const [dialog, setDialog] = useState<'rooms' | 'profile' | 'password' | 'support' | null>(null);
  const [autoConnectReady, setAutoConnectReady] = useState(false);
  // Null until the session key and device id have been looked up.
  const [resolved, setCredentials] = useState<StudentCredentials | null>(null);
  const credentials: StudentCredentials = resolved ?? { sessionKey: null, deviceId: null };
  const creating = useRef(false);
  const mounted = useRef(true);
  const promptShown = useRef(false);

  const roomService = () => (latest.current.socket.socket?.roomService as RoomService | undefined) ?? null;

  // The room service for this client, connecting the socket first when it is not connected for it.
  const ensureRoomService = async (clientId: string, token: string | null): Promise<RoomService> => {
    const context = latest.current.socket;
    if (context.socket && context.isConnected && deps.connection.getCurrentClientId() === clientId) {
      return context.socket.roomService as RoomService;
    }
    const instance = await context.connect(clientId, token);
    return instance.roomService as RoomService;
  };

  const toastKey = (type: ToastType, key: string) => deps.toast(type, latest.current.t(key));

  const core = useMemo(() => {
    const navigator = createJoinedNavigator({
      timers: deps.timers,
      currentRoute: () => services.navigation.getCurrentRoute(),
      roomState: () => roomService()?.getRoomState() ?? { roomId: null, roomCode: null },
      reset: (route, routeParams) => services.navigation.reset({ index: 0, routes: [{ name: route, params: routeParams }] }),
      navigate: (route, routeParams) => void services.navigation.navigate(route, routeParams),
    });
    const guard = createRouteGuard({ navigator, log: deps.log });
    const intents = createJoinIntents();
    const poller = createBannerPoller({ timers: deps.timers, source: seams.bannerSource, onChange: setBanner, log: deps.log });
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
      guard.check(state, latest.current.identity.kind !== 'other', deps.connection.getState() !== 'DISCONNECTED', source);
    const flow = createJoinFlow({
      identity: () => latest.current.identity,
      room: () => {
        const service = roomService();
        return service ? { getRoomState: () => joinedOf(service.getRoomState()) } : null;
      },
      joinRoom: async (clientId, roomCode, token, profile) => {
        const service = await ensureRoomService(clientId, token);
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
      transition: {
        start: (message, subMessage, kind) => transition.startTransition('WaitingRoom', message, subMessage, kind),
        end: () => transition.endTransition(),
      },
      toast: toastKey,
      recordJoinFailed: deps.recordJoinFailed,
      setAdmissionBusy,
      log: deps.log,
    });
    return { navigator, guard, intents, poller, discard, flow, routeGuard };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [deps, seams, services, transition]);

  // The abnormal-session prompt, hidden again when the screen goes.
  const prompt = (choice: PromptChoice) => {
    const tr = latest.current.t;
    promptShown.current = true;
    deps.alert.alert(tr('reconnect.abnormalSession.title'), tr('reconnect.abnormalSession.message', { roomCode: choice.roomCode }), [
      { text: tr('reconnect.abnormalSession.dismiss'), style: 'cancel', onPress: choice.onDismiss },
      { text: tr('reconnect.abnormalSession.action'), onPress: choice.onReconnect },
    ]);
  };

  const recoveryDeps = (): RecoveryDeps => ({
    identity: () => latest.current.identity,
    store: deps.recovery,
    gate: deps.gate,
    transport: () => deps.connection.getTransport(),
    busy: () => core.flow.isJoining() || creating.current || autoConnect.autoConnectActiveRef.current,
    joinInFlightFor: (roomCode) => core.flow.joiningRoom() === roomCode,
    join: (roomCode, source) => core.flow.join(roomCode, source),
    discard: core.discard,
    isHardFailure: deps.isHardFailure,
    prompt,
    toast: toastKey,
    endChecking: () => mounted.current && setChecking(false),
    setEntering: (on) => mounted.current && setEntering(on),
    timers: deps.timers,
    log: deps.log,
  });

  const joinFromScreen = (roomCode: string, source: JoinSource) =>
    core.flow.join(roomCode, source).catch((error: unknown) => {
      deps.log.warn('[ClassSelection] Join ended:', errorText(error));
      return null;
    });

  // ---- the desktop auto-connect hook
  const isStudentLike = identity.kind === 'student' || identity.kind === 'special-room';
  const autoConnect = seams.useAutoConnect({
    enabled: autoConnectReady && deps.isShell() && isStudentLike,
    getSessionKey: () => credentials.sessionKey,
    getDeviceId: () => credentials.deviceId,
    getTokenIssueOptions: () => ({
      accountKind: studentScope(identity.profile).accountKind,
      schoolCode: studentScope(identity.profile).schoolCode,
      userName: text(identity.profile.UserName),
      deviceId: credentials.deviceId,
    }),
    onRoomFound: (roomCode) => core.flow.join(roomCode, 'auto-connect'),
    isRoomSatisfied: (roomCode) => core.flow.isRoomSatisfied(roomCode),
    onAutoConnectStateObserved: (active) => active && setEntering(true),
    onAdmissionWaitingChanged: setQueuePosition,
  });

  // ---- effects
  useEffect(() => {
    mounted.current = true;
    deps.preloadWebRtc().catch((error: unknown) => deps.log.warn('[ClassSelection] WebRTC service preload failed:', errorText(error)));
    return () => {
      mounted.current = false;
      if (promptShown.current) deps.alert.hide();
    };
  }, [deps]);

  // The banner: students of a complete class, not special rooms.
  const scope = studentScope(identity.profile);
  const bannerOn = identity.kind === 'student' && !!scope.schoolCode && !!scope.grade && !!scope.cls;
  useEffect(() => {
    if (!bannerOn) return;
    core.poller.start();
    return () => core.poller.stop();
  }, [bannerOn, core]);

  // Recovery once per mount, after the sign-in state is known.
  const recoveryRan = useRef(false);
  useEffect(() => {
    if (auth.isInitializing || recoveryRan.current) return;
    recoveryRan.current = true;
    void runRecoveryCheck(recoveryDeps()).catch((error: unknown) => deps.log.warn('[ClassSelection] Recovery check failed:', errorText(error)));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [auth.isInitializing]);

  // A signed-in teacher's own interrupted class, once.
  const teacherRecoveryRan = useRef(false);
  const teacherSignedIn = identity.kind === 'teacher' && !!identity.accessToken;
  useEffect(() => {
    if (!teacherSignedIn) {
      if (teacherRecoveryRan.current && promptShown.current) deps.alert.hide();
      return;
    }
    if (teacherRecoveryRan.current || auth.isInitializing) return;
    teacherRecoveryRan.current = true;
    void runTeacherRecovery(recoveryDeps(), () => mounted.current && latest.current.identity.kind === 'teacher').catch((error: unknown) =>
      deps.log.warn('[ClassSelection] Teacher recovery failed:', errorText(error)),
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [teacherSignedIn, auth.isInitializing]);

  // Student credentials for the preclass services and the watcher.
  useEffect(() => {
    if (!isStudentLike) return;
    let live = true;
    void (async () => {
      const profile = identity.profile;
      let sessionKey = text(profile.sessionKey) || null;
      let deviceId = identity.kind === 'special-room' ? text(profile.deviceId) || null : deps.studentSession.getCurrentDeviceId();
      if (!sessionKey && identity.kind === 'student') {
        const session = await deps.studentSession.saveSession(profile).catch(() => null);
        sessionKey = session?.sessionKey ?? null;
      }
      deviceId ??= text(profile.deviceId) || null;
      if (live) setCredentials({ sessionKey, deviceId });
    })();
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [isStudentLike, identity.profile]);

  // The background watcher, in the shell, for complete credentials.
  useEffect(() => {
    if (!isStudentLike || !resolved || !deps.isShell() || !credentialsComplete(identity.profile, resolved)) return;
    pageWatcher ??= createWatcherConfigurator({ configure: deps.configureWatcher, log: deps.log });
    void pageWatcher.sync(watcherInput(identity.profile, resolved, deps.watcherBases()), () => mounted.current && setAutoConnectReady(true));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [isStudentLike, identity.profile, resolved]);

  // Back in focus (not the first time), the auto-connect hook may take the same rooms again.
  useEffect(() => {
    let first = true;
    const onFocus = () => {
      if (first) {
        first = false;
        return;
      }
      autoConnect.resetProcessed();
    };
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, [autoConnect]);

  // The route guard follows the room state. A join or creation under way routes by itself once its record is
  // saved, with the admission source it settled on.
  const liveRoomService = (socket.socket?.roomService as RoomService | undefined) ?? null;
  useEffect(() => {
    if (!liveRoomService) return;
    const check = (state: RoomState) => {
      if (core.flow.isJoining() || creating.current) return;
      void core.routeGuard(joinedOf(state), seams.admission.read(state.roomCode));
    };
    check(liveRoomService.getRoomState());
    return liveRoomService.subscribeToRoomState(check);
  }, [liveRoomService, core, seams]);

  // A deep link: the intent at once, the join once someone is signed in.
  const routeParams = (params ?? {}) as { autoJoinCode?: unknown; source?: unknown };
  const deepLinkCode = routeParams.source === 'deep-link' && typeof routeParams.autoJoinCode === 'string' ? routeParams.autoJoinCode : null;
  const deepLink = useRef<{ code: string; intent: ReturnType<typeof core.intents.activate>; joined: boolean } | null>(null);
  useEffect(() => {
    if (!deepLinkCode) return;
    if (!deepLink.current || deepLink.current.code !== deepLinkCode) {
      deepLink.current = { code: deepLinkCode, intent: core.intents.activate(deepLinkCode), joined: false };
    }
    const link = deepLink.current;
    if (link.joined || identity.kind === 'other') return;
    link.joined = true;
    setEntering(true);
    void joinFromScreen(deepLinkCode, 'auto-connect').finally(() => core.intents.settle(link.intent));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [deepLinkCode, identity.kind, core]);

  // ---- actions
  const onCreate = async () => {
    if (creating.current) return;
    creating.current = true;
    try {
      await createClass({
        identity: () => latest.current.identity,
        ensureFreshAuthToken: () => latest.current.auth.ensureFreshAuthToken(),
        loadTeacherProfile: deps.loadTeacherProfile,
        createRoom: async (clientId, token, profile) => {
          const service = await ensureRoomService(clientId, token);
          const state = await service.createRoom(clientId, token, profile);
          return { roomId: state.roomId, roomCode: state.roomCode, isHost: state.isHost };
        },
        saveSession: (input) => deps.recovery.saveSession(input),
        transition: {
          start: (message, subMessage, kind) => transition.startTransition('WaitingRoom', message, subMessage, kind),
          end: () => transition.endTransition(),
        },
        toast: (type, toast) =>
          deps.toast(type, latest.current.t(toast.key, toast.params ?? {}) + (toast.suffix ?? ''), toast.durationMs),
        resetTo: (route, routeParams) => services.navigation.reset({ index: 0, routes: [{ name: route, params: routeParams }] }),
        log: deps.log,
      });
    } finally {
      creating.current = false;
    }
  };

  const goJoinClass = () => void services.navigation.navigate('JoinClass');

  const onSignOut = async () => {
    const confirm = () =>
      new Promise<boolean>((resolve) =>
        deps.alert.alert(t('common.logout'), t('common.logoutConfirm'), [
          { text: t('common.cancel'), style: 'cancel', onPress: () => resolve(false) },
          { text: t('common.logout'), style: 'destructive', onPress: () => resolve(true) },
        ]),
      );
    const go = identity.kind === 'special-room' ? await seams.confirmSpecialRoomSignOut(identity.profile, confirm) : await confirm();
    if (!go) return;
    await auth.SignOut();
    try {
      socket.disconnect();
    } catch (error) {
      deps.log.warn('[ClassSelection] Socket disconnect after sign-out failed:', errorText(error));
    }
  };

  const onSaveProfile = async (edits: { teacherSubject: string; teacherIntro: string }) => {
    const profile = identity.profile;
    const changes = changedTeacherFields(profile, { ...edits, AvatarSource: text(profile.AvatarSource) });
    if (Object.keys(changes).length === 0) {
      toastKey('info', 'profile.noChanges');
      return;
    }
    try {
      if (!(await auth.setProfile(changes as Profile))) {
        toastKey('error', 'errors.profileUpdateFailed');
        return;
      }
      await auth.updateProfile();
      toastKey('success', 'profile.updateSuccess');
      setDialog(null);
    } catch (error) {
      deps.log.warn('[ClassSelection] Profile update failed:', errorText(error));
      toastKey('error', 'errors.profileUpdateError');
    }
  };

  const onPassword = async (password: string) => {
    if (!passwordAcceptable(password)) {
      deps.alert.alert(t('errors.validationError'), t('errors.passwordTooShort'));
      return;
    }
    try {
      if (await auth.changePassword(password)) {
        toastKey('success', 'profile.passwordChangeSuccess');
        setDialog(null);
      } else {
        toastKey('error', 'errors.passwordChangeFailed');
      }
    } catch (error) {
      deps.log.warn('[ClassSelection] Password change failed:', errorText(error));
      toastKey('error', 'errors.passwordChangeError');
    }
  };

  const onAvatar = async (picture: { dataUrl: string; mimeType: string } | null) => {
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

  // ---- view
  const role = identity.kind === 'teacher' ? 'teacher' : isStudentLike ? 'student' : 'default';
  const status: AdmissionStatusKind = queuePosition > 0 ? { kind: 'waiting', position: queuePosition } : admissionBusy ? { kind: 'entering' } : null;
  const Support = seams.SupportDialog;
  return (
    <div
      data-testid="screen-ClassSelection"
      data-route="ClassSelection"
      data-role={role}
      style={{
        position: 'relative',
        flex: 1,
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        gap: 20,
        padding: 32,
        overflowY: 'auto',
        background: theme.colors.background,
        color: theme.colors.text,
      }}
    >
      <div style={{ width: 'min(720px, 100%)', display: 'flex', flexDirection: 'column', gap: 20 }}>
        <ProfileCard
          profile={identity.profile}
          isTeacher={identity.kind === 'teacher'}
          onEditProfile={() => setDialog('profile')}
          onAvatarPicked={(picture) => void onAvatar(picture)}
          onSettings={() => void services.navigation.navigate('GeneralSettings')}
          onSupport={() => Support && setDialog('support')}
          onSignOut={() => void onSignOut()}
        />
        {bannerOn ? (
          <ClassBanner rooms={banner.rooms} stale={banner.stale} grade={scope.grade} cls={scope.cls} status={status} onOpen={() => setDialog('rooms')} />
        ) : (
          status && (
            <Card testId="class-banner-status">
              <AdmissionStatus status={status} />
            </Card>
          )
        )}
        <Card testId="class-selection-actions" style={{ alignItems: 'stretch', gap: 14 }}>
          <h1 style={{ margin: 0, fontSize: 26 }}>{t(`classSelection.${role}.title`)}</h1>
          <span style={{ color: theme.colors.textSecondary }}>{t(`classSelection.${role}.subtitle`)}</span>
          {role === 'teacher' ? (
            <>
              <button type="button" data-testid="class-selection-create" onClick={() => void onCreate()} style={buttonStyle(theme.colors.primary)}>
                {t('classSelection.teacher.primaryAction')}
              </button>
              <button type="button" data-testid="class-selection-join" onClick={goJoinClass} style={secondaryButtonStyle(theme)}>
                {t('classSelection.teacher.secondaryAction')}
              </button>
            </>
          ) : (
            <button type="button" data-testid="class-selection-join" onClick={goJoinClass} style={buttonStyle(theme.colors.primary)}>
              {t(`classSelection.${role}.primaryAction`)}
            </button>
          )}
        </Card>
      </div>
      {dialog === 'rooms' && (
        <ClassRoomDialog
          rooms={banner.rooms}
          onClose={() => setDialog(null)}
          onPick={(room) => {
            setDialog(null);
            void joinFromScreen(room.roomCode, 'manual-join');
          }}
        />
      )}
      {dialog === 'profile' && (
        <TeacherProfileDialog
          profile={identity.profile}
          onSave={(edits) => void onSaveProfile(edits)}
          onChangePassword={() => setDialog('password')}
          onClose={() => setDialog(null)}
        />
      )}
      {dialog === 'password' && <PasswordDialog onSubmit={(password) => void onPassword(password)} onClose={() => setDialog(null)} />}
      {Support && <Support visible={dialog === 'support'} onClose={() => setDialog(null)} />}
      {checking && <Cover testId="class-selection-checking" title={t('loading.classSelection')} sub={t('loading.classSelectionSub')} />}
      {entering && !checking && (
        <Cover testId="class-selection-entering" title={t('classSelection.autoConnect.entering')} sub={t('classSelection.autoConnect.enteringSub')} />
      )}
    </div>
  );
}
