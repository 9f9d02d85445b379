// Joining a class by its code and the waiting room, against the classroom stand-in in this process: the demo teacher
// opens a room and waits in it; a second instance with its own HOME signs a student in, types the code on the join
// screen as a person would and waits for the lesson; the teacher's participants dialog lists the student; the
// teacher leaves with the expel box ticked, and the stand-in relays one removal to the student and hears the
// teacher's LEAVE_ROOM. Screenshots are kept under TOVANTA_E2E_WORK/artefacts.
// Needs TOVANTA_EXE, TOVANTA_E2E_WORK, a display and a session bus.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, test } from 'node:test';
import { AppInstance, colourCount, passFirstStart, poll } from './driver.mjs';
import { settled } from './signInSteps.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');
const root = join(dirname(fileURLToPath(import.meta.url)), '../..');
const ko = JSON.parse(readFileSync(join(root, 'web/src/i18n/ko.json'), 'utf8'));
const TEACHER = { email: 'teacher@demo.tovanta.example', password: 'tovanta-demo' };
const STUDENT = {
  SchoolName: '토반타초등학교',
  UserName: '이학생',
  studentGrade: 5,
  studentClass: 1,
  studentNumber: 7,
  schoolId: 1001,
  neisOfficeCode: 'B10',
  schoolCode: '7011001',
  accountKind: 'student',
};

const instances = [];
after(async () => {
  for (const instance of instances) await instance.stop();
});

async function start(name) {
  const instance = await AppInstance.start(exe, join(work, name), { TOVANTA_LOG: 'info' }, { standin: true });
  instances.push(instance);
  const page = await instance.page();
  await passFirstStart(page);
  await page.waitFor('the landing', `!!document.querySelector('[data-testid="auth-landing"]') && !document.getElementById('pre-app-loading')`, 60_000);
  return { instance, page };
}

async function keep(page, name) {
  await settled(page);
  const png = await page.keepScreenshot(name);
  assert.ok((await colourCount(png)) > 16, `the ${name} screenshot is blank`);
}

// On a timeout the page's text goes into the failure: a toast or an inline error tells why.
async function waitShowing(page, what, expression, limitMs = 30_000) {
  try {
    await page.waitFor(what, expression, limitMs);
  } catch (error) {
    throw new Error(`${error.message}; the page shows: ${await page.evaluate('document.body.innerText')}`);
  }
}

const reset = (page, route, params) =>
  page.evaluate(`window.__tovantaE2E.NavigationService.reset({ index: 0, routes: [{ name: ${JSON.stringify(route)}, params: ${JSON.stringify(params ?? null)} }] })`);

test('a student joins the teacher’s room by its code, waits, and is expelled when the teacher leaves', async () => {
  const teacher = await start('join-teacher');
  const student = await start('join-student');
  const standin = teacher.instance.standin;

  // The teacher signs in and opens a room; the waiting room shows its code.
  assert.equal(
    await teacher.page.evaluate(`window.__tovantaE2E.auth.signIn(${JSON.stringify(TEACHER.email)}, ${JSON.stringify(TEACHER.password)}, false)`),
    true,
  );
  const room = await teacher.page.evaluate('window.__tovantaE2E.classRoom.createRoomAsTeacher()');
  assert.match(room.roomCode, /^\d{6}$/);
  assert.equal(standin.control.roomSnapshot(room.roomCode)?.hostId, room.clientId);
  await reset(teacher.page, 'WaitingRoom', { ...room, isHost: true });
  await waitShowing(teacher.page, 'the host waiting room', `document.querySelector('[data-testid="waiting-room-code"]')?.textContent === ${JSON.stringify(room.roomCode)}`);
  await keep(teacher.page, 'waiting-room-host');

  // The student signs in, opens the join screen and types the code as a person would.
  await student.page.evaluate('window.__tovantaE2E.auth.setMode(1)');
  assert.equal(await student.page.evaluate(`window.__tovantaE2E.auth.setProfile(${JSON.stringify(STUDENT)}, { requireActiveLoginClaim: true })`), true);
  await reset(student.page, 'JoinClass');
  await waitShowing(student.page, 'the join screen', `!!document.querySelector('[data-testid="join-room-code"]')`);
  await poll('the caret in the code field', async () => {
    await student.page.clickSelector('[data-testid="join-room-code"]');
    await settled(student.page);
    return student.page.evaluate(`document.activeElement === document.querySelector('[data-testid="join-room-code"]')`);
  }, 20_000);
  await student.page.type(`${room.roomCode}7`);
  await student.page.waitFor('the code typed', `document.querySelector('[data-testid="join-room-code"]').value === ${JSON.stringify(room.roomCode)}`, 10_000);
  await keep(student.page, 'join-class');
  await student.page.click(ko['screen.class.join.button.join']);
  await waitShowing(student.page, 'the student waiting', `document.querySelector('[data-testid="waiting-text"]')?.textContent === ${JSON.stringify(ko['screen.class.waiting.student.waiting'])}`);
  await keep(student.page, 'waiting-room-student');
  const members = standin.control.roomSnapshot(room.roomCode).members;
  const studentId = members.find((id) => id.startsWith('student-'));
  assert.ok(studentId, `the stand-in holds no student in the room: ${members}`);

  // The teacher's participants dialog lists the student.
  await teacher.page.clickSelector('[data-testid="waiting-participants"]');
  await waitShowing(teacher.page, 'the student among the participants', `!!document.querySelector('[data-testid="participants-dialog"] li[data-client-id=${JSON.stringify(studentId)}]')`);
  await teacher.page.clickSelector('[data-testid="participants-dialog"] > button');
  await teacher.page.waitFor('the dialog closed', `!document.querySelector('[data-testid="participants-dialog"]')`, 10_000);

  // The teacher leaves with the expel box ticked (on by default).
  const leavesBefore = standin.stats.messages('LEAVE_ROOM');
  await teacher.page.clickSelector('[data-testid="waiting-leave"]');
  await teacher.page.waitFor('the leave confirm', `document.querySelector('[role="alertdialog"] input[type="checkbox"]')?.checked === true`, 10_000);
  await settled(teacher.page);
  await teacher.page.clickSelector('[role="alertdialog"] button:nth-of-type(2)');
  await poll('the teacher LEAVE_ROOM at the stand-in', () => standin.stats.messages('LEAVE_ROOM') > leavesBefore, 15_000);
  const kicks = standin.control.relayedKicks();
  assert.equal(kicks.length, 1, JSON.stringify(kicks));
  assert.equal(kicks[0].to, studentId);
  assert.equal(kicks[0].reason, 'class_ended');
  assert.equal(kicks[0].kickedBy, room.clientId);
  assert.equal(standin.stats.messages('LEAVE_ROOM'), leavesBefore + 1);
  assert.equal(standin.control.roomSnapshot(room.roomCode), null);
  await waitShowing(teacher.page, 'the teacher home', `!document.querySelector('[data-testid="screen-WaitingRoom"]')`);
});
