// A whole class walked through as two people would, against the classroom stand-in in this process: two instances
// with their own HOME pass consent and theme; the teacher signs in with the demo account and opens a room; the
// student signs in through the school search, types the room code on the join screen and waits; the teacher sees
// one participant and starts the class; both reach the in-class screen. The teacher quits through the title bar with
// the expel box on, then the student without it; the stand-in heard the leave and one removal, and holds neither
// client afterwards. Every screen passed is kept as a screenshot under TOVANTA_E2E_WORK/artefacts and checked
// non-blank. Needs TOVANTA_EXE, TOVANTA_E2E_WORK, a display and a session bus.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, test } from 'node:test';
import { AppInstance, colourCount, poll } from './driver.mjs';
import { choose, sceneInView, settled, typeInto } from './signInSteps.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');
const root = join(dirname(fileURLToPath(import.meta.url)), '../..');
const ko = JSON.parse(readFileSync(join(root, 'web/src/i18n/ko.json'), 'utf8'));
const TEACHER = { email: 'teacher@demo.tovanta.example', password: 'tovanta-demo' };
const WATCHDOG_MS = 30_000;
const QUIT_TITLE = '앱을 종료하시겠습니까?';

const instances = [];
after(async () => {
  for (const instance of instances) await instance.stop();
});

const present = (testId) => `!!document.querySelector('[data-testid="${testId}"]')`;
const visibleText = (text) =>
  `[...document.querySelectorAll('body *')].some((el) => el.children.length === 0 && el.textContent.trim() === ${JSON.stringify(text)} && el.getBoundingClientRect().width > 0)`;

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

// Consent and theme as a person passes them, each kept.
async function start(name) {
  const instance = await AppInstance.start(exe, join(work, name), { TOVANTA_LOG: 'info' }, { standin: true });
  instances.push(instance);
  const page = await instance.page();
  await page.waitFor('the consent dialog', present('consent-row-terms_of_service'), 60_000);
  await keep(page, `${name}-consent`);
  const allChecked = `[...document.querySelectorAll('[data-testid^="consent-row-"] input[type="checkbox"]')].every((box) => box.checked)`;
  await poll('every consent ticked', async () => {
    await settled(page);
    if (await page.evaluate(allChecked)) return true;
    await page.click('동의 전체');
    return page.evaluate(allChecked);
  }, 20_000);
  await page.clickSelector('[data-testid="consent-agree"]');
  await page.waitFor('the theme dialog', present('theme-confirm'), 15_000);
  await keep(page, `${name}-theme`);
  await page.clickSelector('[data-testid="theme-confirm"]');
  await page.waitFor('the theme dialog closed', `!document.querySelector('[aria-labelledby="theme-selection-title"]')`, 10_000);
  await page.waitFor('the landing', `${present('auth-landing')} && !document.getElementById('pre-app-loading')`, 60_000);
  await keep(page, `${name}-sign-in-landing`);
  return { instance, page };
}

async function quitThroughTitleBar(who, page, instance, expelBox) {
  await page.click('Close window');
  await waitShowing(page, 'the quit dialog', visibleText(QUIT_TITLE), 10_000);
  const box = `document.querySelector('[aria-labelledby="quit-confirm-title"] input[type="checkbox"]')`;
  assert.equal(await page.evaluate(`${box}?.checked ?? null`), expelBox ? true : null, `${who}'s expel box`);
  await keep(page, `${who}-quit-dialog`);
  const started = Date.now();
  await page.click('종료');
  const exited = await Promise.race([instance.exit, new Promise((resolve) => setTimeout(resolve, WATCHDOG_MS, null))]);
  assert.ok(exited, `the ${who} did not exit within ${WATCHDOG_MS} ms:\n${instance.log()}`);
  assert.deepEqual(exited, { code: 0, signal: null }, instance.log());
  assert.ok(Date.now() - started < WATCHDOG_MS - 5_000, `the ${who}'s exit must come from the page, not the watchdog`);
}

