// `Landing`: the screen of a running class, for the host and for the participants. It keeps the room it was
// handed until the room service delivers its own, recovers a saved session when it finds no room, offers leaving
// and (host) ending the class, returns to the waiting room when the class ends, and applies the teacher's input
// locks on a participant's machine.
import { CLASS_PRESET_TEXTS, presetStudents, saveClassPreset } from './classPreset';
import { pageRoomOwner } from '../../services/room/pageRoomOwner';
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTransitionController } from '../../ui/transitions';
import { useAppServices } from '../../ui/appServices/appServices';
import { useLocale } from '../../providers/LocaleProvider';
import { useSocket } from '../../providers/SocketProvider';
import type { RoomState } from '../../services/room/roomState';
import type { RoomTransport } from '../../services/room/roomServiceTypes';
import { useHalvTheme } from '../../providers/ThemeProvider';
import { HOME_ROUTE } from './classHandlers';
import { pageLandingDeps, type LandingDeps } from './landingDeps';
import {
  createRoomKeeper,
  isHostOf,
  recoverSavedSession,
  scheduleRoomRecovery,
  teacherInfoOf,
  type LandingParams,
  type ScreenRoom,
} from './landingRoom';
import type { StudentControlSocket } from './touchControlStudent';
import { useClassHandlers, type HandlerClassService, type HandlerServices } from './useClassHandlers';
import { useStudentShareStart } from './studentShareStart';
import { useTouchControlStudent } from './useTouchControlStudent';
import { HostGridArea, TeacherShareArea } from './LandingAreas';
import { useGridStudents } from './useGridStudents';
import { useMonitoringMode } from './monitoring/useMonitoringMode';
import { useShareFocusMode } from './monitoring/useShareFocusMode';
import { useClassDialogs } from './monitoring/useClassDialogs';
import { usePresentationPhase } from './monitoring/PresentationBar';
import { RealtimeMenuEntry } from './monitoring/RealtimeMenuEntry';
import { PARTICIPANTS_TEXTS } from './monitoring/classDialogTexts';
import { nameOf } from './gridStudents';
import { MonitoringArea } from './monitoring/MonitoringArea';
import { MonitoringBackground } from './monitoring/MonitoringBackground';
import { useStudentPresentation } from './monitoring/classPresentation';
import { useHostTiles } from './useHostTiles';
import { useMonitoringGrid } from './grid/useMonitoringGrid';
import { useStudentTeacherShareRenderSurface } from './useStudentTeacherShareRenderSurface';
import { exposeTeacherShareSurface } from './e2eHandle';
import { LandingSharePanel } from './share/LandingSharePanel';
import type { AppLauncher } from './share/apps/appLaunch';
import { useStudentLaunches, type StudentLauncherSocket } from './share/apps/useStudentLaunches';
import { ReceiveNotificationCard } from './share/ReceiveNotificationCard';
import { createReceiveCard } from './share/receiveCard';
import type { ShareTab } from './share/shareStatus';
import { useGroupState } from './share/useGroupState';
import type { SharePanelTab } from './classLaunchers';
import { createShareButton } from './shareButton';
import { useSharePicker } from './sourcePicker/useSharePicker';
import { useQuickBarMirror } from './useQuickBarMirror';
import type { FileNotifications } from './fileReceiving';
import { ReceivedFilesContent } from './ReceivedFilesContent';
import { useFileReceiving } from './useFileReceiving';
import { useClassLaunchers } from './useClassLaunchers';
import { useShareFreeze } from './useShareFreeze';
import { BrowserLayer, useAboveBrowser, useBottomEdge } from './BrowserLayer';
import { useStudentOverlay } from './useStudentOverlay';
import { createTeacherUrlRoute } from './teacherUrls';
import { useOwnHand } from './useOwnHand';
import { useStudentStatusData } from '../../providers/StudentStatusProvider';
import { useStudentCollection } from './share/collect/useStudentCollection';
import { SubmissionWindow } from './share/collect/SubmissionWindow';
import { openCollectedFile } from './share/collect/openCollected';
import { COLLECT_TEXTS } from './share/collect/collectTypes';
import { openFileInBrowserTab } from '../../browser/collections/documentHub';
import { StudentPickerModal, PICKER_TEXTS } from './tools/StudentPickerModal';
import { StudentListModal } from './tools/StudentListModal';
import { useStudentSelection } from './tools/useStudentSelection';
import { SelectionBar } from './tools/SelectionBar';
import { useHandRaiseNotifier, useRosterRegistration } from './tools/useHostClassTools';
import { useSharedUrlStudent } from './share/links/useSharedUrlStudent';
import type { StudentLinkSocket } from './share/links/studentLinks';
import type { ShareUrlSocket } from '../../services/featureSockets/shareUrlSocket';
import { ClipboardSuggestion, SharedLinkNotice } from './share/links/SharedLinkNotice';
import { useHostLinks } from './share/links/useHostLinks';
import { useClassControl } from '../../hooks/useClassControl';
import type { ClassControlService } from '../../services/room/classControl';
import { useInClassPoll } from './poll/ClassPoll';
import type { ClassPollService } from './poll/useClassPoll';
import { useQuizClass, type ClassQuizService } from './quiz/useQuizClass';
import { useLandingGroups } from './groups/useLandingGroups';
import { useCollectionReceiver, type LessonReceiverSocket } from '../../hooks/useCollectionReceiver';
import { pageLessonShare } from '../collections/pageLessonShare';
import { useDrawingSessions } from './drawing/useDrawingSessions';
import { pageHasOpenDialog, useAutoHideBars } from './autoHide/useAutoHideBars';
import { usePresentationLiveness } from './presentationLiveness';

