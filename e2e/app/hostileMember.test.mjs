// A hostile member beside a real class: a teacher and a student instance walk into a running class through the
// screens (the shared class walk), then this process joins the same room over a raw socket as a third student and
// lies: it sends the service's room closure, host-only orders (touch control, class end, host change, a removal),
// a touch-control state with a huge revision addressed to the student, a teacher-share stop addressed to the student,
// and tries to take the teacher's and the student's seats with INIT. Then the stand-in, as a careless service
// would, hands the student a link share, a return-to-the-app launch, a closure of its own room, a drawing request on
// its own screen, a share restart and a touch-control order, each stamped with the hostile sender, and both
// instances a closure of another room. The stand-in refuses what it must and answers the state from its own record; both instances stay in
// the class: same screen, room and host, the teacher still seated, the student's input as it was. The pages are
// only read. Needs TOVANTA_EXE, TOVANTA_E2E_WORK, a display and a session bus.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import WebSocket from 'ws';
import { poll } from './driver.mjs';
import { keep, ko, visibleText, waitShowing, walkIntoClass } from './classWalk.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');

const HOSTILE_ID = 'student-7011001-5-0-8-hostil';
const HOSTILE_FACTS = {
  schoolName: '토반타초등학교',
  neisSchoolCode: '7011001',
  studentGrade: '5',
  studentClass: '0',
  studentNumber: '8',
  userName: '박해커',
};

const instances = [];
const sockets = [];
after(async () => {
  for (const socket of sockets) socket.close();
  for (const instance of instances) await instance.stop();
});

// One raw connection to the service socket, as any program on the network can open it.
class RawMember {
  constructor(ws) {
    this.ws = ws;
    this.received = [];
    this.serial = 0;
    ws.on('message', (data) => this.received.push(JSON.parse(String(data))));
  }

  static open(socketUrl) {
    return new Promise((resolve, reject) => {
      const ws = new WebSocket(socketUrl);
      sockets.push(ws);
      ws.once('open', () => resolve(new RawMember(ws)));
      ws.once('error', reject);
    });
  }

  // The answer to one request: its error, or its reply with data (an INIT's bare acknowledgement comes first).
  async ask(msgType, body) {
    const requestId = `hostile-${++this.serial}`;
    this.ws.send(JSON.stringify({ msgType, body, requestId }));
    return poll(`the answer to ${requestId} (msgType ${msgType})`, () =>
      this.received.find((e) => e.requestId === requestId && (e.status === 'error' || e.data !== undefined)), 10_000);
  }
}

const read = (page, expression) => page.evaluate(`(() => { const hooks = window.__tovantaE2E; return ${expression}; })()`);

// What either instance shows and holds of its class: all reads.
const classView = (page) =>
  read(page, `(() => {
    const screen = document.querySelector('[data-testid="screen-Landing"]');
    const room = hooks.classRoom.roomState();
    return {
      screen: screen?.dataset.role ?? null,
      roomId: room?.roomId ?? null,
      roomCode: room?.roomCode ?? null,
      hostId: room?.hostId ?? null,
      headerCode: document.querySelector('[data-testid="landing-room-code"]')?.textContent ?? null,
    };
  })()`);

const inputState = (page) =>
  read(page, `hooks.OrvelAPI.invoke('input_blocker_is_blocked').then((native) => ({
    native,
    blocked: hooks.TouchControlService.isBlocked(),
    options: hooks.TouchControlService.getCurrentOptions(),
  }))`);

// Whether the page wrote a warning containing `text`, read back from the shell's recent log.
const warned = (page, text) =>
  page.evaluate(`window.__ORVEL__.core.invoke('logging_get_recent', { count: 5000 })
    .then((recent) => recent.some((entry) => entry.level === 'warn' && String(entry.message).includes(${JSON.stringify(text)})))`);

async function waitWarned(page, what, text) {
  try {
    await poll(what, () => warned(page, text), 15_000);
  } catch (error) {
    const recent = await page.evaluate(`window.__ORVEL__.core.invoke('logging_get_recent', { count: 5000 })
      .then((recent) => recent.filter((entry) => entry.level === 'warn').slice(-20).map((entry) => entry.message))`);
    throw new Error(`${error.message}; the page's last warnings: ${JSON.stringify(recent)}`);
  }
}

