// A teacher and a student in a started class, each with the in-class screen on the page's own service factories,
// against the stand-in on 127.0.0.1: the teacher's touch control reaches the student's screen, which locks and
// answers; the teacher's end returns the student to the waiting room; the teacher's leave with expel sends one
// KICK_CLIENT per student. The bridges, services and screens run on one fake clock; frames cross the loopback socket
// in real time.
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, expect, it } from 'vitest';
import { WebSocket as WsClient } from 'ws';
import { startStandin, type Standin } from '../../../../tools/classroom-standin/src/index.ts';
import type { CleanupRegistry } from '../../services/contracts/cleanupOrchestrator';
import { registryNeighbours, type Navigator } from '../../services/contracts/registryNeighbours';
import { DisconnectionHandler } from '../../services/registry/disconnectionHandler';
import { pageServiceFactories } from '../../providers/pageServices';
import { ServiceManager } from '../../services/registry/serviceManager';
import { SocketProvider, useSocket, type SocketContextValue } from '../../providers/SocketProvider';
import { StudentStatusScope } from '../../providers/StudentStatusProvider';
import { StudentStatusService } from '../../services/studentStatus/studentStatusService';
import type { ClassService } from '../../services/room/classService';
import type { RoomService } from '../../services/room/roomService';
import { ConnectionManager } from '../../services/socket/connectionManager';
import { createConnectionNotice } from '../../services/socket/connectionNotice';
import { MsgType } from '../../services/socket/msgTypes';
import {
  BASE_RECONNECT_DELAY_MS,
  OrvelSocketBridge,
  socketUrlFor,
  type WebSocketLike,
} from '../../services/socket/orvelSocketBridge';
import type { TouchControlSocket } from '../../services/featureSockets';
import { eventually, FakeTimers } from '../../testing/fakeTimers';
import { isolatedBridgeDeps } from '../../testing/fakeWebSocket';
import { HalvThemeProvider } from '../../providers/ThemeProvider';
import type { AlertButton } from '../../ui/appAlert';
import type { LandingDeps } from './landingDeps';
import { FakeBlocker, idleShareDeps, idleShareSeams } from '../../testing/landingFakes';
import { LandingScreen } from './LandingScreen';
import type { ShareManagerView } from './teacherShareSurface';
import { handler, installFakeOrvel } from '../../testing/fakeOrvel';
import { pageOverlayChannel, pageOverlayMainWindow } from './pageStudentOverlay';
import { fakeOwnHand } from '../../testing/landingFakes';

const quiet = { log: () => undefined, warn: () => undefined, error: () => undefined };
const noRegistry: CleanupRegistry = { register: () => undefined, unregister: () => undefined };
const memory = () => ({ get: async () => null, set: async () => undefined, remove: async () => undefined });

let standin: Standin;
let clock: FakeTimers;
const cleanups: (() => void)[] = [];

beforeEach(async () => {
  standin = await startStandin({ seed: { teacherPassword: 'demo-password-1' } });
  clock = new FakeTimers();
});

afterEach(async () => {
  cleanup();
  for (const step of cleanups.splice(0)) step();
  await standin.close();
});

interface Participant {
  manager: ServiceManager;
  context(): SocketContextValue;
  sends: { msgType: number; body: Record<string, unknown> }[];
  resets: { route: string; params: unknown }[];
  alerts: { title: string; buttons: AlertButton[] }[];
  blocker: FakeBlocker;
  deps: LandingDeps;
  events: { name: string; detail: unknown }[];
  expelSteps: (() => Promise<unknown>)[];
  notices: [string, string][];
  provider(children: React.ReactNode): React.ReactElement;
}