/** The room service as the screen uses it. */
interface LandingRoomService extends HandlerServices {
  getRoomState(): RoomState;
  subscribeToRoomState(listener: (state: RoomState) => void): () => void;
  joinRoom(
    clientId: string,
    roomCode: string,
    authToken: string | null,
    profile: Record<string, unknown>,
  ): Promise<unknown>;
  getTransport(): RoomTransport;
}

export interface LandingScreenProps {
  params?: unknown;
  /** Tests hand in their own; the page's are built from the application's services. */
  deps?: LandingDeps;
}

export function LandingScreen({ params, deps }: LandingScreenProps) {
  return deps ? <Landing params={params} deps={deps} /> : <PageLanding params={params} />;
}

function PageLanding({ params }: { params?: unknown }) {
  const services = useAppServices();
  const transition = useTransitionController();
  const [deps] = useState(() =>
    pageLandingDeps({ navigation: services.navigation, screenShare: services.screenShare, transition }),
  );
  return <Landing params={params} deps={deps} />;
}

function useLandingRoom(service: LandingRoomService | null, params: LandingParams | undefined): ScreenRoom | null {
  const [keeper] = useState(() => createRoomKeeper(params));
  const [room, setRoom] = useState(() => keeper.next(service?.getRoomState() ?? null));
  useEffect(() => {
    if (!service) return;
    setRoom(keeper.next(service.getRoomState()));
    return service.subscribeToRoomState((state) => setRoom(keeper.next(state)));
  }, [service, keeper]);
  return room;
}

