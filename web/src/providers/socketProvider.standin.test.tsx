// A teacher and a student connect through `SocketProvider` against the stand-in on 127.0.0.1 with the page's own
// service factories: touch control and a share's start travel between them, and the student's lost connection
// ends in one notice and one return to the class selection screen. The bridges, services and handlers run on one
// fake clock; frames cross the loopback socket in real time.
import { act, render } from '@testing-library/react';
import { afterEach, beforeEach, expect, it } from 'vitest';
import { WebSocket as WsClient } from 'ws';
import { startStandin, type Standin } from '../../../tools/classroom-standin/src/index.ts';
import { eventually, FakeTimers } from '../testing/fakeTimers';
import { isolatedBridgeDeps } from '../testing/fakeWebSocket';
import { appEventBus } from '../services/bridge/appEventBus';
import type { CleanupRegistry } from '../services/contracts/cleanupOrchestrator';
import { registryNeighbours, type Navigator } from '../services/contracts/registryNeighbours';
import type { RoomService } from '../services/room/roomService';
import { ConnectionManager } from '../services/socket/connectionManager';
import { createConnectionNotice } from '../services/socket/connectionNotice';
import { OrvelSocketBridge, socketUrlFor, type WebSocketLike } from '../services/socket/orvelSocketBridge';
import type { ScreenShareService, TouchControlSocket } from '../services/featureSockets';
import type { ScreenShareNotification } from '../services/featureSockets/screenShareService';
import { DisconnectionHandler } from '../services/registry/disconnectionHandler';
import { pageServiceFactories } from './pageServices';
import { ServiceManager } from '../services/registry/serviceManager';
import { SocketProvider, useSocket, type SocketContextValue } from './SocketProvider';

const quiet = { log: () => undefined, warn: () => undefined, error: () => undefined };
const noRegistry: CleanupRegistry = { register: () => undefined, unregister: () => undefined };

let standin: Standin;
let clock: FakeTimers;
const cleanups: (() => void)[] = [];
const appEvents: { name: string; detail: unknown }[] = [];

beforeEach(async () => {
  standin = await startStandin({ seed: { teacherPassword: 'demo-password-1' } });
  clock = new FakeTimers();
  for (const name of ['socket-disconnected', 'notification-show']) {
    const listener = (detail: unknown) => void appEvents.push({ name, detail });
    appEventBus.on(name, listener);
    cleanups.push(() => void appEventBus.off(name, listener));
  }
});

afterEach(async () => {
  for (const cleanup of cleanups.splice(0)) cleanup();
  appEvents.length = 0;
  await standin.close();
});

interface Participant {
  bridge: () => OrvelSocketBridge | null;
  manager: ServiceManager;
  connection: ConnectionManager;
  navigations: string[];
  context: () => SocketContextValue;
}