function participant(teacher: boolean, shareManager: ShareManagerView = idleShareSeams.shareManager): Participant {
  const sends: Participant['sends'] = [];
  const connection = new ConnectionManager({
    makeTransport: () => {
      const bridge = new OrvelSocketBridge(
        isolatedBridgeDeps({
          timers: clock,
          createWebSocket: (url) => new WsClient(url) as unknown as WebSocketLike,
          socketUrl: async () => socketUrlFor(`${standin.url}/api/v1`),
        }),
      );
      const send = bridge.sendMessage.bind(bridge);
      bridge.sendMessage = (msgType, body, requestId) => {
        sends.push({ msgType, body: body as Record<string, unknown> });
        return send(msgType, body, requestId);
      };
      return bridge;
    },
    adoptTransport: () => undefined,
    monitor: () => undefined,
    now: clock.now,
    log: quiet,
    cleanupRegistry: noRegistry,
  });
  const notice = createConnectionNotice(clock);
  const manager = new ServiceManager({
    transport: () => connection.getTransport(),
    factories: pageServiceFactories,
    neighbours: registryNeighbours,
    connectionNotice: notice,
    roomWiring: { connectionManager: connection, connectionNotice: notice },
    cleanupRegistry: noRegistry,
    timers: clock,
    log: quiet,
  });
  const navigator: Navigator = { isReady: () => true, reset: () => undefined, resetToClassSelection: () => undefined };
  const handler = new DisconnectionHandler({
    timers: clock,
    log: quiet,
    emitAppEvent: () => undefined,
    monitor: () => undefined,
    connectionNotice: notice,
    gate: { openAbnormalRecoverable: () => undefined },
    quickCleanup: async () => ({ success: true }),
    registryCleanupForDisconnect: (reason) => manager.cleanupForDisconnect(reason),
    disconnectConnection: () => connection.disconnect(),
    resetSignalingClient: () => undefined,
    clearStoredSession: async () => undefined,
    navigator: () => navigator,
  });
  cleanups.push(() => {
    manager.destroy();
    connection.disconnect();
  });
  let latest: SocketContextValue | null = null;
  const Probe = () => {
    latest = useSocket();
    return null;
  };
  const resets: Participant['resets'] = [];
  const alerts: Participant['alerts'] = [];
  const blocker = new FakeBlocker();
  const events: Participant['events'] = [];
  const expelSteps: Participant['expelSteps'] = [];
  const notices: Participant['notices'] = [];
  const deps: LandingDeps = {
    timers: clock,
    ...idleShareDeps,
    seams: { ...idleShareSeams, shareManager, blocker, classEndCleanup: async () => undefined },
    service: <T,>(name: string) => manager.getService<T>(name),
    auth: () => ({ teacherSignedIn: teacher, accessToken: null, browserReceiver: false }),
    isFreshToken: () => false,
    session: {
      getSession: async () => null,
      clearSession: async () => undefined,
      setReconnecting: async () => undefined,
      isHardFailure: () => false,
    },
    navigation: { reset: (route, params) => void resets.push({ route, params }), currentRoute: () => 'Landing' },
    screenShare: { isSharing: () => false, stopScreenShare: async () => undefined },
    quickCleanup: async () => undefined,
    endWhiteboardTeacherSession: async () => undefined,
    registerExpelStep: (step) => {
      expelSteps.push(step);
      return () => void expelSteps.splice(expelSteps.indexOf(step), 1);
    },
    showMessage: () => undefined,
    hideMessage: () => undefined,
    emit: (name, detail) => void events.push({ name, detail }),
    toast: () => undefined,
    dialogs: {
      alert: (title, _message, buttons = []) => void alerts.push({ title, buttons }),
      confirm: async () => true,
    },
    inShell: () => true,
    notify: (channel, _title, message) => void notices.push([channel, message]),
    autoRemoveTimeout: { read: async () => 0, subscribe: () => () => undefined },
    log: quiet,
  };
  // The screen's status hooks over a service that no socket feeds here: no statuses, no hands.
  const statuses = new StudentStatusService({ timers: clock, device: null, lane: null, log: quiet });
  const provider = (children: React.ReactNode) => (
    <SocketProvider
      deps={{
        timers: clock,
        log: quiet,
        monitor: () => undefined,
        registry: () => manager,
        connectionManager: () => connection,
        handler: () => handler,
        emitAppEvent: () => undefined,
        onAppEvent: () => () => undefined,
        disposeSignalingClientReference: () => undefined,
        disposeSocketBridgeReference: () => undefined,
        signedIn: () => ({ profile: {}, accessToken: null }),
      }}
    >
      <Probe />
      <StudentStatusScope service={statuses}>{children}</StudentStatusScope>
    </SocketProvider>
  );
  return {
    manager,
    sends,
    resets,
    alerts,
    blocker,
    deps,
    events,
    expelSteps,
    notices,
    provider,
    context: () => {
      if (!latest) throw new Error('the provider has not rendered');
      return latest;
    },
  };
}

