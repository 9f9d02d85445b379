// Touch control, screen-share results and stops, active streams in later joins, and the request-id echoes.
import { expect, it } from 'vitest';
import { MsgType } from '../src/index.js';
import { openDb, touchStatesIn } from '../src/db.js';
import { CollectionMsgType as C } from '../src/collectionDesk.js';
import { FeatureDesk, FeatureMsgType as F, type DeskRoom } from '../src/featureDesk.js';
import type { Json } from '../src/values.js';
import { standinWith } from './helpers.js';
import { classroom, student, type Envelope } from './socketClients.js';

const of = (msgType: number) => (envelope: Envelope) => envelope.msgType === msgType;

it('relays touch control to its targets and reports the delivery with the request id', async () => {
  const standin = await standinWith();
  const { host, students, roomCode } = await classroom(standin, ['student-a', 'student-b']);
  const offline = await student(standin, 'student-c');
  await offline.ask(MsgType.JOIN_ROOM, { roomCode, profile: {} });
  standin.control.dropClient('student-c');

  host.send(F.TOUCH_CONTROL, {
    roomId: 1,
    enabled: true,
    targetStudents: ['student-a', 'student-c'],
    options: { blockTouch: true },
    requestId: 'touch-control-1-1',
  });
  const report = await host.next((e) => e.msgType === F.TOUCH_CONTROL && e.data?.targetCount !== undefined);
  expect(report.data).toEqual({
    requestId: 'touch-control-1-1',
    targetCount: 2,
    stateSaved: true,
    failedClientIds: ['student-c'],
  });
  const relayed = await students[0].next(of(F.TOUCH_CONTROL));
  expect(relayed.data).toMatchObject({ enabled: true, requestId: 'touch-control-1-1' });
  expect(students[1].received.filter(of(F.TOUCH_CONTROL))).toEqual([]);

  const refused = await students[0].ask(F.TOUCH_CONTROL, { roomId: 1, enabled: true, targetStudents: ['student-b'] });
  expect(refused).toMatchObject({ status: 'error', message: 'forbidden' });
});

it('a transmit result is answered and announced as "start" with the active streams, also to later joiners', async () => {
  const standin = await standinWith();
  const { host, students, roomCode } = await classroom(standin, ['student-a']);
  host.send(F.SCREEN_SHARE_TRANSMIT_RESULT, { roomId: 1, multicastIp: '', multicastPort: 0, success: true });
  const answer = await host.next(of(F.SCREEN_SHARE_TRANSMIT_RESULT));
  expect(answer.data).toMatchObject({ clientId: 'teacher-1', roomId: 1, success: true });
  expect(typeof answer.data!.processedAt).toBe('number');

  const start = await students[0].next(of(F.SCREEN_SHARE_NOTIFICATION));
  expect(start.data).toMatchObject({
    eventType: 'start',
    clientId: 'teacher-1',
    activeStreams: [{ clientId: 'teacher-1', clientProfile: { type: 'teacher' } }],
  });

  // The page's form: the state record of the started share, or null for a failed start.
  for (const [reported, success] of [
    [{ state: 'ACTIVE', sessionId: '1' }, true],
    [null, false],
  ] as const) {
    const from = host.received.length;
    host.send(F.SCREEN_SHARE_TRANSMIT_RESULT, { roomId: 1, multicastIp: '', multicastPort: 0, success: reported });
    expect((await host.next(of(F.SCREEN_SHARE_TRANSMIT_RESULT), from)).data).toMatchObject({ success });
  }

  const late = await student(standin, 'student-late');
  const joined = await late.ask(MsgType.JOIN_ROOM, { roomCode, profile: {} });
  expect(joined.data!.activeStreams).toEqual([expect.objectContaining({ clientId: 'teacher-1' })]);

  students[0].send(F.SCREEN_SHARE_STOP_REQUEST, { roomId: 1, clientId: 'teacher-1', stopReason: 'x' });
  expect(await students[0].next(of(F.SCREEN_SHARE_STOP_REQUEST))).toMatchObject({ message: 'forbidden' });

  host.send(F.SCREEN_SHARE_STOP_REQUEST, {
    roomId: 1,
    clientId: 'teacher-1',
    stopReason: 'user',
    stopOrigin: 'teacher',
  });
  const stop = await students[0].next((e) => of(F.SCREEN_SHARE_NOTIFICATION)(e) && e.data?.eventType === 'stop');
  expect(stop.data).toMatchObject({
    clientId: 'teacher-1',
    activeStreams: [],
    stopReason: 'user',
    stopOrigin: 'teacher',
  });
});

