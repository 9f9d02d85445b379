// The feature sockets' requests: replies matched by request id or taken in order, time-outs, send failures and
// clean-up.
import { beforeEach, describe, expect, it } from 'vitest';
import { FakeFeatureTransport } from '../../testing/fakeFeatureTransport';
import { FakeTimers } from '../../testing/fakeTimers';
import { MsgType } from '../socket/msgTypes';
import { AppLauncherSocket } from './appLauncherSocket';
import { FileCollectionSocket } from './fileCollectionSocket';
import { FileTransferSocket } from './fileTransferSocket';
import { LessonCollectionSocket } from './lessonCollectionSocket';
import { ShareUrlSocket } from './shareUrlSocket';
import { TouchControlSocket } from './touchControlSocket';
import { UrlSessionSocket } from './urlSessionSocket';

const quiet = { log: () => undefined, warn: () => undefined, error: () => undefined };
let transport: FakeFeatureTransport;
let clock: FakeTimers;
const deps = () => ({ transport, timers: clock, log: quiet, random: () => 0.5 });

beforeEach(() => {
  transport = new FakeFeatureTransport();
  clock = new FakeTimers();
});

// The outcome of a promise as the test sees it after the fake clock moved.
async function outcome(promise: Promise<unknown>): Promise<{ value?: unknown; error?: string }> {
  return promise.then(
    (value) => ({ value }),
    (error: Error) => ({ error: error.message }),
  );
}