async function teacherToken(): Promise<string> {
  const response = await fetch(`${standin.url}/api/v1/license/user/sign-in`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ email: 'teacher@demo.tovanta.example', password: 'demo-password-1' }),
  });
  return ((await response.json()) as { accessToken: string }).accessToken;
}

it('touch control, the end of the class and the leave with expel between a teacher and a student', async () => {
  const t = participant(true);
  const s = participant(false);
  const tree = (teacherScreen: React.ReactNode, studentScreen: React.ReactNode) => (
    <HalvThemeProvider store={memory()}>
      {t.provider(teacherScreen)}
      {s.provider(studentScreen)}
    </HalvThemeProvider>
  );
  const view = render(tree(null, null));
  const token = await teacherToken();
  await act(() => t.context().connect('teacher-1', token));
  await act(() => s.context().connect('student-a', null));
  const teacherRoom = t.manager.getService<RoomService>('room')!;
  const studentRoom = s.manager.getService<RoomService>('room')!;
  const created = await teacherRoom.createRoom('teacher-1', token, { type: 'teacher', userName: '김데모' });
  const roomId = created.roomId!;
  await studentRoom.joinRoom('student-a', created.roomCode!, null, { type: 'student', userName: '가' });
  await eventually(() => teacherRoom.getRoomState().clientIds.length === 2, 'the student in the teacher roster');
  expect(t.manager.getService<ClassService>('class')!.startClass(roomId, 'teacher-1')).toBe(true);
  await eventually(() => studentRoom.getRoomState().classStarted, 'the class started at the student');

  // Both enter the in-class screen as the waiting room hands it over.
  const paramsOf = (room: RoomService) => ({ fromWaitingRoom: true, roomState: room.getRoomState() });
  view.rerender(
    tree(
      <LandingScreen params={paramsOf(teacherRoom)} deps={t.deps} />,
      <LandingScreen params={paramsOf(studentRoom)} deps={s.deps} />,
    ),
  );
  const [teacherScreen, studentScreen] = view.getAllByTestId('screen-Landing');
  expect(teacherScreen.dataset.role).toBe('host');
  expect(studentScreen.dataset.role).toBe('participant');
  expect(s.events).toContainEqual({
    name: 'teacher-info-changed',
    detail: { name: '김데모', avatarUrl: null, isAbsent: false },
  });
  expect(t.events).toEqual([]);
  expect(t.expelSteps).toHaveLength(1);
  expect(s.expelSteps).toHaveLength(0);

  // The teacher locks the student's keyboard: the student's screen applies it and answers.
  const teacherControl = t.manager.getService<TouchControlSocket>('touchControl')!;
  const results: Record<string, unknown>[] = [];
  teacherControl.onControlResult((data) => results.push(data));
  await act(async () => {
    await teacherControl.setTouchControl(roomId, true, ['student-a'], { blockKeyboard: true });
  });
  await eventually(() => results.length === 1, 'the control result at the teacher');
  expect(results[0]).toMatchObject({
    roomId,
    success: true,
    enabled: true,
    retryable: false,
    appliedOptions: { blockTouch: true, blockMouse: true, blockKeyboard: true, focusMode: false, lockScreen: false },
  });
  expect(s.blocker.isBlocked()).toBe(true);
  expect(t.blocker.calls).toEqual([]);

  // The student's socket drops: the lock is released at once; the socket comes back and the class goes on.
  expect(standin.control.dropClient('student-a')).toBe(true);
  await eventually(() => !s.blocker.isBlocked(), 'the lock released at the drop');
  expect(s.blocker.calls).toEqual(['enable', 'disable']);
  await eventually(() => teacherRoom.getRoomState().clientIds.length === 1, 'the student gone from the roster');
  await act(async () => {
    clock.advance(BASE_RECONNECT_DELAY_MS);
  });
  await eventually(() => teacherRoom.getRoomState().clientIds.length === 2, 'the student back in the roster');
  expect(studentRoom.getRoomState()).toMatchObject({ roomId, classStarted: true });
  expect(studentScreen.dataset.roomId).toBe(String(roomId));

  // The teacher ends the class: 300 ms later the student's screen returns to the waiting room.
  await act(async () => {
    fireEvent.click(view.getByTestId('landing-end-class'));
  });
  expect(t.sends.filter((m) => m.msgType === MsgType.END_CLASS).map((m) => m.body)).toEqual([
    { roomId, endedBy: 'teacher-1', reason: 'normal_end' },
  ]);
  await eventually(() => !studentRoom.getRoomState().classStarted, 'the class ended at the student');
  await act(async () => {
    clock.advance(290);
  });
  expect(s.resets).toEqual([]);
  await act(async () => {
    clock.advance(10);
  });
  expect(s.resets).toEqual([
    { route: 'WaitingRoom', params: { roomId, roomCode: created.roomCode, clientId: 'student-a' } },
  ]);

  // The teacher leaves with the expel box on: one KICK_CLIENT per student, then the leave.
  await act(async () => {
    fireEvent.click(view.getAllByTestId('landing-leave')[0]);
  });
  const confirm = t.alerts.at(-1)!;
  expect(confirm.title).toBe('monitoring.leaveClass');
  await act(async () => {
    confirm.buttons.find((button) => button.style === 'destructive')!.onPress!();
  });
  await eventually(() => t.sends.some((m) => m.msgType === MsgType.LEAVE_ROOM), 'the teacher leave');
  expect(t.sends.filter((m) => m.msgType === MsgType.KICK_CLIENT).map((m) => m.body)).toEqual([
    { roomId, targetClientId: 'student-a', reason: 'class_ended' },
  ]);
  await eventually(() => t.resets.some((r) => r.route === 'ClassSelection'), 'the teacher back home');
});

