// Class selection used as a person would, against the classroom stand-in in this process: the demo teacher signs
// in, presses the button that opens a class room and lands in its waiting room, and the stand-in holds that room
// hosted by the teacher's client id; a second instance with its own HOME signs a student in through the school
// search and shows the student's class selection with its join button. Screenshots of both are kept under
// TOVANTA_E2E_WORK/artefacts. Needs TOVANTA_EXE, TOVANTA_E2E_WORK, a display and a session bus.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, test } from 'node:test';
import { AppInstance, colourCount, passFirstStart, poll } from './driver.mjs';
import { choose, sceneInView, settled, typeInto } from './signInSteps.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');
const root = join(dirname(fileURLToPath(import.meta.url)), '../..');
const ko = JSON.parse(readFileSync(join(root, 'web/src/i18n/ko.json'), 'utf8'));
const TEACHER = { email: 'teacher@demo.tovanta.example', password: 'tovanta-demo' };

const instances = [];
const pages = [];
// A student's class selection starts the background watcher, which outlives the application by design: switch it
// off (as a sign-out does) before the instances stop, or it keeps running after the test.
after(async () => {
  for (const page of pages) {
    await page.evaluate('window.__tovantaE2E.autoConnectWatcher.disableAutoConnectWatcher().then(() => true)').catch(() => undefined);
  }
  for (const instance of instances) await instance.stop();
});

async function keep(page, name) {
  await settled(page);
  const png = await page.keepScreenshot(name);
  assert.ok((await colourCount(png)) > 16, `the ${name} screenshot is blank`);
}

async function signInScreen(name) {
  const instance = await AppInstance.start(exe, join(work, name), { TOVANTA_LOG: 'info' }, { standin: true });
  instances.push(instance);
  const page = await instance.page();
  pages.push(page);
  // The page's console, for the reason of a failure (the shell's log does not hold it).
  await page.recordConsole(join(work, name, 'console.log'));
  await passFirstStart(page);
  await page.waitFor('the landing', `!!document.querySelector('[data-testid="auth-landing"]') && !document.getElementById('pre-app-loading')`, 60_000);
  return { instance, page };
}

// A press that starts a pan can fall into the landing's own fade on a loaded machine: press again until the scene
// is in view.
async function openScene(page, press, testId) {
  await poll(`the scene ${testId} opened`, async () => {
    if (!(await page.evaluate(`!!document.querySelector('[data-testid="${testId}"]')`))) await press();
    try {
      await sceneInView(page, testId, 45_000);
      return true;
    } catch {
      return false;
    }
  }, 120_000);
}

// Class selection with its covers gone; on a timeout the page's text goes into the failure.
async function classSelection(page, role) {
  const ready = `(() => {
    const screen = document.querySelector('[data-testid="screen-ClassSelection"]');
    return !!screen && screen.dataset.role === ${JSON.stringify(role)} &&
      !document.querySelector('[data-testid="class-selection-checking"]') &&
      !!document.querySelector('[data-testid="class-selection-join"]');
  })()`;
  try {
    await page.waitFor(`the ${role}'s class selection`, ready, 60_000);
  } catch (error) {
    throw new Error(`${error.message}; the page shows: ${await page.evaluate('document.body.innerText')}`);
  }
}

const currentRoute = (page) => page.evaluate('JSON.stringify(window.__tovantaE2E.NavigationService.getCurrentRoute() ?? null)').then(JSON.parse);

test('a teacher creates a class room and waits in it; the stand-in holds the room hosted by the teacher', async () => {
  const { instance, page } = await signInScreen('class-selection-teacher');
  await openScene(page, () => page.click(ko['screen.auth.landing.button.login.teacher']), 'auth-teacher');
  await typeInto(page, '[data-testid="auth-teacher"] input[type="email"]', TEACHER.email);
  await typeInto(page, '[data-testid="auth-teacher"] input[type="password"]', TEACHER.password);
  await page.click(ko['screen.auth.teacher.login.button.login']);
  await classSelection(page, 'teacher');
  await page.waitFor('the teacher profile', `document.querySelector('[data-testid="profile-name"]')?.textContent !== ${JSON.stringify(ko['common.unknown'])}`, 20_000);
  await keep(page, 'class-selection-teacher');

  await page.clickSelector('[data-testid="class-selection-create"]');
  const route = await poll('the waiting room', async () => {
    const current = await currentRoute(page);
    return current?.name === 'WaitingRoom' ? current : null;
  }, 60_000);
  const { roomId, roomCode, isHost, clientId } = route.params;
  assert.equal(isHost, true);
  assert.match(clientId, /^teacher-\d+$/);
  assert.match(String(roomCode), /\S/);
  const room = instance.standin.control.roomSnapshot(roomCode);
  assert.ok(room, `the stand-in has no room ${roomCode}`);
  assert.equal(room.hostId, clientId);
  assert.equal(room.roomId, roomId);
  await page.waitFor('the waiting room on screen', `document.querySelector('[data-testid="navigation-box"]')?.dataset.route === 'WaitingRoom'`, 20_000);
  await keep(page, 'class-selection-teacher-waiting-room');
});

test('a student signs in and sees the own class selection with its join button', async () => {
  const { page } = await signInScreen('class-selection-student');
  await openScene(page, () => page.click(ko['screen.auth.landing.button.login.student']), 'auth-school-search');
  await typeInto(page, '[data-testid="school-query"]', '토반타');
  // A search answered while the scene still moved is asked again.
  await poll('the demo school found', async () => {
    await page.clickSelector('[data-testid="school-search"]');
    try {
      await page.waitFor('a school hit', `!!document.querySelector('[data-testid="school-hit"]')`, 15_000);
      return true;
    } catch {
      console.log(`no school yet; the page shows: ${await page.evaluate('document.body.innerText')}`);
      return false;
    }
  }, 90_000);
  await openScene(page, () => page.clickSelector('[data-testid="school-hit"]'), 'auth-student-form');
  await page.waitFor('the student form', `!!document.querySelector('[data-testid="student-grade"]')`, 15_000);
  assert.equal(await choose(page, 'student-grade', '5'), '5');
  assert.equal(await choose(page, 'student-class', '0'), '0');
  await typeInto(page, '[data-testid="student-number"]', '7');
  await typeInto(page, '[data-testid="student-name"]', '이학생');
  await page.click(ko['screen.auth.student.form.button.login']);
  await classSelection(page, 'student');
  const join = await page.evaluate(`document.querySelector('[data-testid="class-selection-join"]').textContent`);
  assert.equal(join, ko['classSelection.student.primaryAction']);
  assert.equal(await page.evaluate(`!!document.querySelector('[data-testid="class-selection-create"]')`), false);
  assert.equal(await page.evaluate(`document.querySelector('[data-testid="profile-name"]').textContent`), '이학생');
  await keep(page, 'class-selection-student');
});