describe('touch control', () => {
  let socket: TouchControlSocket;
  beforeEach(() => {
    socket = new TouchControlSocket(deps());
    socket.ensureListenersSetup();
  });

  it('sends the default lock options overlaid when enabling, all off when releasing, with request ids', () => {
    void socket.setTouchControl(7, true, ['s-1'], { blockKeyboard: true }).catch(() => undefined);
    expect(transport.lastBody(MsgType.TOUCH_CONTROL)).toEqual({
      roomId: 7,
      enabled: true,
      targetStudents: ['s-1'],
      requestId: `touch-control-${clock.now()}-1`,
      options: { blockTouch: true, blockMouse: true, blockKeyboard: true, focusMode: false, lockScreen: false },
    });
    void socket.setTouchControl(7, false, ['s-1'], { blockKeyboard: true }).catch(() => undefined);
    expect(transport.lastBody(MsgType.TOUCH_CONTROL).options).toEqual({
      blockTouch: false,
      blockMouse: false,
      blockKeyboard: false,
      focusMode: false,
      lockScreen: false,
    });
  });

  it.each([
    [{ targetCount: 2, stateSaved: true }, null],
    [{ success: true, stateSaved: false }, 'Touch control state was not saved by the server'],
    [
      { targetCount: 3, failedClientIds: ['s-1', 's-2'] },
      'Touch control request was not delivered to all target students. Failed clients: s-1,s-2',
    ],
    [{ success: false }, 'Touch control request was not delivered to all target students.'],
    [{ success: true }, null],
  ])('settles its request by the report %j', async (report, error) => {
    const pending = outcome(socket.setTouchControl(7, true, ['s-1']));
    const requestId = transport.lastBody(MsgType.TOUCH_CONTROL).requestId;
    transport.success(MsgType.TOUCH_CONTROL, { ...report, requestId });
    expect(await pending).toEqual(error === null ? { value: { ...report, requestId } } : { error });
  });

  it('settles the oldest waiting request when the report carries no id, and the named one when it does', async () => {
    const first = outcome(socket.setTouchControl(7, true, ['a']));
    const second = outcome(socket.setTouchControl(7, true, ['b']));
    const secondId = transport.lastBody(MsgType.TOUCH_CONTROL).requestId;
    transport.success(MsgType.TOUCH_CONTROL, { stateSaved: true, requestId: secondId });
    transport.success(MsgType.TOUCH_CONTROL, { targetCount: 1 });
    expect(await second).toEqual({ value: { stateSaved: true, requestId: secondId } });
    expect(await first).toEqual({ value: { targetCount: 1 } });
  });

  it('hands a teacher’s request to the student’s subscribers', () => {
    const seen: unknown[] = [];
    socket.onTouchControlRequested((data) => seen.push(data));
    transport.success(MsgType.TOUCH_CONTROL, { roomId: 7, enabled: true, options: {}, success: true });
    expect(seen).toHaveLength(1);
  });

  it('rejects an empty patch at once and sends a patch for everyone', async () => {
    expect(await outcome(socket.patchAllTouchControl(7, {}))).toEqual({
      error: 'Touch control options patch is empty',
    });
    void socket.patchAllTouchControl(7, { focusMode: true }).catch(() => undefined);
    expect(transport.lastBody(MsgType.TOUCH_CONTROL)).toMatchObject({
      roomId: 7,
      operation: 'patch',
      enabled: false,
      targetStudents: [],
      optionsPatch: { focusMode: true },
    });
  });

  it('shares one state request per room; another room supersedes it', async () => {
    const a = socket.getTouchControlState(7);
    expect(socket.getTouchControlState(7)).toBe(a);
    const first = outcome(a);
    const other = outcome(socket.getTouchControlState(8));
    expect(await first).toEqual({ error: 'Touch control state request superseded by another room' });
    const requestId = transport.lastBody(MsgType.TOUCH_CONTROL_STATE).requestId;
    // Only the answer carrying the request's own id settles it: not a stray state of the same room.
    transport.success(MsgType.TOUCH_CONTROL_STATE, { roomId: 8, enabled: true, revision: 1e12 });
    transport.success(MsgType.TOUCH_CONTROL_STATE, { roomId: 8, enabled: true, requestId: 'touch-state-1' });
    transport.success(MsgType.TOUCH_CONTROL_STATE, { roomId: 8, enabled: false, requestId });
    expect(await other).toEqual({ value: { roomId: 8, enabled: false, requestId } });
  });

  it('re-initialising rejects what waits and asks subscribers to re-sync', async () => {
    const order: string[] = [];
    const pending = socket.setTouchControl(7, true, ['a']).catch((error: Error) => void order.push(error.message));
    const state = socket.getTouchControlState(7).catch((error: Error) => void order.push(`state: ${error.message}`));
    socket.onStateSyncRequired(() => order.push('sync'));
    socket.reinitializeListeners();
    await Promise.all([pending, state]);
    expect(order.sort()).toEqual([
      'Touch control requests cancelled during reconnection',
      'state: Touch control requests cancelled during reconnection',
      'sync',
    ]);
    expect(transport.listenerCount(MsgType.TOUCH_CONTROL)).toBe(1);
  });

  it('clean-up rejects with its own text and removes the handlers', async () => {
    const pending = outcome(socket.setTouchControl(7, true, ['a']));
    socket.cleanup();
    expect(await pending).toEqual({ error: 'Service cleanup: request cancelled' });
    expect(transport.listenerCount(MsgType.TOUCH_CONTROL)).toBe(0);
  });
});

// One row per service: the request, and how it ends when no reply comes.
const TIMEOUTS: [string, () => Promise<unknown>, number, { value?: unknown; error?: string }][] = [
  [
    'app launch',
    () => new AppLauncherSocket(deps()).launchApp(7, 'app', [], {}),
    10_000,
    { error: 'App launch request timeout' },
  ],
  [
    'url session start',
    () => new UrlSessionSocket(deps()).startSession(7, 'u', 'n', 'web', 'https://x.test'),
    15_000,
    { error: 'URL session start request timeout' },
  ],
  [
    'url session query',
    () => new UrlSessionSocket(deps()).queryActiveSession(7),
    10_000,
    { value: { success: true, hasActiveSession: false } },
  ],
  [
    'share history',
    () => new ShareUrlSocket(deps()).getHistory(7),
    10_000,
    { value: { roomId: 7, history: [], total: 0 } },
  ],
  [
    'touch control',
    () => new TouchControlSocket(deps()).setTouchControl(7, true, []),
    10_000,
    { error: 'Touch control request timeout' },
  ],
  [
    'touch state',
    () => new TouchControlSocket(deps()).getTouchControlState(7),
    10_000,
    { error: 'Touch control state request timeout' },
  ],
  [
    'lesson distribution',
    () => new LessonCollectionSocket(deps()).distribute(7, 'c', 'n', [], []),
    15_000,
    { error: 'Lesson collection distribute request timeout' },
  ],
  [
    'file collection open',
    () => new FileCollectionSocket(deps()).openCollection({ roomId: 7 }),
    15_000,
    { error: 'File collection open request timeout' },
  ],
  [
    'file collection status',
    () => new FileCollectionSocket(deps()).sendSubmissionStatus({ roomId: 7 }),
    15_000,
    { error: 'File collection status request timeout' },
  ],
];

