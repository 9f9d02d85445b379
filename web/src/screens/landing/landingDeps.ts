// What the in-class screen reaches outside itself, in one record so tests can hand in fakes: the registry's
// services, the sign-in state, the saved session, navigation, the share, dialogs, toasts and events, time.
import { pageDrawing, type DrawingPage } from './drawing/pageDrawing';
import type { AutoHidePrefs } from './autoHide/useAutoHideBars';
import { cleanupAfterRoomExit } from '../../services/cleanup/pageCleanup';
import { appExitClassLeave } from '../../services/classroom/appExitClassLeave';
import type { ScreenShareControl } from '../../ui/appServices/appServices';
import { getSessionRecoveryHelper, isHardFailure } from '../../services/auth/sessionRecoveryHelper';
import { getAuthController } from '../../providers/AuthProvider';
import { AuthMode } from '../../services/auth/provider/profiles';
import { isFreshToken } from '../../services/auth/provider/tokenLifetime';
import { appEventBus } from '../../services/bridge/appEventBus';
import { isOrvel } from '../../services/bridge/platform';
import { ClassCleanupManager } from '../../services/classroom/classCleanupManager';
import { realTimers, type Timers } from '../../services/http/timers';
import { ServiceManager } from '../../services/registry/serviceManager';
import { StorageHelper } from '../../services/storage/storageHelper';
import { getSystemNotifications } from '../../services/shell/systemNotifications';
import { appAlert } from '../../ui/appAlert';
import type { NavigationServiceApi } from '../../ui/navigationService';
import { createFavoriteAppsService, type FavoriteAppsService } from '../../services/apps/favoriteAppsService';
import { toastStore, type ToastType } from '../../services/notifications/toastStore';
import type { ClassHandlersDeps } from './classHandlers';
import { pageLandingSeams, type LandingSeams } from './landingSeams';
import type { RecoveryDeps } from './landingRoom';
import { usePageScreenShare } from '../../hooks/usePageScreenShare';
import { fileReceiver } from '../../services/fileTransfer/receive';
import { getFileSystemAdapter } from '../../services/desktop/fileSystemAdapter';
import type { LandingFiles } from './fileReceiving';
import type { FileTransferHookDeps } from '../../hooks/useFileTransfer';
import type { BrowserViewDeps } from '../../ui/browser/browserViewDeps';
import { pageBrowserViewDeps } from '../../ui/browser/pageBrowserViewDeps';
import type { StudentOverlayDeps } from './studentOverlay';
import { pageStudentStatus } from '../../services/studentStatus/pageStudentStatus';
import type { StudentStatusService } from '../../services/studentStatus/studentStatusService';
import { ownHandOf } from './ownHand';
import { pageOverlayChannel, pageOverlayMainWindow } from './pageStudentOverlay';
import { pageBrowser } from '../../browser/tabs/pageBrowser';
import { pageBrowserWindowService, pageWindowHost } from '../../browser/window/pageBrowserWindow';
import { OPEN_IN_WINDOW_KEY, type TeacherUrlDeps } from './teacherUrls';
import { TeacherCollection } from './share/collect/teacherCollection';
import type { StudentCollectionDeps } from './share/collect/studentCollection';
import { fileTransmitter } from '../../services/fileTransfer/send';
import type { RosterDeps } from './tools/rosterRegistration';
import { apiGet, apiPost } from '../../services/http/api';
import { pageWhiteboardTeacherSession } from '../../services/whiteboard/pageWhiteboard';
import { monitoringLogger } from '../../services/monitoring/monitoringLogger';
import { SharedUrlService } from '../../services/sharedLinks';
import { desktopBridge } from '../../services/desktop/desktopBridge';
import { readText as readClipboardText } from '../../orvel/api/plugins/clipboardManager';
import type { HostLinkDeps } from './share/links/useHostLinks';
import { pageQuizScreenDeps } from './quiz/pageQuiz';
import { pagePresentation, type LandingPresentation } from './pagePresentation';
import { pageSourcePicker, type SourceLoader } from './sourcePicker/pageSourcePicker';
import type { QuizScreenDeps } from './quiz/useQuizClass';
import type { GroupService } from './groups/useLandingGroups';