it("the host's grid: notices after the first roster, a placeholder for a vanished stream, kick; the student waits for the share", async () => {
  let streams = ['student-a'];
  const streamListeners = new Set<() => void>();
  const shareManager: ShareManagerView = {
    ...idleShareSeams.shareManager,
    getActiveStreamClientIds: () => streams,
    subscribe: (listener) => (streamListeners.add(listener), () => void streamListeners.delete(listener)),
  };
  const t = participant(true, shareManager);
  const s = participant(false);
  const tree = (teacherScreen: React.ReactNode, studentScreen: React.ReactNode) => (
    <HalvThemeProvider store={memory()}>
      {t.provider(teacherScreen)}
      {s.provider(studentScreen)}
    </HalvThemeProvider>
  );
  const view = render(tree(null, null));
  const token = await teacherToken();
  await act(() => t.context().connect('teacher-1', token));
  await act(() => s.context().connect('student-a', null));
  const teacherRoom = t.manager.getService<RoomService>('room')!;
  const studentRoom = s.manager.getService<RoomService>('room')!;
  const created = await teacherRoom.createRoom('teacher-1', token, { type: 'teacher', userName: '김데모' });
  const roomId = created.roomId!;
  await studentRoom.joinRoom('student-a', created.roomCode!, null, { type: 'student', userName: '가' });
  await eventually(() => teacherRoom.getRoomState().clientIds.length === 2, 'the student in the teacher roster');
  expect(t.manager.getService<ClassService>('class')!.startClass(roomId, 'teacher-1')).toBe(true);
  await eventually(() => studentRoom.getRoomState().classStarted, 'the class started at the student');
  const paramsOf = (room: RoomService) => ({ fromWaitingRoom: true, roomState: room.getRoomState() });
  view.rerender(
    tree(
      <LandingScreen params={paramsOf(teacherRoom)} deps={t.deps} />,
      <LandingScreen params={paramsOf(studentRoom)} deps={s.deps} />,
    ),
  );
  expect(view.getByTestId('landing-student-student-a').dataset.disconnected).toBe('false');
  expect(view.getByTestId('landing-teacher-share').dataset.waitReason).toBe('render-source-none');
  expect(view.getByTestId('landing-waiting-teacher-share').textContent).toBe('screen.share.waitingForTeacherShare');
  expect(t.notices).toEqual([]);

  // The stream goes: after 2,500 ms the card stays as a placeholder.
  await act(async () => {
    streams = [];
    streamListeners.forEach((listener) => listener());
    clock.advance(2_500);
  });
  expect(view.getByTestId('landing-student-student-a').dataset.disconnected).toBe('true');

  // The student's socket drops: the teacher hears the leave by name.
  expect(standin.control.dropClient('student-a')).toBe(true);
  await eventually(() => teacherRoom.getRoomState().clientIds.length === 1, 'the student gone from the roster');
  await act(async () => undefined);
  expect(t.notices).toEqual([['student_leave', 'monitoring.studentLeft']]);

  // A disconnected student's menu offers removal in place of hiding; removing the placeholder empties the grid.
  const choose = async (item: string) => {
    await act(async () => {
      fireEvent.contextMenu(view.getByTestId('landing-student-student-a'));
    });
    const menu = view.getByTestId('tile-menu-student-a');
    expect(menu.querySelector('[data-testid="tile-menu-student-a-hide"]') === null).toBe(
      view.getByTestId('landing-student-student-a').dataset.disconnected === 'true',
    );
    return view.getByTestId(`tile-menu-student-a-${item}`);
  };
  const remove = await choose('remove');
  await act(async () => {
    fireEvent.click(remove);
  });
  expect(view.getByTestId('landing-grid-empty').textContent).toBe('monitoring.screenShareWillAppearHere');

  // The stream comes back: shown again; kick sends the teacher's kick and takes the card away.
  await act(async () => {
    streams = ['student-a'];
    streamListeners.forEach((listener) => listener());
  });
  const kick = await choose('kick');
  await act(async () => {
    fireEvent.click(kick);
  });
  expect(t.sends.filter((m) => m.msgType === MsgType.KICK_CLIENT).map((m) => m.body)).toEqual([
    { roomId, targetClientId: 'student-a', reason: 'Kicked by teacher' },
  ]);
  expect(view.queryByTestId('landing-student-student-a')).toBeNull();
});