describe.each(TIMEOUTS)('%s without a reply', (_name, start, ms, expected) => {
  it(`is still waiting just before ${ms} ms and then ends`, async () => {
    let settled = false;
    const result = outcome(start()).finally(() => {
      settled = true;
    });
    clock.advance(ms - 1);
    await Promise.resolve();
    expect(settled).toBe(false);
    clock.advance(1);
    expect(await result).toEqual(expected);
  });
});

describe('send failures', () => {
  it.each([
    ['refused', false, 'Failed to send app launch request'],
    ['thrown', new Error('socket gone'), 'socket gone'],
  ])('a %s send rejects at once', async (_name, result, error) => {
    transport.sendResult = result;
    expect(await outcome(new AppLauncherSocket(deps()).launchApp(7, 'a', [], {}))).toEqual({ error });
  });

  it('a refused query or history answers with the fallback', async () => {
    transport.sendResult = false;
    expect(await outcome(new UrlSessionSocket(deps()).queryActiveSession(7))).toEqual({
      value: { success: false, hasActiveSession: false, error: 'Failed to send session query request' },
    });
    expect(await outcome(new ShareUrlSocket(deps()).getHistory(7, 5))).toEqual({
      value: { roomId: 7, history: [], total: 0 },
    });
  });
});

describe('replies', () => {
  it('URL session start resolves by the request id in the reply; an error rejects the oldest', async () => {
    const socket = new UrlSessionSocket(deps());
    const first = outcome(socket.startSession(7, 'u1', 'n', 'web', 'https://a.test'));
    const second = outcome(socket.startSession(7, 'u2', 'n', 'web', 'https://b.test', { autoLoginEnabled: true }));
    expect(transport.lastBody(MsgType.URL_SESSION_START)).toMatchObject({
      requestId: 1,
      autoLoginEnabled: true,
      timeoutMinutes: 30,
    });
    transport.success(MsgType.URL_SESSION_START, { requestId: 1, sessionId: 's2' });
    transport.success(MsgType.URL_SESSION_START, { strokeId: 'drawing relay on the same number' });
    transport.deliver(MsgType.URL_SESSION_START, { status: 'error' });
    expect(await second).toEqual({ value: { requestId: 1, sessionId: 's2' } });
    expect(await first).toEqual({ error: 'Session start failed' });
  });

  it('app launch: the next success settles every waiting launch; with none waiting it is a request to this student', async () => {
    const socket = new AppLauncherSocket(deps());
    const requested: unknown[] = [];
    socket.onAppLaunchRequested((data) => requested.push(data));
    const a = outcome(socket.launchApp(7, 'a', [], {}));
    const b = outcome(socket.launchApp(7, 'a', [], {}));
    transport.success(MsgType.LAUNCH_APP, { launched: 2 });
    expect([await a, await b]).toEqual([{ value: { launched: 2 } }, { value: { launched: 2 } }]);
    transport.success(MsgType.LAUNCH_APP, { appId: 'a' });
    expect(requested).toEqual([{ appId: 'a' }]);
  });

  it('a second lesson distribution fails at once with the catalogue key', async () => {
    const socket = new LessonCollectionSocket(deps());
    const first = outcome(socket.distribute(7, 'c', 'n', [], []));
    expect(await outcome(socket.distribute(7, 'c2', 'n', [], []))).toEqual({
      error: 'lessonCollection.error.alreadyDistributing',
    });
    expect(transport.sent).toHaveLength(1);
    transport.success(MsgType.LESSON_COLLECTION, { collectionId: 'c' });
    expect(await first).toEqual({ value: { collectionId: 'c' } });
  });

  it('file collection status matches its request id; other status messages go to subscribers', async () => {
    const socket = new FileCollectionSocket(deps());
    const updates: unknown[] = [];
    socket.onSubmissionStatus((data) => updates.push(data));
    const pending = outcome(socket.sendSubmissionStatus({ roomId: 7, collectionId: 'c' }));
    const requestId = transport.lastBody(MsgType.FILE_COLLECTION_STATUS).requestId as string;
    expect(requestId).toBe(`file-collection-status-${clock.now()}-iiiiii`);
    transport.success(MsgType.FILE_COLLECTION_STATUS, { collectionId: 'c', studentId: 's-2' });
    transport.deliver(MsgType.FILE_COLLECTION_STATUS, { status: 'error', requestId });
    expect(await pending).toEqual({ error: 'Failed to update file collection status' });
    expect(updates).toEqual([{ collectionId: 'c', studentId: 's-2' }]);
  });

  it('clean-up of the app launcher rejects with its own text', async () => {
    const socket = new AppLauncherSocket(deps());
    const pending = outcome(socket.launchApp(7, 'a', [], {}));
    socket.cleanup();
    expect(await pending).toEqual({ error: 'Service cleanup: Request cancelled' });
  });
});