function Landing({ params, deps }: { params?: unknown; deps: LandingDeps }) {
  const { t, locale } = useLocale();
  const theme = useHalvTheme();
  const socketContext = useSocket();
  const socket = socketContext.socket;
  // The socket is the trigger: the registry hands out new services once a new socket connects.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const roomService = useMemo(() => deps.service<LandingRoomService>('room'), [deps, socket]);
  // The socket is the trigger: the registry hands out new services once a new socket connects.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const classService = useMemo(() => deps.service<HandlerClassService>('class'), [deps, socket]);
  // The socket is the trigger: the registry hands out new services once a new socket connects.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const touchSocket = useMemo(() => deps.service<StudentControlSocket>('touchControl'), [deps, socket]);
  // The socket is the trigger: the registry hands out new services once a new socket connects.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const transport = useMemo(() => roomService?.getTransport() ?? null, [roomService, socket]);
  // The socket is the trigger: the registry hands out new services once a new socket connects.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const fileSocket = useMemo(() => deps.service<FileNotifications>('fileTransfer'), [deps, socket]);
  const room = useLandingRoom(roomService, params as LandingParams | undefined);
  const [showReceived, setShowReceived] = useState(false);
  const auth = deps.auth();
  const host = isHostOf(room, auth.teacherSignedIn);
  const latest = useRef({ room, socketContext });
  const latestDrawing = useRef<{ start(id: string): void; leaveFocus(id: string, leave: () => void): void } | null>(
    null,
  );
  latest.current = { room, socketContext };

  // Participants' title bar shows the teacher.
  const teacherInfo = room && !host ? JSON.stringify(teacherInfoOf(room)) : null;
  useEffect(() => {
    if (teacherInfo !== null) deps.emit('teacher-info-changed', JSON.parse(teacherInfo));
  }, [teacherInfo, deps]);

  // Without a room shortly after mount: the saved session; still without a running class: the class selection.
  useEffect(
    () =>
      scheduleRoomRecovery({
        timers: deps.timers,
        hasRoom: () => (latest.current.room?.roomId ?? null) !== null,
        hasRunningClass: () => latest.current.room?.classStarted === true,
        resetToClassSelection: () => deps.navigation.reset(HOME_ROUTE),
        recover: () =>
          recoverSavedSession({
            ...deps.session,
            freshTeacherToken: () => {
              const signedIn = deps.auth();
              const token = signedIn.teacherSignedIn ? signedIn.accessToken : null;
              return token && deps.isFreshToken(token, deps.timers.now()) ? token : null;
            },
            join: async (clientId, roomCode, token, profile) => {
              const owner = pageRoomOwner();
              if (owner) {
                await owner.joinRoom(clientId, roomCode, token, profile, { source: 'recovery' });
                return;
              }
              await latest.current.socketContext.connect(clientId, token);
              const service = deps.service<LandingRoomService>('room');
              if (!service) throw new Error('Room service unavailable');
              await service.joinRoom(clientId, roomCode, token, profile);
            },
            log: deps.log,
          }),
      }),
    [deps],
  );

  // Ending the class and the whiteboard hand-off go through the class control, which tells a closed socket apart.
  const classControl = useClassControl({
    service: classService as (HandlerClassService & ClassControlService) | null,
    isConnected: socketContext.isConnected,
    room: {
      roomId: room?.roomId ?? null,
      clientId: room?.currentClientId ?? null,
      classStarted: room?.classStarted ?? false,
    },
  });
  const { endClass, prepareTeacherHandoff, endTeacherHandoff } = classControl;
  const controlledClass = useMemo<HandlerClassService | null>(
    () =>
      classService && {
        endClass,
        prepareTeacherHandoff,
        endTeacherHandoff,
        onClassEnded: (callback) => classService.onClassEnded(callback),
      },
    [classService, endClass, prepareTeacherHandoff, endTeacherHandoff],
  );
  const handlers = useClassHandlers({ deps, room, isHost: host, roomService, classService: controlledClass, t });

  // Host and participants alike bind the screen-share manager to this room: share news, stop answers, restart
  // requests and a student's automatic retry all run through it.
  const shareRoomKey = room ? JSON.stringify([room.roomId, room.currentClientId, room.clients, room.clientIds]) : null;
  const shareRoom = useMemo(
    () =>
      room
        ? {
            roomId: room.roomId,
            currentClientId: room.currentClientId,
            clients: room.clients,
            clientIds: room.clientIds,
          }
        : null,
    // `shareRoomKey` stands for the room: only these fields of it matter to the share.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [shareRoomKey],
  );
  const share = deps.useShare(shareRoom);
  const latestShare = useRef(share);
  latestShare.current = share;
  const sharePicker = useSharePicker(deps.sourcePicker.loader);
  const [shareButton] = useState(() =>
    createShareButton({
      timers: deps.timers,
      isPresentingStudent: () => deps.presentation.isPresentingStudent(),
      endPresentation: () => deps.presentation.end(),
      isSharing: () => latestShare.current.isSharing,
      needsSourcePicker: () => deps.sourcePicker.needed(),
      pickSource: () => sharePicker.pick(),
      start: () => latestShare.current.startScreenShare(),
      stop: () => latestShare.current.stopScreenShare(),
      log: deps.log,
    }),
  );

  const browserViews = deps.browserView;
  // The host's addresses may go to the separate browser window instead of the main browser.
  useEffect(() => {
    const urls = deps.teacherUrls;
    if (!host || !browserViews || !urls) return;
    const hub = browserViews.hub;
    return hub.routeUrls(createTeacherUrlRoute({ ...urls, showMain: () => hub.requestBrowserOpen(), log: deps.log }));
  }, [host, browserViews, deps]);

  const browserReceiver = auth.browserReceiver || (room?.currentClientId ?? '').startsWith('browser-');
  useStudentShareStart({
    eligible: room !== null && !host && !browserReceiver,
    classKey: room?.classStarted === true && room.roomId !== null ? String(room.roomId) : null,
    isSharing: share.isSharing,
    isRequesting: share.isRequesting,
    start: () => latestShare.current.startScreenShare(),
    log: deps.log,
  });
  useTouchControlStudent({
    enabled: room !== null && !host && !browserReceiver,
    socket: touchSocket,
    transport,
    roomId: room?.roomId ?? null,
    clientId: room?.currentClientId ?? null,
    joinedAt: room?.joinedAt ?? null,
    hostId: room?.hostId ?? null,
    blocker: deps.seams.blocker,
    timers: deps.timers,
    inShell: deps.inShell,
    t,
    log: deps.log,
  });

  const links = deps.links;
  const sharedLinks = useSharedUrlStudent({
    enabled: room !== null && !host && !browserReceiver,
    roomId: room?.roomId ?? null,
    hostId: room?.hostId ?? null,
    socketKey: socket,
    service: () => deps.service<StudentLinkSocket>('shareUrl'),
    timers: deps.timers,
    openExternal: links?.openExternal,
    openInApp: browserViews ? (url, name, signIn) => browserViews.hub.openUrlInTab(url, name, signIn) : undefined,
    toast: deps.toast,
    notify: deps.notify,
    log: deps.log,
    t,
  });

  const [receiveCard] = useState(() =>
    createReceiveCard({
      timers: deps.timers,
      lastActivityAt: (fileId) => deps.files?.receiver.getLastActivityAt(fileId),
      fileNameOf: (fileId) => deps.files?.receiver.getTransferState(fileId)?.fileName ?? '',
    }),
  );
  useEffect(() => () => receiveCard.stop(), [receiveCard]);
  useFileReceiving({
    card: receiveCard,
    files: deps.files,
    enabled: room !== null && !browserReceiver && deps.inShell(),
    socket: fileSocket,
    room,
    locale,
    toast: deps.toast,
    t,
    log: deps.log,
  });

  const studentKey = Object.entries(room?.clients ?? {})
    .filter(([, profile]) => profile?.type === 'student')
    .map(([id]) => id)
    .join('\n');
  const studentIds = useMemo(() => (studentKey ? studentKey.split('\n') : []), [studentKey]);
  const students = studentIds.length;
  const groups = useGroupState(host ? (room?.roomCode ?? null) : null, studentIds);
  // Before the grid reads it: the group menu's filter.
  const hostGroups = useLandingGroups({
    enabled: host,
    service: deps.groupService,
    roomService,
    clients: room?.clients,
    studentIds,
    groups,
    env: { now: () => deps.timers.now(), uuid: () => crypto.randomUUID() },
    alert: (title, message, buttons) => deps.dialogs.alert(title, message, buttons),
    writeFilter: deps.seams.setGroupFilter,
    colors: theme.colors,
    log: deps.log,
    t,
  });
  const [sharePanel, setSharePanel] = useState<{ open: boolean; tab: ShareTab }>({ open: false, tab: 'url' });
  const shareDeps = useMemo(
    () => ({ timers: deps.timers, service: deps.service, log: deps.log, fileTransfer: deps.fileTransfer }),
    [deps],
  );
  const openSharePanel = (tab: ShareTab) => setSharePanel({ open: true, tab });
  const openSharePanelFrom = (tab: SharePanelTab) => openSharePanel(tab === 'link' ? 'url' : tab);
  const [extraOpen, setExtraOpen] = useState(false);
  const savePreset = async () => {
    setExtraOpen(false);
    const current = latest.current.room;
    if (!current) return;
    await saveClassPreset(
      { presets: deps.seams.classPresets, timers: deps.timers, toast: deps.toast, log: deps.log },
      { schoolCode: roomService?.getRoomState().schoolCode ?? null, clients: current.clients },
    );
  };
  const inShell = deps.inShell();
  const [classTool, setClassTool] = useState<'studentPicker' | 'studentList' | null>(null);
  useStudentOverlay({ deps, enabled: room !== null && !host && inShell, room, colors: theme.colors, t });
  // The socket is the trigger: the registry hands out new services once a new socket connects.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const launcherSocket = useMemo(() => deps.service<StudentLauncherSocket>('appLauncher'), [deps, socket]);
  useStudentLaunches(launcherSocket, !host && room !== null, { notify: deps.toast, t, hostId: room?.hostId ?? null });
  const studentCollection = useStudentCollection({
    deps: deps.collections?.student,
    roomId: room?.roomId ?? null,
    clientId: room?.currentClientId ?? null,
    isHost: host,
    connected: socketContext.isConnected,
    enabled: inShell && !browserReceiver && !!deps.files,
  });
  const collectionDeps = deps.collections;
  const lessonShare = useMemo(() => pageLessonShare((name) => deps.service(name)), [deps]);
  useCollectionReceiver({
    enabled: room !== null && !host && !browserReceiver && inShell,
    socketKey: socket,
    service: () => deps.service<LessonReceiverSocket>('lessonCollection'),
    files: deps.files?.receiver,
    openUrlInTab: browserViews ? (url, name) => browserViews.hub.openUrlInTab(url, name) : undefined,
    openFileInTab: (path, name) => openFileInBrowserTab(path, name, browserViews?.hub),
  });
  const teacherCollection = useMemo(
    () =>
      collectionDeps && deps.files
        ? {
            teacher: collectionDeps.teacher,
            openSubmitted: (fileId: string) => {
              const paths = deps.files!.receiver.getPathManager();
              const roomId = latest.current.room?.roomId ?? '';
              return openCollectedFile(
                {
                  history: () => paths.getFileHistoryForRoom(roomId),
                  allowedTypes: collectionDeps.teacher.getState().options?.allowedTypes ?? ['any'],
                  openPdf: browserViews
                    ? (path, name) => {
                        const opened = openFileInBrowserTab(path, name, browserViews.hub);
                        if (!opened.ok) throw new Error(opened.reason);
                      }
                    : undefined,
                  openWithSystem: (path) => paths.openFile(path),
                  closePanel: () => setSharePanel((current) => ({ ...current, open: false })),
                },
                fileId,
              );
            },
          }
        : undefined,
    [collectionDeps, deps.files, browserViews],
  );
  const ownHand = useOwnHand(deps, room !== null && !host && !browserReceiver, !(inShell && deps.studentOverlay), t);
  const statusData = useStudentStatusData();
  const { grid, actions, version } = useGridStudents({ deps, room, isHost: host, transport, t });
  const classPresentation = useStudentPresentation(room?.roomId ?? null, room?.currentClientId ?? null);
  const surface = useStudentTeacherShareRenderSurface({
    reception: deps.seams.reception,
    activeStreams: deps.seams.shareManager,
    timers: deps.timers,
    log: deps.log,
    room,
    isHost: host,
    isPresenter: classPresentation.role === 'presenter',
    inShell: deps.inShell,
  });
  const latestSurface = useRef(surface);
  latestSurface.current = surface;
  useEffect(() => (host ? undefined : exposeTeacherShareSurface(() => latestSurface.current)), [host]);
  // `version` changes whenever the grid does; the list is read from the grid itself.
  // `version` is the trigger: it changes whenever the grid's list does.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const listed = useMemo(() => grid.listed(deps.seams.groupFilter()), [grid, deps, version]);
  const selection = useStudentSelection(room?.clients);
  const tiles = useHostTiles({
    deps,
    selection: host ? selection : undefined,
    enabled: host,
    roomId: room?.roomId ?? null,
    transport,
    grid,
    actions,
    listed,
    colors: theme.colors,
    socketKey: socket,
    groups,
    startDrawing: deps.drawing ? (id) => latestDrawing.current?.start(id) : undefined,
    t,
  });
  // The grid's stream-select handler (a student id in) opens that student in full view.
  const monitoringMode = useMonitoringMode({
    seams: deps.seams.monitoringModes,
    timers: deps.timers,
    isHost: host,
    isClientDisconnected: (id) => !(id in (latest.current.room?.clients ?? {})),
    realtimeToggleBlocked: () => deps.presentation.isPresentingStudent(),
    streamOf: (id) => deps.seams.shareManager.activeStream(id),
    streamsVersion: version,
    leaveFocus: (clientId, leave) =>
      latestDrawing.current ? latestDrawing.current.leaveFocus(clientId, leave) : leave(),
    log: deps.log,
  });
  const drawing = useDrawingSessions({
    enabled: room !== null && !browserReceiver,
    isHost: host,
    hostId: room?.hostId ?? null,
    roomId: room?.roomId ?? null,
    selfId: room?.currentClientId ?? null,
    memberIds: [...(room?.clientIds ?? []), ...Object.keys(room?.clients ?? {})],
    transport,
    connected: socketContext.isConnected,
    focusedId: monitoringMode.selectedStream?.clientId ?? null,
    focus: monitoringMode.onStreamSelect,
    nameOf: (id) => nameOf(id, grid.profileOf(id)),
    page: deps.drawing,
    confirm: (title, message) => deps.dialogs.confirm(title, message),
    toast: deps.toast,
    now: () => deps.timers.now(),
    t,
    log: deps.log,
  });
  latestDrawing.current = deps.drawing ? drawing : null;
  const freeze = useShareFreeze(share);
  const launchers = useClassLaunchers({
    deps,
    enabled: host && inShell,
    isSharing: share.isSharing,
    isFrozen: freeze.isFrozen,
    isRealtimeMode: monitoringMode.isRealtimeMode && !monitoringMode.selectedStream,
    canSaveClassPreset: presetStudents(room?.clients ?? {}).length > 0,
    togglePause: () => void freeze.toggle(),
    students,
    pressShare: () => shareButton.press(),
    openSharePanel: openSharePanelFrom,
    openBrowser: browserViews ? () => browserViews.hub.requestBrowserOpen() : undefined,
    saveClassPreset: () => void savePreset(),
    openClassTool: setClassTool,
    openGroupSettings: hostGroups.openDialog,
    toggleTouchControl: () => void tiles.quickControls.toggleTouchControl(),
    // As the extra menu's entry: at rest while a student presents.
    toggleRealtimeMode: () => void (realtimeBusy() || monitoringMode.toggleRealtimeMode(listedStreams())),
    colors: theme.colors,
    t,
  });
  const quickControls = host ? tiles.quickControls : deps.seams.quickControls;
  const gridView = useMonitoringGrid({
    deps,
    room,
    active: host,
    grid,
    listed,
    tile: tiles.tile,
    onStreamSelect: monitoringMode.onStreamSelect,
    projectedVisible: monitoringMode.projectedVisible,
    onPageChange: monitoringMode.setCurrentPage,
    restartStudent: (id) => room?.roomId != null && void actions.restart(room.roomId, id),
    removeStudent: (id) => grid.remove(id),
    background: theme.colors.monitoringBackground,
    t,
  });
  const handDeps = useMemo(
    () => ({ toast: deps.toast, notify: deps.notify, t: (key: string, ...args: unknown[]) => t(key, ...args) }),
    [deps, t],
  );
  useHandRaiseNotifier({
    isHost: host,
    clients: room?.clients,
    statuses: statusData,
    deps: handDeps,
    requestPermission: deps.requestNotificationPermission,
  });
  useRosterRegistration({
    enabled: host && deps.auth().teacherSignedIn,
    roomId: room?.roomId ?? null,
    clients: room?.clients,
    deps: deps.roster,
  });
  const hostLinks = useHostLinks({
    links,
    watchClipboard: host && inShell,
    roomKey: room?.roomId ?? null,
    timers: deps.timers,
    studentCount: students,
    roomId: () => latest.current.room?.roomId ?? null,
    shareUrlSocket: () => deps.service<ShareUrlSocket>('shareUrl'),
    openInApp: browserViews ? (url, name, signIn) => browserViews.hub.openUrlInTab(url, name, signIn) : undefined,
    focusOn: tiles.focusOn,
    openLinkTab: () => openSharePanel('url'),
    toast: deps.toast,
    log: deps.log,
  });
  const classDialogs = useClassDialogs(room);
  const presentationPhase = usePresentationPhase(deps.presentation);
  useShareFocusMode({
    enabled: host,
    sharing: share.isSharing,
    roomId: room?.roomId ?? null,
    students: studentIds,
    focusOn: tiles.focusOn,
    log: deps.log,
  });
  useQuickBarMirror({ deps, isHost: host, share, pressShare: () => shareButton.press(), t, controls: quickControls });
  // The socket is the trigger: the registry hands out new services once a new socket connects.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const pollService = useMemo(() => deps.service<ClassPollService>('poll'), [deps, socket]);
  const poll = useInClassPoll({
    service: browserReceiver ? null : pollService,
    roomId: room?.roomId ?? null,
    clients: room?.clients as Record<string, Record<string, unknown>> | undefined,
    isHost: host,
    connected: socketContext.isConnected,
    timers: deps.timers,
    confirm: (title, message) => deps.dialogs.confirm(title, message),
    locale,
    colors: theme.colors,
    t,
  });
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const quizService = useMemo(() => deps.service<ClassQuizService>('quiz'), [deps, socket]);
  const quiz = useQuizClass({
    deps: deps.quiz,
    service: quizService,
    roomId: room?.roomId ?? null,
    isHost: host,
    enabled: room !== null && !browserReceiver,
    connected: socketContext.isConnected,
    timers: deps.timers,
    confirm: (title, message) => deps.dialogs.confirm(title, message),
    alert: (title, message) => deps.dialogs.alert(title, message),
    toast: deps.toast,
    studentIds,
    studentName: (id) => String(room?.clients[id]?.userName ?? id),
    groups,
    log: deps.log,
    t,
  });
  usePresentationLiveness({
    enabled: room !== null && !browserReceiver && socketContext.isConnected,
    roomId: room?.roomId ?? null,
    transport,
    presentation: deps.presentation,
    timers: deps.timers,
    alert: (title, message) => deps.dialogs.alert(title, message),
    t,
    log: deps.log,
  });
  // The listed students' share records and the presented student, as the header's menu and the main area read them.
  const listedStreams = () => listed.flatMap((id) => deps.seams.shareManager.activeStream(id) ?? []);
  const presented = deps.seams.currentPresentation();
  const realtimeBusy = () => deps.presentation.isPresentingStudent() || presented?.active === true;
  // Windows asking the student for something come in front of the browser; its chip sits below the header.
  const browserHub = browserViews?.hub;
  useAboveBrowser(browserHub, !host && studentCollection.modalVisible && !!studentCollection.activeCollection);
  useAboveBrowser(browserHub, poll.asksStudent);
  useAboveBrowser(browserHub, quiz.asksStudent);
  const [headerRef, headerBottom] = useBottomEdge();
  const bars = useAutoHideBars({
    prefs: deps.autoHideBars,
    timers: deps.timers,
    held: () => extraOpen || pageHasOpenDialog(),
    inShell,
  });
  return (
    <div
      data-testid="screen-Landing"
      data-role={host ? 'host' : 'participant'}
      data-room-id={room?.roomId ?? ''}
      style={{
        flex: 1,
        display: 'flex',
        flexDirection: 'column',
        background: theme.colors.monitoringBackground,
        color: theme.colors.text,
        minHeight: 0,
        position: 'relative',
      }}
    >
      {browserViews && (
        <BrowserLayer
          deps={browserViews}
          chipTop={headerBottom}
          isHost={host}
          blocker={deps.seams.blocker}
          timers={deps.timers}
          quickBarProps={
            host
              ? {
                  isFocusActive: quickControls.state().focus,
                  isTouchControlActive: quickControls.state().touchControl,
                  isSharing: share.isSharing,
                  isShareRequesting: share.isRequesting,
                  onFocus: () => void quickControls.toggleFocus(),
                  onTouchControl: () => void quickControls.toggleTouchControl(),
                  onShare: () => void shareButton.press(),
                }
              : undefined
          }
        />
      )}
      <header
        ref={headerRef}
        data-testid="landing-header"
        data-hidden={bars.hidden ? 'true' : 'false'}
        style={{
          display: 'flex',
          // Words never break inside; a narrow window wraps whole buttons to a second row instead.
          flexWrap: 'wrap',
          alignItems: 'center',
          gap: 12,
          padding: bars.hidden ? '0 16px' : '12px 16px',
          maxHeight: bars.hidden ? 0 : 200,
          opacity: bars.hidden ? 0 : 1,
          overflow: bars.hidden ? 'hidden' : 'visible',
          transition: bars.animationMs ? `max-height ${bars.animationMs}ms, opacity ${bars.animationMs}ms` : 'none',
        }}
      >
        <span
          data-testid="landing-room-code"
          role="button"
          onClick={classDialogs.openRoomCode}
          style={{ fontWeight: 600, cursor: 'pointer' }}
        >
          {room?.roomCode ?? ''}
        </span>
        <button type="button" data-testid="landing-participants" onClick={classDialogs.openParticipants}>
          {`${PARTICIPANTS_TEXTS.title} (${room?.clientIds.length ?? 0})`}
        </button>
        {host && (
          <span data-testid="landing-student-count" style={{ color: theme.colors.textSecondary }}>
            {t('monitoring.studentCount', { count: students })}
          </span>
        )}
        <span style={{ flex: 1 }} />
        {browserViews && (
          <button type="button" data-testid="landing-browser" onClick={() => browserViews.hub.requestBrowserOpen()}>
            {t('monitoring.browser')}
          </button>
        )}
        {host && (
          <button
            type="button"
            data-testid="landing-share"
            data-sharing={share.isSharing ? 'true' : 'false'}
            disabled={share.isRequesting}
            onClick={() => void shareButton.press()}
          >
            {t(share.isSharing ? 'monitoring.stopShare' : 'monitoring.share')}
          </button>
        )}
        {host && inShell && (
          <button
            type="button"
            data-testid="landing-circle-menu"
            title={t('monitoring.menu')}
            aria-label={t('monitoring.menu')}
            onClick={() => void launchers.toggleCircleMenu()}
          >
            ◎
          </button>
        )}
        {host && (
          <span style={{ position: 'relative' }}>
            <button type="button" data-testid="landing-extra" onClick={() => setExtraOpen((open) => !open)}>
              {t('monitoring.extra')}
            </button>
            {extraOpen && (
              <div
                role="menu"
                data-testid="landing-extra-menu"
                style={{
                  position: 'absolute',
                  top: '100%',
                  right: 0,
                  zIndex: 10,
                  display: 'flex',
                  flexDirection: 'column',
                  background: theme.colors.surface,
                  border: `1px solid ${theme.colors.border}`,
                  borderRadius: 8,
                  padding: 4,
                }}
              >
                <RealtimeMenuEntry
                  realtime={monitoringMode.isRealtimeMode && !monitoringMode.selectedStream}
                  presentationBusy={realtimeBusy()}
                  students={students}
                  streams={listedStreams}
                  toggle={monitoringMode.toggleRealtimeMode}
                  onDone={() => setExtraOpen(false)}
                  t={t}
                />
                <button
                  type="button"
                  role="menuitem"
                  data-testid="landing-save-class-preset"
                  onClick={() => void savePreset()}
                >
                  {CLASS_PRESET_TEXTS.action}
                </button>
              </div>
            )}
          </span>
        )}
        {hostGroups.headerControls}
        {host && (
          <button type="button" data-testid="landing-student-picker" onClick={() => setClassTool('studentPicker')}>
            {PICKER_TEXTS.title}
          </button>
        )}
        {host && (
          <button type="button" data-testid="landing-student-list" onClick={() => setClassTool('studentList')}>
            {t('monitoring.studentList')}
          </button>
        )}
        {host && (
          <button type="button" data-testid="landing-end-class" onClick={() => void handlers.requestEndClass()}>
            {t('monitoring.endClass')}
          </button>
        )}
        {host && (
          <button type="button" data-testid="landing-share-panel" onClick={() => openSharePanel('url')}>
            {t('monitoring.shareLauncher')}
          </button>
        )}
        {host && deps.files && room?.roomId != null && (
          <button type="button" data-testid="landing-send-file" onClick={() => openSharePanel('file')}>
            {t('fileTransfer.modal.title')}
          </button>
        )}
        {deps.files && room?.roomId != null && (
          <button type="button" data-testid="landing-received-files" onClick={() => setShowReceived(true)}>
            {t('fileTransfer.received.title')}
          </button>
        )}
        {!host && studentCollection.activeCollection && !studentCollection.modalVisible && (
          <button
            type="button"
            data-testid="landing-collect-open"
            onClick={() => studentCollection.collection.openModal()}
          >
            {studentCollection.activeCollection.title || COLLECT_TEXTS.defaultTitle}
          </button>
        )}
        {poll.entry}
        {quiz.available && (
          <button type="button" data-testid="landing-quiz" onClick={quiz.open}>
            {t('quiz.title')}
          </button>
        )}
        {quiz.topBarButton}
        {ownHand.available && (
          <button type="button" data-testid="landing-hand" data-raised={ownHand.raised} onClick={ownHand.toggle}>
            {t(ownHand.raised ? 'handRaise.button.lower' : 'handRaise.button.raise')}
          </button>
        )}
        <button type="button" data-testid="landing-leave" onClick={() => void handlers.requestLeave()}>
          {t('monitoring.leaveClass')}
        </button>
      </header>
      {host && (
        <SelectionBar
          selection={selection}
          roomId={room?.roomId ?? null}
          patch={tiles.patch}
          toast={deps.toast}
          colors={theme.colors}
          t={t}
        />
      )}
      <main
        style={{
          flex: 1,
          minHeight: 0,
          display: 'flex',
          flexDirection: 'column',
          position: 'relative',
          isolation: 'isolate',
        }}
      >
        <MonitoringBackground
          colors={theme.colors}
          paused={host ? !!monitoringMode.selectedStream : surface.fullScreen}
          timers={deps.timers}
        />
        {host ? (
          <MonitoringArea
            mode={monitoringMode}
            thumbnails={<HostGridArea grid={grid} view={gridView} t={t} />}
            streams={listedStreams()}
            presentedId={deps.presentation.isPresentingStudent() ? (presented?.studentId ?? null) : null}
            broadcasting={share.isSharing}
            presentation={{
              phase: presentationPhase,
              presenterName: presented?.presenterName ?? null,
            }}
            nameOf={(id) => nameOf(id, grid.profileOf(id))}
            onDraw={deps.drawing ? (id) => drawing.start(id) : undefined}
            focusedOverlay={tiles.focusedOverlay}
            timers={deps.timers}
            // The animated backdrop behind the area shows through.
            background="transparent"
            t={t}
          />
        ) : (
          <TeacherShareArea surface={surface} presentation={classPresentation} t={t} />
        )}
      </main>
      {classDialogs.element}
      {host && sharePicker.element}
      {host && (
        <LandingSharePanel
          open={sharePanel.open}
          tab={sharePanel.tab}
          clients={room?.clients}
          roomCode={room?.roomCode ?? null}
          roomId={room?.roomId ?? null}
          groups={groups}
          deps={shareDeps}
          focusModeOf={(id) => tiles.optionsOf(id).focusMode}
          readImage={(path) => deps.files?.readImage(path) ?? Promise.reject(new Error('no file access'))}
          onClose={() => {
            setSharePanel((current) => ({ ...current, open: false }));
            hostLinks.clearPrefill();
          }}
          collection={teacherCollection}
          lessons={lessonShare}
          link={hostLinks.linkTab}
          apps={
            deps.apps && {
              ...deps.apps,
              launcher: () => deps.service<AppLauncher>('appLauncher'),
              setFocusMode: tiles.focusOn,
            }
          }
          t={t}
        />
      )}
      {!host && (
        <SubmissionWindow
          state={studentCollection}
          collection={studentCollection.collection}
          teacherName={room ? teacherInfoOf(room).name : ''}
        />
      )}
      {deps.files && (
        <ReceiveNotificationCard
          card={receiveCard}
          timers={deps.timers}
          openFile={(path) =>
            void deps.files?.receiver
              .getPathManager()
              .openFile(path)
              .catch(() => deps.toast('error', t('fileTransfer.notification.openFileFailed')))
          }
          viewAll={() => setShowReceived(true)}
          t={t}
        />
      )}
      {host && (
        <StudentPickerModal
          visible={classTool === 'studentPicker'}
          clients={room?.clients}
          onClose={() => setClassTool(null)}
        />
      )}
      {host && (
        <StudentListModal
          visible={classTool === 'studentList'}
          clients={room?.clients}
          hiddenStudentIds={grid.hidden()}
          statusOf={(id) => statusData.get(id) ?? null}
          timers={deps.timers}
          t={t}
          onClose={() => setClassTool(null)}
          onHideStudent={(id) => grid.toggleHidden(id)}
          onRequestScreenShareRestart={(id) => room?.roomId != null && void actions.restart(room.roomId, id)}
          onWakeStudentScreen={(id) => room?.roomId != null && void actions.wake(room.roomId, id)}
          onKickStudent={(id) => void grid.kick(id)}
        />
      )}
      {hostGroups.dialog}
      {poll.layer}
      {quiz.element}
      {showReceived && deps.files && room?.roomId != null && (
        <ReceivedFilesContent
          roomId={room.roomId}
          paths={deps.files.receiver.getPathManager()}
          readImage={deps.files.readImage}
          now={() => deps.timers.now()}
          toast={deps.toast}
          t={t}
          onClose={() => setShowReceived(false)}
        />
      )}
      {host && hostLinks.suggestion !== null && (
        <ClipboardSuggestion
          url={hostLinks.suggestion}
          timers={deps.timers}
          onShare={hostLinks.acceptSuggestion}
          onDismiss={hostLinks.dismissSuggestion}
        />
      )}
      {!host && sharedLinks.last && (
        <SharedLinkNotice
          name={typeof sharedLinks.last.name === 'string' && sharedLinks.last.name ? sharedLinks.last.name : 'URL'}
          url={String(sharedLinks.last.url)}
          text={t('monitoring.urlShared', {
            name: typeof sharedLinks.last.name === 'string' && sharedLinks.last.name ? sharedLinks.last.name : 'URL',
          })}
          onOpen={() => void sharedLinks.reopen()}
          onClose={sharedLinks.dismiss}
        />
      )}
    </div>
  );
}
