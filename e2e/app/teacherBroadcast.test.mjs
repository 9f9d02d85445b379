// The teacher's share in the whole application: the real application, signed in as the stand-in's demo teacher,
// creates a room through its own room service; two scripted students (raw socket clients of the stand-in that
// record what arrives and never answer) join it. `startScreenShare` starts the X11 capture and sends each student a
// teacher-share offer on 72 with the native SDP, then its candidates, and the same offer again 5 s later;
// `stopScreenShare` tells each student the share ended, stops the pipeline and resets the broadcast session. Runs
// in a loopback-only network namespace under a 1920x1080 virtual display; needs TOVANTA_EXE and TOVANTA_E2E_WORK.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';
import { WebSocket } from 'ws';
import { AppInstance, passFirstStart, poll } from './driver.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');

const TEACHER = 'teacher-1';
const STUDENTS = ['student-1', 'student-2'];
const SHARE = 72;

// A student of the stand-in over a raw socket: joins the room, keeps every message with its arrival time.
async function scriptedStudent(socketUrl, MsgType, clientId, roomCode) {
  const ws = new WebSocket(socketUrl);
  const received = [];
  ws.on('message', (data) => received.push({ at: Date.now(), ...JSON.parse(String(data)) }));
  await new Promise((resolve, reject) => ws.once('open', resolve).once('error', reject));
  let serial = 0;
  const ask = async (msgType, body) => {
    const requestId = `${clientId}-${++serial}`;
    ws.send(JSON.stringify({ msgType, body, requestId }));
    return poll(`the reply to ${msgType} for ${clientId}`, () => received.find((m) => m.requestId === requestId), 10_000);
  };
  assert.equal((await ask(MsgType.INIT_CONNECTION, { clientId })).status, 'success');
  assert.equal((await ask(MsgType.JOIN_ROOM, { roomCode, profile: { userName: clientId, type: 'student' } })).status, 'success');
  const share = (type) => received.filter((m) => m.msgType === SHARE && m.data?.type === type);
  return { clientId, received, share, close: () => ws.terminate() };
}

test('the teacher shares the screen with two students and stops', { timeout: 240_000 }, async () => {
  const app = await AppInstance.start(exe, join(work, 'teacher-share'), { TOVANTA_LOG: 'info' }, { standin: true });
  const students = [];
  try {
    const { MsgType, DEMO_TEACHER_EMAIL, DEMO_TEACHER_PASSWORD } = await import('../../tools/classroom-standin/dist/index.js');
    const standin = app.standin;
    const page = await app.page();
    await passFirstStart(page);

    const signIn = await fetch(`${standin.url}/api/v1/license/user/sign-in`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ email: DEMO_TEACHER_EMAIL, password: process.env.TOVANTA_STANDIN_TEACHER_PASSWORD || DEMO_TEACHER_PASSWORD }),
    });
    assert.equal(signIn.status, 200);
    const { accessToken } = await signIn.json();

    const hooks = 'window.__tovantaE2E.teacherShare';
    const room = await page.evaluate(`(async () => {
      const hooks = ${hooks};
      await hooks.getConnectionManager().connect(${JSON.stringify(TEACHER)}, ${JSON.stringify(accessToken)});
      const registry = hooks.ServiceManager.getInstance();
      await registry.initializeServices(${JSON.stringify(TEACHER)});
      const state = await registry.getService('room').createRoom(${JSON.stringify(TEACHER)}, ${JSON.stringify(accessToken)}, { type: 'teacher' });
      return { roomId: state.roomId, roomCode: state.roomCode };
    })()`);
    assert.ok(room.roomId && room.roomCode, JSON.stringify(room));
    const session = String(room.roomId);
    const service = `${hooks}.OrvelWebRTCService.getInstance()`;
    await page.waitFor('the WebRTC service bound to the room', `${service}.isInitialized() && ${service}.getRoomId() === ${room.roomId}`, 30_000);

    for (const id of STUDENTS) students.push(await scriptedStudent(standin.socketUrl, MsgType, id, room.roomCode));
    await page.waitFor(
      'both students in the teacher\'s room',
      `${JSON.stringify(STUDENTS)}.every((id) => ${hooks}.ServiceManager.getInstance().getService('room').getRoomState().clientIds.includes(id))`,
      20_000,
    );

    const invoke = (command, args) =>
      page.evaluate(`window.__tovantaE2E.OrvelAPI.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})`);
    assert.equal(await invoke('wgc_pipeline_is_running', { sessionId: session }), false);
    assert.equal(await page.evaluate(`${service}.startScreenShare()`), true);
    assert.equal(await invoke('wgc_pipeline_is_running', { sessionId: session }), true);

    for (const student of students) {
      const [first] = await poll(`the offer to ${student.clientId}`, () => {
        const offers = student.share('teacher-share-offer');
        return offers.length > 0 && offers;
      }, 20_000);
      assert.match(first.data.sdp, /^v=0/);
      assert.match(first.data.sdp, /m=video .*\r?\n/);
      assert.equal(first.data.fromId, TEACHER);
      assert.equal(first.data.toId, student.clientId);
      const candidates = await poll(`candidates for ${student.clientId}`, () => {
        const found = student.share('teacher-share-ice-candidate');
        return found.length > 0 && found;
      }, 20_000);
      assert.ok(candidates[0].at >= first.at, 'candidates follow the offer');
      const replay = await poll(`the replayed offer to ${student.clientId}`, () => student.share('teacher-share-offer')[1], 20_000);
      assert.equal(replay.data.sdp, first.data.sdp);
      const gap = replay.at - first.at;
      assert.ok(gap >= 4_500 && gap <= 8_000, `replayed after ${gap} ms`);
    }

    assert.equal(await page.evaluate(`${service}.stopScreenShare()`), true);
    for (const student of students) {
      await poll(`the stop to ${student.clientId}`, () => student.share('teacher-share-stop').length === 1, 20_000);
    }
    assert.equal(await invoke('wgc_pipeline_is_running', { sessionId: session }), false);
    const stats = await invoke('screenshare_broadcast_get_stats', { sessionId: session });
    assert.equal(stats.peer_count ?? stats.peerCount, 0, JSON.stringify(stats));
    const offersBefore = students.map((s) => s.share('teacher-share-offer').length);
    await new Promise((resolve) => setTimeout(resolve, 6_000));
    assert.deepEqual(students.map((s) => s.share('teacher-share-offer').length), offersBefore, 'no replay after the stop');
    page.close();
  } finally {
    for (const student of students) student.close();
    await app.stop();
  }
});