it('the teacher ticks two students on their tiles and locks both at once, then unlocks them', async () => {
  const shareManager: ShareManagerView = {
    ...idleShareSeams.shareManager,
    getActiveStreamClientIds: () => ['student-a', 'student-b'],
  };
  const t = participant(true, shareManager);
  const a = participant(false);
  const b = participant(false);
  const tree = (...screens: React.ReactNode[]) => (
    <HalvThemeProvider store={memory()}>
      {t.provider(screens[0])}
      {a.provider(screens[1])}
      {b.provider(screens[2])}
    </HalvThemeProvider>
  );
  const view = render(tree(null, null, null));
  const token = await teacherToken();
  await act(() => t.context().connect('teacher-1', token));
  await act(() => a.context().connect('student-a', null));
  await act(() => b.context().connect('student-b', null));
  const teacherRoom = t.manager.getService<RoomService>('room')!;
  const created = await teacherRoom.createRoom('teacher-1', token, { type: 'teacher', userName: '김데모' });
  const roomId = created.roomId!;
  const rooms = [a, b].map((p) => p.manager.getService<RoomService>('room')!);
  await rooms[0].joinRoom('student-a', created.roomCode!, null, { type: 'student', userName: '가' });
  await rooms[1].joinRoom('student-b', created.roomCode!, null, { type: 'student', userName: '나' });
  await eventually(() => teacherRoom.getRoomState().clientIds.length === 3, 'both students in the teacher roster');
  expect(t.manager.getService<ClassService>('class')!.startClass(roomId, 'teacher-1')).toBe(true);
  await eventually(() => rooms.every((room) => room.getRoomState().classStarted), 'the class started');
  const paramsOf = (room: RoomService) => ({ fromWaitingRoom: true, roomState: room.getRoomState() });
  view.rerender(
    tree(
      <LandingScreen params={paramsOf(teacherRoom)} deps={t.deps} />,
      <LandingScreen params={paramsOf(rooms[0])} deps={a.deps} />,
      <LandingScreen params={paramsOf(rooms[1])} deps={b.deps} />,
    ),
  );
  // Nothing ticked: no bar; the participants' screens carry no ticks.
  expect(view.queryByTestId('landing-selection-bar')).toBeNull();
  await act(async () => {
    fireEvent.click(view.getByTestId('tile-select-student-a'));
    fireEvent.click(view.getByTestId('tile-select-student-b'));
  });
  expect(view.getByTestId('landing-selection-bar').dataset.count).toBe('2');

  await act(async () => {
    fireEvent.click(view.getByTestId('landing-selection-lock'));
  });
  await eventually(() => a.blocker.isBlocked() && b.blocker.isBlocked(), 'both students locked');
  for (const p of [a, b]) expect(p.blocker.enabled.at(-1)).toMatchObject({ lockScreen: true });
  // One request covers both students.
  const controls = () => t.sends.filter((m) => m.msgType === MsgType.TOUCH_CONTROL);
  expect(controls()).toHaveLength(1);
  expect(controls()[0].body).toMatchObject({ targetStudents: ['student-a', 'student-b'], enabled: true });
  await eventually(
    () => view.getByTestId('landing-student-student-b').dataset.locked === 'true',
    "the lock on the teacher's tile",
  );

  await act(async () => {
    fireEvent.click(view.getByTestId('landing-selection-unlock'));
  });
  await eventually(() => !a.blocker.isBlocked() && !b.blocker.isBlocked(), 'both students unlocked');
  // Clearing the ticks hides the bar.
  await act(async () => {
    fireEvent.click(view.getByTestId('landing-selection-clear'));
  });
  expect(view.queryByTestId('landing-selection-bar')).toBeNull();
});