it('share history keeps the newest first and never more than 50', () => {
  const socket = new ShareUrlSocket(deps());
  const seen: unknown[] = [];
  socket.onUrlShared((entry) => seen.push(entry.url));
  for (let i = 1; i <= 52; i++) transport.success(MsgType.SHARE_URL, { url: `https://x.test/${i}`, name: `n${i}` });
  transport.success(MsgType.SHARE_URL, { url: 'https://no-name.test' });
  const history = socket.getLocalHistory();
  expect(history).toHaveLength(50);
  expect(history[0].url).toBe('https://x.test/52');
  expect(history.at(-1)!.url).toBe('https://x.test/3');
  expect(seen).toHaveLength(52);
});

describe('file transfer requests', () => {
  it('takes the reply its filter accepts, passes relayed ones on, and fails as the service answers', async () => {
    const socket = new FileTransferSocket(deps());
    const relayed: unknown[] = [];
    socket.onFileReady((data) => relayed.push(data));
    const own = (data: Record<string, unknown>) => data.studentId === undefined || data.studentId === 's-1';
    const ready = socket.sendRequest('FILE_READY', { fileId: 'f' }, own);
    expect(transport.lastBody(MsgType.FILE_READY)).toEqual({ fileId: 'f' });
    transport.success(MsgType.FILE_READY, { fileId: 'f', studentId: 's-2', fromId: 's-2' });
    transport.success(MsgType.FILE_READY, { success: true, fileId: 'f' });
    expect(await ready).toEqual({ success: true, fileId: 'f' });
    expect(relayed).toEqual([{ fileId: 'f', studentId: 's-2', fromId: 's-2' }]);

    const refused = socket.sendRequest('FILE_NACK', { fileId: 'f' });
    transport.deliver(MsgType.FILE_NACK, { status: 'error', message: 'forbidden' });
    const failed = socket.sendRequest('FILE_ERROR', { fileId: 'f' });
    transport.success(MsgType.FILE_ERROR, { success: false });
    const late = socket.sendRequest('FILE_TRANSMISSION_COMPLETE', { fileId: 'f' });
    const cancel = socket.sendRequest('FILE_CANCEL', { fileId: 'f' });
    clock.advance(10_000);
    transport.sendResult = false;
    const unsent = socket.sendRequest('FILE_COMPLETE', { fileId: 'f' });
    expect(await Promise.all([refused, failed, late, cancel, unsent].map(outcome))).toEqual([
      { error: 'forbidden' },
      { error: 'FILE_ERROR failed' },
      { error: 'FILE_TRANSMISSION_COMPLETE timeout (5s)' },
      { error: 'FILE_CANCEL timeout' },
      { error: 'Failed to send FILE_COMPLETE' },
    ]);
    expect(socket.post('FILE_NACK', { missingChunks: [] })).toBe(false);
  });
});