export interface LandingAuth {
  teacherSignedIn: boolean;
  accessToken: string | null;
  browserReceiver: boolean;
}

/** The room as the page's share hook binds the screen-share manager to it. */
export interface ShareRoom {
  roomId: number | null;
  currentClientId: string | null;
  clients?: Record<string, unknown>;
  clientIds?: string[];
}

/** The own share as the screen drives it. */
export interface LandingShare {
  isSharing: boolean;
  isRequesting: boolean;
  startScreenShare(): Promise<boolean>;
  stopScreenShare(): Promise<boolean>;
  /** Pauses the share on its last picture (and resumes it); each tells the teacher how it went. */
  freezeScreenShare(): Promise<boolean>;
  unfreezeScreenShare(): Promise<boolean>;
}

export interface LandingDeps {
  timers: Timers;
  /** A React hook, called on every render: binds the screen-share manager to the room and offers the own share. */
  useShare(room: ShareRoom | null): LandingShare;
  presentation: LandingPresentation;
  /** Whether the platform asks which screen to share before a share, and where the picker finds the sources. */
  sourcePicker: { needed(): boolean; loader: SourceLoader };
  seams: LandingSeams;
  /** A service of the registry by name (room, class, touchControl), or null while there is none. */
  service<T>(name: string): T | null;
  auth(): LandingAuth;
  /** The access token's freshness test of the sign-in layer. */
  isFreshToken(token: string, now: number): boolean;
  session: Pick<RecoveryDeps, 'getSession' | 'clearSession' | 'setReconnecting' | 'isHardFailure'>;
  navigation: ClassHandlersDeps['navigation'];
  screenShare: ScreenShareControl;
  quickCleanup(): Promise<unknown>;
  // The page's room-exit clean-up after a leave; it runs in the background and never rejects.
  roomExitCleanup?(reason: string): Promise<void>;
  endWhiteboardTeacherSession: ClassHandlersDeps['endWhiteboardTeacherSession'];
  registerExpelStep(step: () => Promise<unknown>): () => void;
  showMessage(text: string): void;
  hideMessage(): void;
  emit(name: string, detail: unknown): void;
  toast(type: ToastType, message: string): void;
  dialogs: ClassHandlersDeps['dialogs'];
  inShell(): boolean;
  /** A system notification on a channel. */
  notify(channel: string, title: string, message: string): void;
  /** `monitoring_auto_remove_timeout` in ms and its changes. */
  autoRemoveTimeout: { read(): Promise<number>; subscribe(listener: (ms: number) => void): () => void };
  /** Receiving files and listing them; without it the screen receives none. */
  files?: LandingFiles & { readImage(path: string): Promise<Uint8Array> };
  log: Pick<Console, 'log' | 'warn' | 'error'>;
  /** The file sender's parts for the share panel; the page's own when absent. */
  fileTransfer?: FileTransferHookDeps;
  /** The in-app browser layer's parts; without them the screen has no browser. */
  browserView?: BrowserViewDeps;
  /** Where the host's addresses go besides the main browser; without it they all stay there. */
  teacherUrls?: Omit<TeacherUrlDeps, 'showMain' | 'log'>;
  /** What a participant's overlay reaches while the window is minimized; without it the screen shows none. */
  studentOverlay?: Pick<StudentOverlayDeps, 'main' | 'channel' | 'hand' | 'openSettings'>;
  /** The teacher's favourite apps for the share panel's app tab, and the way to their settings screen. */
  apps?: { service: FavoriteAppsService; openSettings(): void };
  /** The students' statuses and hands; without it no hand goes up and the tiles show no status. */
  studentStatus?: StudentStatusService;
  /** File collection: the teacher's collection and a student's submission parts; without them none runs. */
  collections?: { teacher: TeacherCollection; student: StudentCollectionDeps };
  /** The school roster's calls; without them joined students are not added to it. */
  roster?: RosterDeps;
  /** Asks once for the permission to show system notifications. */
  requestNotificationPermission?(): void;
  /** Shared links: the teacher's catalogue and favourites, the system browser and the clipboard's text. */
  links?: HostLinkDeps;
  /** The quiz's library, picture prompt and capture protection; without them the screen offers no quiz. */
  quiz?: QuizScreenDeps;
  /** The group dialog's restrictions, school scope and automatic assignment; without it those requests fail. */
  groupService?: GroupService;
  /** The bars' auto-hide preference and its changes; without it the bars always show. */
  autoHideBars?: AutoHidePrefs;
  /** Drawing together with a partner: the overlay, the peer channel and the exit question; without it none. */
  drawing?: DrawingPage;
}