it("the student's overlay: minimized, shown with the own name; one toggle heard on both channels raises the hand once", async () => {
  const shell = installFakeOrvel();
  cleanups.push(() => shell.uninstall());
  shell.script(
    'plugin:window|current_monitor',
    handler(() => ({ position: { x: 0, y: 0 }, size: { width: 2880, height: 1620 }, scaleFactor: 1.5 })),
  );
  for (const command of ['show_student_overlay', 'hide_student_overlay', 'update_hand_raise_state'])
    shell.script(
      command,
      handler(() => null),
    );
  shell.script(
    'check_pending_open_settings',
    handler(() => false),
  );
  // The seam ignores a second raise by itself: the calls show whether the screen acted twice.
  const seam = fakeOwnHand();
  const raises: number[] = [];
  const hand = { ...seam, raise: () => (raises.push(clock.now()), seam.raise()) };
  const t = participant(true);
  const s = participant(false);
  s.deps.studentOverlay = {
    main: pageOverlayMainWindow,
    channel: pageOverlayChannel,
    hand,
    openSettings: () => undefined,
  };
  const tree = (studentScreen: React.ReactNode) => (
    <HalvThemeProvider store={memory()}>
      {t.provider(null)}
      {s.provider(studentScreen)}
    </HalvThemeProvider>
  );
  const view = render(tree(null));
  const token = await teacherToken();
  await act(() => t.context().connect('teacher-1', token));
  await act(() => s.context().connect('student-a', null));
  const teacherRoom = t.manager.getService<RoomService>('room')!;
  const studentRoom = s.manager.getService<RoomService>('room')!;
  const created = await teacherRoom.createRoom('teacher-1', token, { type: 'teacher', userName: '김데모' });
  await studentRoom.joinRoom('student-a', created.roomCode!, null, { type: 'student', userName: '가' });
  expect(t.manager.getService<ClassService>('class')!.startClass(created.roomId!, 'teacher-1')).toBe(true);
  await eventually(() => studentRoom.getRoomState().classStarted, 'the class started at the student');
  view.rerender(
    tree(<LandingScreen params={{ fromWaitingRoom: true, roomState: studentRoom.getRoomState() }} deps={s.deps} />),
  );

  await act(async () => {
    shell.window('main').state.minimized = true;
    shell.fireEvent('orvel://blur');
    clock.advance(400);
  });
  await eventually(() => shell.callsOf('show_student_overlay').length === 1, 'the overlay shown');
  expect(shell.callsOf('show_student_overlay')[0]).toEqual({
    info: { name: '가', studentId: null, avatarUrl: null },
  });

  const toggle = { isRaised: true, nonce: 'ov-1765790000000-1' };
  await act(async () => {
    shell.fireEvent('studentOverlay:handRaiseToggled', toggle);
    window.dispatchEvent(new CustomEvent('halv-overlay-hand-raise', { detail: toggle }));
  });
  await eventually(
    () => (shell.callsOf('update_hand_raise_state').at(-1) as { isRaised: boolean }).isRaised,
    'the raised hand pushed to the overlay',
  );
  expect(raises).toHaveLength(1);
  expect(hand.history()).toEqual([true]);

  view.rerender(tree(null));
  await eventually(() => shell.callsOf('hide_student_overlay').length === 1, 'the overlay hidden with the screen');
});