it('a sharing member whose connection drops or who leaves ends its share: the others hear its stop', async () => {
  const standin = await standinWith();
  const { host, students } = await classroom(standin, ['student-a', 'student-b', 'student-c']);
  for (const sharing of students.slice(0, 2)) {
    sharing.send(F.SCREEN_SHARE_TRANSMIT_RESULT, { roomId: 1, multicastIp: '', multicastPort: 0, success: true });
    await sharing.next(of(F.SCREEN_SHARE_TRANSMIT_RESULT));
  }
  const stopOf = (clientId: string) => (e: Envelope) =>
    of(F.SCREEN_SHARE_NOTIFICATION)(e) && e.data?.eventType === 'stop' && e.data?.clientId === clientId;

  standin.control.dropClient('student-a');
  expect((await host.next(stopOf('student-a'))).data).toMatchObject({
    stopReason: 'timeout',
    activeStreams: [expect.objectContaining({ clientId: 'student-b' })],
  });
  await students[1].ask(MsgType.LEAVE_ROOM, { roomId: 1 });
  expect((await host.next(stopOf('student-b'))).data).toMatchObject({ stopReason: 'leave', activeStreams: [] });
  // A member that shared nothing leaves without a stop.
  standin.control.dropClient('student-c');
  await host.next((e) => e.msgType === MsgType.ROOM_STATE_UPDATE && e.data?.clientId === 'student-c');
  expect(host.received.filter(stopOf('student-c'))).toEqual([]);
});

it('echoes the request ids of shared-link sessions, link history and file-collection status', async () => {
  const standin = await standinWith();
  const { host, students } = await classroom(standin, ['student-a']);
  expect(await host.ask(F.URL_SESSION_START, { requestId: 0, roomId: 1, urlId: 'u' })).toMatchObject({
    data: { requestId: 0, success: true },
  });
  expect(await host.ask(F.URL_SESSION_QUERY, { requestId: 1, roomId: 1 })).toMatchObject({
    data: { requestId: 1, hasActiveSession: false },
  });
  host.send(F.SHARE_URL, { url: 'https://a.test', name: 'A', requestId: 'share-1' });
  await students[0].next(of(F.SHARE_URL));
  expect(await host.ask(F.SHARE_URL_HISTORY, { requestId: 'h-1', roomId: 1, limit: 5 })).toMatchObject({
    data: { requestId: 'h-1', total: 1, history: [{ url: 'https://a.test', sharedBy: 'teacher-1' }] },
  });
  await host.ask(C.FILE_COLLECTION_OPEN, { roomId: 1, collectionId: 'c1', targetClientIds: [] });
  const status = await students[0].ask(C.FILE_COLLECTION_STATUS, {
    requestId: 'file-collection-status-1-abc',
    collectionId: 'c1',
    status: 'selecting',
  });
  expect(status.data).toMatchObject({ requestId: 'file-collection-status-1-abc', success: true });
  expect((await host.next(of(C.FILE_COLLECTION_STATUS))).data).toMatchObject({
    requestId: 'file-collection-status-1-abc',
  });
});

it("keeps a room's locks and the students' applied results, gives the host the whole record and survives a restart", async () => {
  const standin = await standinWith();
  const { host, students } = await classroom(standin, ['student-a', 'student-b']);
  await host.ask(F.TOUCH_CONTROL, {
    roomId: 1,
    enabled: true,
    targetStudents: ['student-a'],
    options: { lockScreen: true },
    requestId: 'lock-a',
  });
  await students[0].next((e) => e.msgType === F.TOUCH_CONTROL && e.data?.enabled === true);
  students[0].send(F.TOUCH_CONTROL_RESULT, { roomId: 1, success: true, enabled: true, revision: 1 });
  await host.next((e) => e.msgType === F.TOUCH_CONTROL_RESULT);
  await host.ask(F.TOUCH_CONTROL, {
    roomId: 1,
    operation: 'patch',
    enabled: false,
    targetStudents: [],
    optionsPatch: { focusMode: true },
    requestId: 'focus-all',
  });

  const state = (await host.ask(MsgType.TOUCH_CONTROL_STATE, { roomId: 1, requestId: 's' })).data!;
  expect(state).toMatchObject({
    revision: 2,
    defaultState: { enabled: true, options: { focusMode: true, lockScreen: false } },
    overrides: { 'student-a': { enabled: true, options: { focusMode: true, lockScreen: true } } },
    applied: { 'student-a': { status: 'applied', revision: 1 } },
  });
  // A student sees only its own effective state.
  const own = (await students[1].ask(MsgType.TOUCH_CONTROL_STATE, { roomId: 1 })).data!;
  expect(own).not.toHaveProperty('overrides');
  expect(own.effectiveState).toMatchObject({ enabled: true, options: { focusMode: true, lockScreen: false } });

  // A new desk on the same database (a restarted service) answers from the kept record by room code.
  const saved = touchStatesIn(openDb(':memory:'));
  const members = new Map([['student-a', { clientId: 'student-a', profile: {} }]]);
  const push = () => true;
  const request = (room: DeskRoom) => ({
    room,
    sender: 'host',
    msgType: F.TOUCH_CONTROL,
    body: { enabled: true, targetStudents: ['student-a'], options: { lockScreen: true }, requestId: 'x' } as Json,
    push,
    reply: () => undefined,
    refuse: () => undefined,
    relayTargets: () => ['student-a'],
    now: () => 0,
  });
  new FeatureDesk(saved).handle(request({ roomNumber: 1, roomCode: 'ABC123', hostId: 'host', members }));
  const restarted = new FeatureDesk(saved);
  const room = { roomNumber: 7, roomCode: 'ABC123', hostId: 'host', members };
  expect(restarted.touchControlState(room, 'student-a').effectiveState).toMatchObject({
    enabled: true,
    revision: 1,
    options: { lockScreen: true },
  });
  expect(restarted.touchControlState({ ...room, roomCode: 'OTHER1' }, 'student-a').effectiveState).toMatchObject({
    enabled: false,
  });
});
