// The sign-in screens used as a person would, against the classroom stand-in in this process: the demo teacher
// signs in with e-mail and password and reaches class selection; a second instance with its own HOME finds the demo
// school through the school search, picks grade and class, types number and name and reaches class selection, and
// the stand-in holds that student's session. Screenshots of each scene are kept under TOVANTA_E2E_WORK/artefacts.
// Needs TOVANTA_EXE, TOVANTA_E2E_WORK, a display and a session bus.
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
after(async () => {
  for (const instance of instances) await instance.stop();
});

async function signInScreen(name) {
  const instance = await AppInstance.start(exe, join(work, name), { TOVANTA_LOG: 'info' }, { standin: true });
  instances.push(instance);
  const page = await instance.page();
  await passFirstStart(page);
  // The start-up splash lies over the landing until it has faded: a click before that lands on the splash.
  await page.waitFor(
    'the landing',
    `!!document.querySelector('[data-testid="auth-landing"]') && !document.getElementById('pre-app-loading') && !document.querySelector('[data-testid="loading-overlay"]')`,
    60_000,
  );
  return { instance, page };
}

async function keep(page, name) {
  await settled(page);
  const png = await page.keepScreenshot(name);
  assert.ok((await colourCount(png)) > 16, `the ${name} screenshot is blank`);
}

// A scene focuses its first field once its pan is over; on a busy machine that can come after a click into another
// field and take the caret from it. Wait for it as a person sees the caret appear.
const caretIn = (page, selector) =>
  page.waitFor(`the caret in ${selector}`, `document.activeElement === document.querySelector(${JSON.stringify(selector)})`, 20_000);

// On a timeout the page's text (a toast tells why) goes into the failure.
async function classSelection(page) {
  try {
    await page.waitFor('class selection', `!!document.querySelector('[data-testid="screen-ClassSelection"]')`, 30_000);
  } catch (error) {
    throw new Error(`${error.message}; the page shows: ${await page.evaluate('document.body.innerText')}; fields ${await page.evaluate(
      `JSON.stringify([...document.querySelectorAll('input, button[disabled]')].map((el) => el.tagName + ':' + (el.value ?? '').length + (el.disabled ? ':disabled' : '')))`,
    )}`);
  }
}

test('a teacher signs in with the demo account and reaches class selection', async () => {
  const { page } = await signInScreen('sign-in-teacher');
  await keep(page, 'sign-in-landing');
  await page.click(ko['screen.auth.landing.button.login.teacher']);
  await sceneInView(page, 'auth-teacher');
  await caretIn(page, '[data-testid="teacher-email"]');
  await typeInto(page, '[data-testid="teacher-email"]', TEACHER.email);
  await typeInto(page, '[data-testid="teacher-password"]', TEACHER.password);
  await keep(page, 'sign-in-teacher');
  await page.click(ko['screen.auth.teacher.login.button.login']);
  await classSelection(page);
});

test('a student signs in through the school search and the stand-in holds the session', async () => {
  const { instance, page } = await signInScreen('sign-in-student');
  await page.click(ko['screen.auth.landing.button.login.student']);
  await sceneInView(page, 'auth-school-search');
  await caretIn(page, '[data-testid="school-query"]');
  await typeInto(page, '[data-testid="school-query"]', '토반타');
  await page.click(ko['bindClass.search']);
  await page.waitForElement('토반타초등학교', 15_000);
  await keep(page, 'sign-in-search-results');
  await page.click('토반타초등학교');
  await sceneInView(page, 'auth-student-form');
  await page.waitFor('the student form', `!!document.querySelector('[data-testid="student-grade"]')`, 15_000);
  assert.equal(await choose(page, 'student-grade', '5'), '5');
  assert.equal(await choose(page, 'student-class', '0'), '0');
  await typeInto(page, '[data-testid="student-number"]', '7');
  await typeInto(page, '[data-testid="student-name"]', '이학생');
  await keep(page, 'sign-in-student-form');
  await page.click(ko['screen.auth.student.form.button.login']);
  await classSelection(page);
  const facts = { neisSchoolCode: '7011001', studentGrade: '5', studentClass: '1', studentNumber: '7', userName: '이학생' };
  assert.equal(instance.standin.control.holdsStudentSession(facts), true, 'the stand-in has no session for the student');
  // Public facts alone do not hand out the session.
  const reply = await fetch(`${instance.standin.url}/api/v1/license/student/session/lookup`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(facts),
  });
  assert.equal(reply.status, 404, 'an anonymous lookup named the student session');
});