function participant(): { participant: Participant; element: React.ReactElement } {
  const connection = new ConnectionManager({
    makeTransport: () =>
      new OrvelSocketBridge(
        isolatedBridgeDeps({
          timers: clock,
          createWebSocket: (url) => new WsClient(url) as unknown as WebSocketLike,
          socketUrl: async () => socketUrlFor(`${standin.url}/api/v1`),
        }),
      ),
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
    // Room entry goes through this participant's own connection, as a page's goes through its one manager.
    roomWiring: { connectionManager: connection, connectionNotice: notice },
    cleanupRegistry: noRegistry,
    timers: clock,
    log: quiet,
  });
  const navigations: string[] = [];
  const navigator: Navigator = {
    isReady: () => true,
    reset: (state) => void navigations.push(state.routes.map((route) => route.name).join(',')),
    resetToClassSelection: () => void navigations.push('fallback'),
  };
  const handler = new DisconnectionHandler({
    timers: clock,
    log: quiet,
    emitAppEvent: (name, detail) => void appEventBus.emit(name, detail),
    monitor: () => undefined,
    connectionNotice: createConnectionNotice(clock),
    gate: { openAbnormalRecoverable: () => undefined },
    quickCleanup: async () => ({ success: true }),
    registryCleanupForDisconnect: (reason) => manager.cleanupForDisconnect(reason),
    disconnectConnection: () => connection.disconnect(),
    resetSignalingClient: () => undefined,
    clearStoredSession: async () => undefined,
    navigator: () => navigator,
  });
  let latest: SocketContextValue | null = null;
  const Probe = () => {
    latest = useSocket();
    return null;
  };
  const element = (
    <SocketProvider
      deps={{
        timers: clock,
        log: quiet,
        monitor: () => undefined,
        registry: () => manager,
        connectionManager: () => connection,
        handler: () => handler,
        emitAppEvent: (name, detail) => void appEventBus.emit(name, detail),
        onAppEvent: (name, callback) => {
          appEventBus.on(name, callback);
          return () => void appEventBus.off(name, callback);
        },
        disposeSignalingClientReference: () => undefined,
        disposeSocketBridgeReference: () => undefined,
        signedIn: () => ({ profile: {}, accessToken: null }),
      }}
    >
      <Probe />
    </SocketProvider>
  );
  cleanups.push(() => {
    manager.destroy();
    connection.disconnect();
  });
  return {
    participant: {
      bridge: () => connection.getTransport() as OrvelSocketBridge | null,
      manager,
      connection,
      navigations,
      context: () => {
        if (!latest) throw new Error('the provider has not rendered');
        return latest;
      },
    },
    element,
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

it('a teacher and a student meet through the provider; a lost student connection ends in one notice and one reset', async () => {
  const teacher = participant();
  const student = participant();
  const view = render(
    <>
      {teacher.element}
      {student.element}
    </>,
  );
  cleanups.push(() => view.unmount());
  const t = teacher.participant;
  const s = student.participant;

  const token = await teacherToken();
  await act(() => t.context().connect('teacher-1', token));
  await act(() => s.context().connect('student-a', null));
  expect(t.context()).toMatchObject({ isConnected: true, isConnecting: false, error: null });
  expect(s.context().socket?.roomService).toBe(s.manager.getService('room'));

  const teacherRoom = t.manager.getService<RoomService>('room')!;
  const created = await teacherRoom.createRoom('teacher-1', token, { type: 'teacher', userName: '김데모' });
  await s.manager.getService<RoomService>('room')!.joinRoom('student-a', created.roomCode!, null, {
    type: 'student',
    userName: '가',
  });
  await eventually(() => teacherRoom.getRoomState().clientIds.length === 2, 'the student in the teacher roster');
  const roomId = created.roomId!;

  // Touch control: the request reaches the student and the teacher's promise resolves with the delivery report.
  const requests: unknown[] = [];
  s.manager.getService<TouchControlSocket>('touchControl')!.onTouchControlRequested((data) => requests.push(data));
  const report = await t.manager
    .getService<TouchControlSocket>('touchControl')!
    .setTouchControl(roomId, true, ['student-a'], { blockKeyboard: true });
  expect(report).toMatchObject({ targetCount: 1, stateSaved: true, failedClientIds: [] });
  await eventually(() => requests.length === 1, 'the touch-control request at the student');
  expect(requests[0]).toMatchObject({ enabled: true, options: { blockKeyboard: true }, fromId: 'teacher-1' });

  // The teacher's transmit result reaches the student as a "start" notification.
  const notifications: ScreenShareNotification[] = [];
  s.manager.getService<ScreenShareService>('screenShare')!.onScreenShareNotification((n) => notifications.push(n));
  expect(
    t.manager.getService<ScreenShareService>('screenShare')!.reportTransmitResult('teacher-1', roomId, '', 0, true),
  ).toBe(true);
  await eventually(() => notifications.length === 1, 'the start notification at the student');
  expect(notifications[0]).toMatchObject({ eventType: 'start', clientId: 'teacher-1', roomId });
  expect(notifications[0].activeStreams).toEqual([expect.objectContaining({ clientId: 'teacher-1' })]);

  // The stand-in drops the student's socket: the bridge reports the loss and starts reconnecting, which is no
  // transport end yet, so nothing is shown.
  const studentBridge = s.bridge()!;
  const reconnecting: unknown[] = [];
  studentBridge.on('reconnecting', (event) => reconnecting.push(event));
  expect(standin.control.dropClient('student-a')).toBe(true);
  await eventually(() => reconnecting.length === 1, 'the student bridge reconnecting');
  expect(appEvents).toEqual([]);

  // The connection is given up: one transport end, one notice, one reset to the class selection screen.
  await act(async () => {
    s.connection.disconnect();
  });
  await act(async () => {
    clock.advance(100);
  });
  await eventually(() => s.navigations.length === 1, 'the reset to class selection');
  expect(appEvents).toEqual([
    { name: 'socket-disconnected', detail: { reason: 'transport_disconnected' } },
    { name: 'notification-show', detail: { message: '네트워크 연결이 끊어졌습니다.', type: 'error' } },
  ]);
  expect(s.navigations).toEqual(['ClassSelection']);
  expect(s.context()).toMatchObject({ socket: null, isConnected: false });
  expect(t.navigations).toEqual([]);
  expect(t.context().isConnected).toBe(true);
});