test('a whole class: sign-in, room, join, start, the in-class screens, and both quit', { timeout: 280_000 }, async () => {
  const teacher = await start('class-teacher');
  const student = await start('class-student');
  const standin = teacher.instance.standin;

  // The teacher signs in with the demo account.
  await teacher.page.click(ko['screen.auth.landing.button.login.teacher']);
  await sceneInView(teacher.page, 'auth-teacher');
  await typeInto(teacher.page, '[data-testid="auth-teacher"] input[type="email"]', TEACHER.email);
  await typeInto(teacher.page, '[data-testid="auth-teacher"] input[type="password"]', TEACHER.password);
  await keep(teacher.page, 'teacher-sign-in');
  await teacher.page.click(ko['screen.auth.teacher.login.button.login']);
  await waitShowing(teacher.page, 'class selection', present('screen-ClassSelection'));
  await keep(teacher.page, 'teacher-class-selection');

  // The class selection cannot open a room yet: the room is opened as the signed-in teacher through the test handle.
  const room = await teacher.page.evaluate('window.__tovantaE2E.classRoom.createRoomAsTeacher()');
  assert.match(room.roomCode, /^\d{6}$/);
  await reset(teacher.page, 'WaitingRoom', { ...room, isHost: true });
  await waitShowing(teacher.page, 'the host waiting room', `document.querySelector('[data-testid="waiting-room-code"]')?.textContent === ${JSON.stringify(room.roomCode)}`);
  await keep(teacher.page, 'teacher-waiting-room');

  // The student signs in through the school search and the form.
  await student.page.click(ko['screen.auth.landing.button.login.student']);
  await sceneInView(student.page, 'auth-school-search');
  await student.page.click(ko['screen.auth.student.search.input.placeholder']);
  await student.page.type('토반타');
  await student.page.click('🔍');
  await student.page.waitForElement('토반타초등학교', 15_000);
  await keep(student.page, 'student-school-search');
  await student.page.click('토반타초등학교');
  await sceneInView(student.page, 'auth-student-form');
  await student.page.waitFor('the student form', present('student-grade'), 15_000);
  assert.equal(await choose(student.page, 'student-grade', '5'), '5');
  assert.equal(await choose(student.page, 'student-class', '0'), '0');
  await student.page.click(ko['screen.auth.student.form.input.id.placeholder']);
  await student.page.type('7');
  await student.page.click(ko['screen.auth.student.form.input.name.placeholder']);
  await student.page.type('이학생');
  await keep(student.page, 'student-sign-in-form');
  await student.page.click(ko['screen.auth.student.form.button.login']);
  await waitShowing(student.page, 'class selection', present('screen-ClassSelection'));
  await keep(student.page, 'student-class-selection');

  // The join screen is reached the way the class selection will lead there; the code is typed as a person would.
  await reset(student.page, 'JoinClass');
  await waitShowing(student.page, 'the join screen', present('join-room-code'));
  await typeInto(student.page, '[data-testid="join-room-code"]', room.roomCode);
  await keep(student.page, 'student-join-class');
  await student.page.click(ko['screen.class.join.button.join']);
  await waitShowing(student.page, 'the student waiting', `document.querySelector('[data-testid="waiting-text"]')?.textContent === ${JSON.stringify(ko['screen.class.waiting.student.waiting'])}`);
  await keep(student.page, 'student-waiting-room');
  const studentId = standin.control.roomSnapshot(room.roomCode).members.find((id) => id.startsWith('student-'));
  assert.ok(studentId, 'the stand-in holds no student in the room');

  // The teacher sees one participant and starts the class; both reach the in-class screen.
  await teacher.page.clickSelector('[data-testid="waiting-participants"]');
  await waitShowing(teacher.page, 'one participant', `[...document.querySelectorAll('[data-testid="participants-dialog"] li[data-client-id]')].filter((li) => li.dataset.clientId !== ${JSON.stringify(room.clientId)}).length === 1`);
  await keep(teacher.page, 'teacher-participants');
  await teacher.page.clickSelector('[data-testid="participants-dialog"] > button');
  await teacher.page.waitFor('the dialog closed', `!document.querySelector('[data-testid="participants-dialog"]')`, 10_000);
  await teacher.page.clickSelector('[data-testid="waiting-start"]');
  await waitShowing(teacher.page, 'the teacher in class', `document.querySelector('[data-testid="screen-Landing"]')?.dataset.role === 'host'`);
  await waitShowing(student.page, 'the student in class', `document.querySelector('[data-testid="screen-Landing"]')?.dataset.role === 'participant'`);
  await waitShowing(teacher.page, 'the room code in the header', `document.querySelector('[data-testid="landing-room-code"]')?.textContent === ${JSON.stringify(room.roomCode)}`);
  await waitShowing(student.page, 'the waiting share text', `document.querySelector('[data-testid="landing-waiting-teacher-share"]')?.textContent === ${JSON.stringify(ko['screen.share.waitingForTeacherShare'])}`);
  await keep(teacher.page, 'teacher-landing');
  await keep(student.page, 'student-landing');

  // The teacher quits with the expel box on: the leave and one removal of the student.
  const leavesBefore = standin.stats.messages('LEAVE_ROOM');
  await quitThroughTitleBar('teacher', teacher.page, teacher.instance, true);
  assert.ok(standin.stats.messages('LEAVE_ROOM') > leavesBefore, 'the stand-in got no LEAVE_ROOM');
  const kicks = standin.control.relayedKicks();
  assert.equal(kicks.length, 1, JSON.stringify(kicks));
  assert.deepEqual([kicks[0].to, kicks[0].reason, kicks[0].kickedBy], [studentId, 'class_ended', room.clientId]);

  // The student is told that the class ended, acknowledges it and quits the same way, without the box.
  await waitShowing(student.page, 'the class-ended notice', visibleText(ko['room.closed.hostLeft.message']));
  await keep(student.page, 'student-class-ended');
  await student.page.click(ko['common.confirm']);
  await student.page.waitFor('the notice closed', `!(${visibleText(ko['room.closed.hostLeft.message'])})`, 10_000);
  await quitThroughTitleBar('student', student.page, student.instance, false);
  await poll('both clients gone from the stand-in', () =>
    standin.control.roomSnapshot(room.roomCode) === null &&
    !standin.control.connectedClients().includes(studentId) &&
    !standin.control.connectedClients().includes(room.clientId), 15_000);
});
