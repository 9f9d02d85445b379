// The room check against the stand-in on 127.0.0.1: a room a teacher creates over the service socket exists for
// `checkRoomExists` until the teacher leaves it.
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { WebSocket as WsClient } from 'ws';
import { startStandin, type Standin } from '../../../../tools/classroom-standin/src/index.ts';
import { eventually, FakeTimers } from '../../testing/fakeTimers';
import { isolatedBridgeDeps } from '../../testing/fakeWebSocket';
import { setInstanceDepsForTests } from '../http/instances';
import { realTimers } from '../http/timers';
import { createShellTransport } from '../http/transport';
import { MsgType } from '../socket/msgTypes';
import { OrvelSocketBridge, socketUrlFor, type WebSocketLike } from '../socket/orvelSocketBridge';
import { pageSessionRecoveryDeps, SessionRecoveryHelper } from './sessionRecoveryHelper';

let standin: Standin;
let bridge: OrvelSocketBridge | null = null;

beforeEach(async () => {
  vi.spyOn(console, 'error').mockImplementation(() => undefined); // no page storage in this environment
  standin = await startStandin({ seed: { teacherPassword: 'demo-password-1' } });
  setInstanceDepsForTests({
    transport: createShellTransport({
      isOrvel: () => false,
      fetch: (url, init) => fetch(url, init),
      timers: realTimers,
      warn: () => undefined,
    }),
    record: () => undefined,
    endpoints: () => ({ serviceUrl: standin.url, accountUrl: standin.url, schoolInfoUrl: '' }),
    endpointsReady: async () => undefined,
  });
});

afterEach(async () => {
  bridge?.cleanup();
  bridge = null;
  setInstanceDepsForTests(null);
  await standin.close();
  vi.restoreAllMocks();
});

it('checkRoomExists follows a room created over the socket', async () => {
  const helper = new SessionRecoveryHelper({
    ...pageSessionRecoveryDeps(),
    log: { warn: () => undefined, error: () => undefined },
  });
  const signIn = await fetch(`${standin.url}/api/v1/license/user/sign-in`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ email: 'teacher@demo.tovanta.example', password: 'demo-password-1' }),
  });
  const { accessToken } = (await signIn.json()) as { accessToken: string };
  bridge = new OrvelSocketBridge(
    isolatedBridgeDeps({
      timers: new FakeTimers(),
      createWebSocket: (url) => new WsClient(url) as unknown as WebSocketLike,
      socketUrl: async () => socketUrlFor(`${standin.url}/api/v1`),
    }),
  );
  await bridge.connectToProxy('teacher-1', accessToken);
  const created = await bridge.sendAndWaitForResponse(MsgType.CREATE_ROOM, { clientId: 'teacher-1', profile: {} });
  const { roomCode } = created.data as { roomCode: string };

  expect(await helper.checkRoomExists(roomCode)).toBe(true);
  expect(await helper.checkRoomExists(roomCode === '000000' ? '111111' : '000000')).toBe(false);

  // The teacher closes the room by leaving it.
  bridge.sendMessage(MsgType.LEAVE_ROOM, { clientId: 'teacher-1', roomCode });
  let exists = true;
  await eventually(() => {
    void helper.checkRoomExists(roomCode).then((value) => (exists = value));
    return !exists;
  }, 'the room to close');
});