it("the teacher's floating bar: minimized with the class's state; its pause freezes the share and resumes it", async () => {
  const shell = installFakeOrvel();
  cleanups.push(() => shell.uninstall());
  let onAction: ((action: unknown) => void) | null = null;
  const states: Record<string, unknown>[] = [];
  const bar = {
    allowShow: () => undefined,
    show: async () => undefined,
    hide: async () => undefined,
    forceHide: async () => undefined,
    updateState: async (state: unknown) => void states.push(state as Record<string, unknown>),
    onAction: (fn: (action: unknown) => void) => ((onAction = fn), () => void (onAction = null)),
  };
  (window as unknown as { floatingBar?: unknown }).floatingBar = bar;
  cleanups.push(() => delete (window as unknown as { floatingBar?: unknown }).floatingBar);
  const freezes: string[] = [];
  const t = participant(true);
  t.deps.useShare = () => ({
    isSharing: true,
    isRequesting: false,
    startScreenShare: async () => true,
    stopScreenShare: async () => true,
    freezeScreenShare: async () => (freezes.push('freeze'), true),
    unfreezeScreenShare: async () => (freezes.push('unfreeze'), true),
  });
  const s = participant(false);
  const tree = (teacherScreen: React.ReactNode) => (
    <HalvThemeProvider store={memory()}>
      {t.provider(teacherScreen)}
      {s.provider(null)}
    </HalvThemeProvider>
  );
  const view = render(tree(null));
  const token = await teacherToken();
  await act(() => t.context().connect('teacher-1', token));
  await act(() => s.context().connect('student-a', null));
  const teacherRoom = t.manager.getService<RoomService>('room')!;
  const studentRoom = s.manager.getService<RoomService>('room')!;
  const created = await teacherRoom.createRoom('teacher-1', token, { type: 'teacher', userName: '김데모' });
  const profile = { type: 'student', userName: '가', grade: '3', class: '2', number: '7' };
  await studentRoom.joinRoom('student-a', created.roomCode!, null, profile);
  await eventually(() => teacherRoom.getRoomState().clientIds.length === 2, 'the student in the teacher roster');
  expect(t.manager.getService<ClassService>('class')!.startClass(created.roomId!, 'teacher-1')).toBe(true);
  view.rerender(
    tree(<LandingScreen params={{ fromWaitingRoom: true, roomState: teacherRoom.getRoomState() }} deps={t.deps} />),
  );
  const minimize = () =>
    act(async () => {
      shell.window('main').state.minimized = true;
      shell.fireEvent('orvel://blur');
      clock.advance(400);
    });
  await minimize();
  await eventually(() => states.length > 0, 'the bar shown with the state');
  expect(states.at(-1)).toMatchObject({
    isScreenSharing: true,
    isFrozen: false,
    isRealtimeMode: false,
    canSaveClassPreset: true,
    floatingBarEnabled: true,
    labels: expect.objectContaining({ pause: 'monitoring.pause', resume: 'monitoring.resume' }),
  });

  // Pause restores the main window, then freezes the share; pressed again it resumes.
  await act(async () => onAction!('pause'));
  await eventually(() => freezes.length === 1, 'the share frozen');
  expect(shell.window('main').state.minimized).toBe(false);
  await act(async () => {
    shell.fireEvent('orvel://focus');
    clock.advance(200);
  });
  await minimize();
  await eventually(() => states.at(-1)?.isFrozen === true, 'the bar told of the pause');
  await act(async () => onAction!('pause'));
  await eventually(() => freezes.length === 2, 'the share resumed');
  expect(freezes).toEqual(['freeze', 'unfreeze']);
});