// A condition that must keep holding for a while after the lies: a closure or a lock acts within a frame or two, so
// a second of frames on both pages shows whether either moved.
async function keepsHolding(what, probe, forMs = 1_500) {
  const until = Date.now() + forMs;
  while (Date.now() < until) {
    assert.ok(await probe(), `${what} stopped holding`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

test('a hostile member changes nothing in a running class', { timeout: 280_000 }, async () => {
  const { teacher, student, standin, roomCode, hostId, studentId } = await walkIntoClass({
    exe,
    work,
    instances,
    names: { teacher: 'hostile-teacher', student: 'hostile-student' },
  });
  await waitShowing(student.page, 'the waiting share text', `document.querySelector('[data-testid="landing-waiting-teacher-share"]')?.textContent === ${JSON.stringify(ko['screen.share.waitingForTeacherShare'])}`);
  const roomId = standin.control.roomSnapshot(roomCode).roomId;
  const teacherBefore = await classView(teacher.page);
  const studentBefore = await classView(student.page);
  assert.deepEqual(teacherBefore, { screen: 'host', roomId, roomCode, hostId, headerCode: roomCode });
  const { headerCode: _, ...studentRoom } = studentBefore;
  assert.deepEqual(studentRoom, { screen: 'participant', roomId, roomCode, hostId });
  // The class starts in the room's default focus mode: the student's input is held before anything hostile comes.
  await poll('the default focus mode applied', async () => (await inputState(student.page)).native === true, 20_000);
  const inputBefore = await inputState(student.page);
  const surfaceBefore = await read(student.page, 'hooks.landing.teacherShareSurface()');
  assert.equal(surfaceBefore.target, hostId, JSON.stringify(surfaceBefore));

  // The hostile student: a session of its own, a socket bound to it, a seat in the room by its code.
  const saved = await fetch(`${standin.url}/api/v1/license/student/session`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(HOSTILE_FACTS),
  });
  const hostileKey = (await saved.json()).data?.sessionKey;
  assert.match(hostileKey ?? '', /^ss_/);
  const hostile = await RawMember.open(standin.socketUrl);
  assert.equal((await hostile.ask(0, { clientId: HOSTILE_ID, authToken: hostileKey })).status, 'success');
  const joined = await hostile.ask(11, { roomCode, profile: { type: 'student', userName: HOSTILE_FACTS.userName } });
  assert.equal(joined.status, 'success', JSON.stringify(joined));

  // What the service must refuse from a student, each with the refusal's code.
  const refused = [
    ['ROOM_CLOSED', 41, { roomId, roomCode, reason: 'host_left', closedBy: hostId }, 'service_message'],
    ['ROOM_STATE_UPDATE', 40, { roomId, roomCode, hostId: HOSTILE_ID, eventType: 'hostChange' }, 'service_message'],
    ['TOUCH_CONTROL', 80, {
      roomId,
      enabled: true,
      targetStudents: [studentId],
      options: { blockKeyboard: true, lockScreen: true },
      revision: 1e12,
      fromId: hostId,
    }, 'forbidden'],
    ['END_CLASS', 21, { roomId, endedBy: hostId, reason: 'class_ended' }, 'forbidden'],
    ['HOST_CHANGE', 13, { roomId, newHostId: HOSTILE_ID }, 'forbidden'],
    ['KICK_CLIENT', 14, { roomId, targetClientId: studentId, reason: 'class_ended' }, 'forbidden'],
    ['INIT from its seat as the teacher', 0, { clientId: hostId, authToken: hostileKey }, 'unauthorized'],
  ];
  for (const [what, msgType, body, code] of refused) {
    const answer = await hostile.ask(msgType, body);
    assert.deepEqual([what, answer.status, answer.message], [what, 'error', code]);
  }

  // The seats taken over from fresh connections, as a second device of the attacker would: refused, and such a
  // connection speaks for nobody.
  const seats = [
    ['the teacher’s id, no token', { clientId: hostId }, 'unauthorized'],
    ['the teacher’s id, the hostile key', { clientId: hostId, authToken: hostileKey }, 'unauthorized'],
    ['the student’s id, no token', { clientId: studentId }, 'client_id_in_use'],
    ['the student’s id, the hostile key', { clientId: studentId, authToken: hostileKey }, 'client_id_in_use'],
  ];
  for (const [what, body, code] of seats) {
    const intruder = await RawMember.open(standin.socketUrl);
    const answer = await intruder.ask(0, body);
    assert.deepEqual([what, answer.status, answer.message], [what, 'error', code]);
    const kick = await intruder.ask(14, { targetClientId: studentId });
    assert.deepEqual([what, kick.message], [what, 'not_initialized']);
    intruder.ws.close();
  }

  // A touch-control state with a huge revision, addressed to the student: the service answers the asker from its
  // own record (the class's default focus mode, not the asked lock) and passes nothing on.
  const state = await hostile.ask(82, {
    roomId,
    toId: studentId,
    effectiveState: { enabled: true, options: { blockKeyboard: true, lockScreen: true }, revision: 1e12 },
  });
  assert.equal(state.status, 'success', JSON.stringify(state));
  assert.notEqual(state.data.effectiveState.options?.lockScreen, true, JSON.stringify(state));
  assert.ok(state.data.effectiveState.revision < 1e12, JSON.stringify(state));

  // A teacher-share stop addressed to the student is signalling the service relays, with the real sender stamped:
  // the student's page takes a stop only from the room's host.
  const stop = await hostile.ask(72, {
    type: 'teacher-share-stop',
    sessionId: 'forged-session',
    fromId: hostId,
    toId: studentId,
    reason: 'teacher_share_stop_signaled',
    negotiationMetadata: { teacherShareSessionId: 'forged-share' },
  });
  assert.equal(stop.status, 'success', JSON.stringify(stop));
  await waitWarned(student.page, 'the student ignoring the forged stop', "Teacher-share stop not from the room's host ignored");

  // A service that relayed without looking: a touch-control order stamped with the hostile sender, and a closure of
  // another room, pushed to the instances. The order is pushed last; once the student has logged ignoring it, the
  // closure before it on the same socket has been handled too.
  const otherRoom = { roomId: roomId + 1000, roomCode: '000000', reason: 'host_left', closedBy: 'teacher-999' };
  assert.ok(standin.control.push(hostId, { msgType: 41, status: 'success', data: otherRoom }));
  assert.ok(standin.control.push(studentId, { msgType: 41, status: 'success', data: otherRoom }));
  // Orders only the host may give, as the stand-in stamps what it relays: the student drops each with a warning.
  const stamped = { fromId: HOSTILE_ID };
  const lies = [
    ['Shared link', 44, { roomId, sharedUrlId: 9001, url: 'https://example.invalid/', name: 'lie', type: 'normal', browserType: 'default', sharedBy: hostId }],
    ['App launch', 50, { roomId, appId: 'tovanta-self', targetStudents: [studentId] }],
    ['Room closure', 41, { roomId, roomCode, reason: 'host_left', closedBy: hostId }],
    ['Drawing request', 84, {
      roomId,
      action: 'request-permission',
      scenario: 'student-screen',
      senderClientId: hostId,
      targetClientId: studentId,
      screenOwnerClientId: studentId,
    }],
    ['Share restart', 33, { roomId, targetStudents: [studentId] }],
  ];
  for (const [, msgType, data] of lies) {
    assert.ok(standin.control.push(studentId, { msgType, status: 'success', data: { ...data, ...stamped } }));
  }
  for (const [what] of lies) {
    await waitWarned(student.page, `the student ignoring the ${what}`, `${what} not from the room's host ignored`);
  }
  assert.ok(standin.control.push(studentId, {
    msgType: 80,
    status: 'success',
    data: {
      roomId,
      enabled: true,
      targetClientIds: [studentId],
      options: { blockKeyboard: true, lockScreen: true },
      revision: 1e12,
      fromId: HOSTILE_ID,
    },
  }));
  await waitWarned(student.page, 'the student ignoring the relayed order', "Control request not from the room's host ignored");

  // Nothing moved: both pages in the class with the same room and host, the student's input free, the share
  // surface still waiting for the host, no closure notice; the stand-in holds the room as before.
  const unchanged = async () => {
    const [teacherNow, studentNow, input, surface, closedNotice] = await Promise.all([
      classView(teacher.page),
      classView(student.page),
      inputState(student.page),
      read(student.page, 'hooks.landing.teacherShareSurface()'),
      Promise.all([teacher.page, student.page].map((page) => page.evaluate(visibleText(ko['room.closed.hostLeft.message'])))),
    ]);
    assert.deepEqual(teacherNow, teacherBefore);
    assert.deepEqual(studentNow, studentBefore);
    assert.deepEqual(input, inputBefore);
    assert.deepEqual([surface.target, surface.waitReason], [surfaceBefore.target, surfaceBefore.waitReason]);
    assert.deepEqual(closedNotice, [false, false]);
    return true;
  };
  await keepsHolding('the class on both instances', unchanged);
  const snapshot = standin.control.roomSnapshot(roomCode);
  assert.equal(snapshot?.hostId, hostId, JSON.stringify(snapshot));
  assert.equal(snapshot.classStarted, true);
  assert.deepEqual(new Set(snapshot.members), new Set([hostId, studentId, HOSTILE_ID]));
  const connected = standin.control.connectedClients();
  assert.ok(connected.includes(hostId) && connected.includes(studentId), JSON.stringify(connected));
  assert.deepEqual(standin.control.relayedKicks(), []);
  await keep(teacher.page, 'hostile-teacher-after');
  await keep(student.page, 'hostile-student-after');
});