// One teacher collection per page: its tally outlives the share panel, and the receiver asks it whom to take from.
let pageCollection: TeacherCollection | null = null;
function pageTeacherCollection(): TeacherCollection {
  pageCollection ??= new TeacherCollection({
    socket: () => ServiceManager.getInstance().getService('fileCollection'),
    now: () => Date.now(),
    log: console,
  });
  return pageCollection;
}

const AUTO_REMOVE_KEY = 'monitoring_auto_remove_timeout';
const AUTO_REMOVE_EVENT = 'monitoring-auto-remove-timeout-changed';
function eventListener(name: string, listener: (detail: unknown) => void): () => void {
  appEventBus.on(name, listener);
  return () => void appEventBus.off(name, listener);
}

const msOf = (value: unknown) => (typeof value === 'number' ? value : Number(value ?? 0)) || 0;

export interface PageLandingInputs {
  navigation: NavigationServiceApi;
  screenShare: ScreenShareControl;
  transition: { showLoading(message?: string): unknown; endTransition(): void };
}

export function pageLandingDeps(inputs: PageLandingInputs): LandingDeps {
  const recovery = getSessionRecoveryHelper();
  return {
    timers: realTimers,
    browserView: pageBrowserViewDeps(),
    teacherUrls: pageWindowHost()
      ? {
          windowOpen: () => pageBrowserWindowService().isWindowOpen(),
          mainHasTabs: () => pageBrowser().getAllTabs().length > 0,
          readPreference: () => StorageHelper.getItem(OPEN_IN_WINDOW_KEY),
          openWindow: (url, name) => pageBrowserWindowService().openBrowserWindow(url, name),
        }
      : undefined,
    useShare: usePageScreenShare,
    presentation: pagePresentation,
    sourcePicker: pageSourcePicker(),
    seams: pageLandingSeams(),
    service: <T>(name: string) => ServiceManager.getInstance().getService<T>(name),
    auth: () => {
      const state = getAuthController().getState();
      const accessToken = state.token?.accessToken ?? null;
      return {
        teacherSignedIn: state.authMode === AuthMode.Teacher && !!accessToken,
        accessToken,
        browserReceiver: state.authMode === AuthMode.BrowserReceiver,
      };
    },
    isFreshToken,
    session: {
      getSession: () => recovery.getSession(),
      clearSession: () => recovery.clearSession(),
      setReconnecting: (roomCode, on) =>
        on ? recovery.markReconnectAttempting(roomCode) : recovery.clearReconnectAttempting(),
      isHardFailure,
    },
    navigation: {
      reset: (route, params) => inputs.navigation.reset({ index: 0, routes: [{ name: route, params }] }),
      currentRoute: () => inputs.navigation.getCurrentRoute()?.name,
    },
    screenShare: inputs.screenShare,
    quickCleanup: () => ClassCleanupManager.performQuickCleanup(),
    roomExitCleanup: cleanupAfterRoomExit,
    endWhiteboardTeacherSession: async (_id, profile) => {
      const deviceId = typeof profile.deviceId === 'string' ? profile.deviceId : '';
      if (deviceId) await pageWhiteboardTeacherSession.endTeacherSession(deviceId);
    },
    registerExpelStep: (step) => appExitClassLeave.registerExpelStep(step),
    showMessage: (text) => void inputs.transition.showLoading(text),
    hideMessage: () => inputs.transition.endTransition(),
    emit: (name, detail) => void appEventBus.emit(name, detail),
    toast: (type, message) => void toastStore.show(type, message),
    dialogs: appAlert,
    inShell: isOrvel,
    notify: (channel, title, message) => void getSystemNotifications().notify(channel, title, message),
    autoRemoveTimeout: {
      read: async () => msOf(await StorageHelper.getItem(AUTO_REMOVE_KEY)),
      subscribe: (listener) => {
        const callback = (detail: unknown) => listener(msOf(detail));
        appEventBus.on(AUTO_REMOVE_EVENT, callback);
        return () => void appEventBus.off(AUTO_REMOVE_EVENT, callback);
      },
    },
    collections: {
      teacher: pageTeacherCollection(),
      student: {
        socket: () => ServiceManager.getInstance().getService('fileCollection'),
        transmitter: fileTransmitter,
        onFileError: (callback) =>
          ServiceManager.getInstance()
            .getService<{ onFileError(cb: (data: Record<string, unknown>) => void): () => void }>('fileTransfer')
            ?.onFileError(callback) ?? (() => undefined),
        pickFile: (options) => getFileSystemAdapter().pickFile(options),
        fileInfo: (path) => getFileSystemAdapter().getFileInfo(path),
        notify: (type, message) => void toastStore.show(type, message),
        now: () => Date.now(),
        log: console,
      },
    },
    files: {
      receiver: fileReceiver,
      collectingFrom: (id) => pageTeacherCollection().collectingFrom(id),
      admit: (id, fileId, fileName) => pageTeacherCollection().admit(id, fileId, fileName),
      readImage: (path) => getFileSystemAdapter().readFile(path),
    },
    log: console,
    studentStatus: pageStudentStatus(),
    roster: {
      http: { get: (path, params) => apiGet('api', path, params), post: (path, body) => apiPost('api', path, body) },
      record: (event) => void monitoringLogger.log('warn', event),
      log: console,
    },
    requestNotificationPermission: () => void getSystemNotifications().requestPermission(),
    links: {
      source: SharedUrlService,
      openExternal: (url) => desktopBridge.shell.openExternal(url),
      readClipboard: () => (isOrvel() ? readClipboardText() : Promise.resolve('')),
      openFavorites: () => void inputs.navigation.navigate('FavoriteUrlsManagement'),
    },
    quiz: pageQuizScreenDeps(),
    groupService: {
      get: (path) => apiGet('api', path),
      post: (path, body) => apiPost('api', path, body),
      random: Math.random,
    },
    studentOverlay: {
      main: pageOverlayMainWindow,
      channel: pageOverlayChannel,
      hand: ownHandOf(pageStudentStatus()),
      openSettings: () => void inputs.navigation.navigate('GeneralSettings', { fromMonitoring: true }),
    },
    drawing: pageDrawing,
    autoHideBars: {
      read: async () => ({
        enabled: (await StorageHelper.getItem('auto_hide_bars_enabled')) === true,
        timeoutSeconds: (await StorageHelper.getItem('auto_hide_bars_timeout')) ?? undefined,
      }),
      onEnabled: (listener) => eventListener('auto-hide-bars-changed', (detail) => listener(detail === true)),
      onTimeout: (listener) => eventListener('auto-hide-bars-timeout-changed', listener),
    },
    apps: {
      service: createFavoriteAppsService(),
      openSettings: () => void inputs.navigation.navigate('FavoriteAppsManagement'),
    },
  };
}
