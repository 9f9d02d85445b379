// A class walked into as two people would, shared by the application tests that need a teacher and a student in a
// running class: two instances with their own HOME pass consent and theme; the teacher signs in with the demo account
// and opens a room from the class selection; the student signs in through the school search, goes from the class
// selection to the join screen and types the room code shown in the teacher's waiting room; the teacher sees one
// participant and starts the class; both reach the in-class screen. Every screen passed is kept as a screenshot and
// checked non-blank. Only CDP input acts on the pages; every text is looked up by key in the Korean catalogue.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { AppInstance, colourCount, passFirstStart, poll } from './driver.mjs';
import { choose, clickElement, sceneInView, settled, typeInto } from './signInSteps.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '../..');
export const ko = JSON.parse(readFileSync(join(root, 'web/src/i18n/ko.json'), 'utf8'));
export const en = JSON.parse(readFileSync(join(root, 'web/src/i18n/en.json'), 'utf8'));
const catalogues = { ko, en };
const TEACHER = { email: 'teacher@demo.tovanta.example', password: 'tovanta-demo' };

export const present = (testId) => `!!document.querySelector('[data-testid="${testId}"]')`;
export const visibleText = (text) =>
  `[...document.querySelectorAll('body *')].some((el) => el.children.length === 0 && el.textContent.trim() === ${JSON.stringify(text)} && el.getBoundingClientRect().width > 0)`;

// Nothing covers the window: the start-up splash and the navigation's loading cover are gone.
export const uncovered = (page) =>
  page.waitFor(
    'the loading covers gone',
    `!document.getElementById('pre-app-loading') && !document.querySelector('[data-testid="loading-overlay"]')`,
    60_000,
  );

export async function keep(page, name) {
  await settled(page);
  const png = await page.keepScreenshot(name);
  assert.ok((await colourCount(png)) > 16, `the ${name} screenshot is blank`);
  return png;
}

// On a timeout the page's text goes into the failure: a toast or an inline error tells why.
export async function waitShowing(page, what, expression, limitMs = 30_000) {
  try {
    await page.waitFor(what, expression, limitMs);
  } catch (error) {
    throw new Error(`${error.message}; the page shows: ${await page.evaluate('document.body.innerText')}`);
  }
}

/**
 * A fresh instance with its own HOME under `work`, past the first start without screenshots, on the sign-in landing.
 * With `standin` false the instance uses the service that `env` names instead of the stand-in in this process.
 */
export async function startAtLanding({ exe, work, name, instances, env = {}, standin = true }) {
  const instance = await AppInstance.start(exe, join(work, name), { TOVANTA_LOG: 'info', ...env }, { standin });
  instances.push(instance);
  const page = await instance.page();
  await passFirstStart(page);
  await page.waitFor('the landing', `${present('auth-landing')} && !document.getElementById('pre-app-loading')`, 60_000);
  await uncovered(page);
  return { instance, page };
}

// Consent and theme as a person passes them, each kept; `prefix` names the screenshots.
async function start(exe, work, prefix, instances, env = {}, locale = 'ko') {
  const instance = await AppInstance.start(exe, join(work, prefix), { TOVANTA_LOG: 'info', ...env }, { standin: true });
  instances.push(instance);
  const page = await instance.page();
  await page.waitFor('the consent dialog', present('consent-row-terms_of_service'), 60_000);
  await keep(page, `${prefix}-consent`);
  const allChecked = `[...document.querySelectorAll('[data-testid^="consent-row-"] input[type="checkbox"]')].every((box) => box.checked)`;
  await poll('every consent ticked', async () => {
    await settled(page);
    if (await page.evaluate(allChecked)) return true;
    await page.click('전체 동의');
    return page.evaluate(allChecked);
  }, 20_000);
  await page.clickSelector('[data-testid="consent-agree"]');
  await page.waitFor('the theme dialog', present('theme-confirm'), 15_000);
  await keep(page, `${prefix}-theme`);
  await page.clickSelector('[data-testid="theme-confirm"]');
  await page.waitFor('the theme dialog closed', `!document.querySelector('[aria-labelledby="theme-selection-title"]')`, 10_000);
  await page.waitFor('the landing', `${present('auth-landing')} && !document.getElementById('pre-app-loading')`, 60_000);
  if (locale !== 'ko') {
    // No screen offers the language yet: the stored choice, as the settings would keep it, then a reload.
    await page.evaluate(`localStorage.setItem('language', ${JSON.stringify(JSON.stringify(locale))})`);
    await page.send('Page.reload');
    const teacherButton = visibleText(catalogues[locale]['screen.auth.landing.button.login.teacher']);
    await page.waitFor(`the landing in ${locale}`, `${teacherButton} && !document.getElementById('pre-app-loading')`,
      60_000);
  }
  await keep(page, `${prefix}-sign-in-landing`);
  return { instance, page };
}

// Class selection once its covers are gone and its actions are there.
export async function classSelection(page, role) {
  await waitShowing(
    page,
    `the ${role}'s class selection`,
    `document.querySelector('[data-testid="screen-ClassSelection"]')?.dataset.role === ${JSON.stringify(role)} &&
      !document.querySelector('[data-testid="class-selection-checking"]') &&
      !document.querySelector('[data-testid="class-selection-entering"]') &&
      ${present('class-selection-join')}`,
    60_000,
  );
  await uncovered(page);
}

/**
 * From the landing, the demo teacher's e-mail and password typed and the login pressed; `keepLogin` ticks the
 * scene's box that keeps the login. Ends with the press: what follows (class selection, a second-factor dialog) is
 * the caller's to wait for.
 */
export async function teacherSubmitsSignIn(page, prefix, { texts = ko, keepLogin = false } = {}) {
  await uncovered(page);
  await page.click(texts['screen.auth.landing.button.login.teacher']);
  await sceneInView(page, 'auth-teacher');
  await typeInto(page, '[data-testid="auth-teacher"] input[type="email"]', TEACHER.email);
  await typeInto(page, '[data-testid="auth-teacher"] input[type="password"]', TEACHER.password);
  if (keepLogin) {
    const box = `document.querySelector('[data-testid="teacher-keep"]')`;
    await poll('the keep-login box ticked', async () => {
      if (!(await page.evaluate(`${box}.checked`))) await clickElement(page, 'the keep-login box', box);
      await settled(page);
      return page.evaluate(`${box}.checked`);
    }, 20_000);
  }
  await keep(page, `${prefix}-sign-in`);
  await page.click(texts['screen.auth.teacher.login.button.login']);
}

async function teacherSignsIn(page, prefix, texts) {
  await teacherSubmitsSignIn(page, prefix, { texts });
  await classSelection(page, 'teacher');
  await keep(page, `${prefix}-class-selection`);
}

/** A fresh instance through consent and theme, with the demo teacher signed in up to the class selection. */
export async function startSignedInTeacher({ exe, work, instances, prefix, env = {}, locale = 'ko' }) {
  const teacher = await start(exe, work, prefix, instances, env, locale);
  await teacherSignsIn(teacher.page, prefix, catalogues[locale]);
  return teacher;
}

async function teacherOpensRoom(teacher, prefix, texts, beforeRoom) {
  const { page } = teacher;
  await teacherSignsIn(page, prefix, texts);
  if (beforeRoom) {
    await beforeRoom(teacher);
    await classSelection(page, 'teacher');
  }

  // The create control and the join control may read alike in the catalogue: the create control is the one whose
  // text is the teacher's primary action, pressed where it stands.
  assert.equal(
    await page.evaluate(`document.querySelector('[data-testid="class-selection-create"]').textContent`),
    texts['classSelection.teacher.primaryAction'],
  );
  await page.clickSelector('[data-testid="class-selection-create"]');
  await waitShowing(page, 'the host waiting room', `document.querySelector('[data-testid="screen-WaitingRoom"]')?.dataset.role === 'host' && /^\\d{6}$/.test(document.querySelector('[data-testid="waiting-room-code"]')?.textContent ?? '')`, 60_000);
  await uncovered(page);
  const roomCode = await page.evaluate(`document.querySelector('[data-testid="waiting-room-code"]').textContent`);
  await keep(page, `${prefix}-waiting-room`);
  return roomCode;
}

/** From the landing through the school search and the student form (grade 5, class 1) to the class selection. */
export async function studentSignsIn(page, prefix, texts = ko, number = '7', name = '이학생', keepSignIn = false) {
  await uncovered(page);
  await page.click(texts['screen.auth.landing.button.login.student']);
  await sceneInView(page, 'auth-school-search');
  await page.click(texts['screen.auth.student.search.input.placeholder']);
  await page.type('토반타');
  await page.click(texts['bindClass.search']);
  await page.waitForElement('토반타초등학교', 15_000);
  await keep(page, `${prefix}-school-search`);
  await page.click('토반타초등학교');
  await sceneInView(page, 'auth-student-form');
  await page.waitFor('the student form', present('student-grade'), 15_000);
  assert.equal(await choose(page, 'student-grade', '5'), '5');
  assert.equal(await choose(page, 'student-class', '0'), '0');
  await page.click(texts['screen.auth.student.form.input.id.placeholder']);
  await page.type(number);
  await page.click(texts['screen.auth.student.form.input.name.placeholder']);
  await page.type(name);
  if (keepSignIn) await page.clickSelector('[data-testid="student-keep"]');
  await keep(page, `${prefix}-sign-in-form`);
  await page.click(texts['screen.auth.student.form.button.login']);
  await classSelection(page, 'student');
  await keep(page, `${prefix}-class-selection`);
}

/** From a student's class selection: the join screen, the room code typed and the join pressed. */
export async function joinWithCode(page, roomCode, texts = ko) {
  await page.click(texts['classSelection.student.primaryAction']);
  await waitShowing(page, 'the join screen', present('join-room-code'));
  await uncovered(page);
  await typeInto(page, '[data-testid="join-room-code"]', roomCode);
  await page.click(texts['screen.class.join.button.join']);
}

async function studentJoins(page, prefix, roomCode, texts) {
  await page.click(texts['classSelection.student.primaryAction']);
  await waitShowing(page, 'the join screen', present('join-room-code'));
  await uncovered(page);
  await typeInto(page, '[data-testid="join-room-code"]', roomCode);
  await keep(page, `${prefix}-join-class`);
  await page.click(texts['screen.class.join.button.join']);
  await waitShowing(page, 'the student waiting', `document.querySelector('[data-testid="waiting-text"]')?.textContent === ${JSON.stringify(texts['screen.class.waiting.student.waiting'])}`);
  await uncovered(page);
  await keep(page, `${prefix}-waiting-room`);
}

/**
 * Walks a teacher and `students` students (one by default) into a running class. `instances` receives each started
 * instance (for the caller's clean-up); screenshots are named after `names.teacher` and `names.student` (a number
 * added from the second student on), and `env` adds to each instance's environment (`env.students[i]`, when given,
 * replaces `env.student` for the i-th student); `locale` ("ko" or "en") is the
 * language the instances are switched to after the first start and the catalogue the walk's texts come from.
 * Resolves with the pages and instances, the stand-in, the room code and the client ids as the stand-in holds them:
 * `student` and `studentId` are the first student's, `students` lists every student as {instance, page, studentId}.
 * With `keepSignIn` the students keep their sign-in on the machine. With `startClass` false the walk ends with everyone
 * in the waiting room. `beforeRoom(teacher)` runs once the teacher
 * is signed in, before the room opens; it ends back on the class selection.
 */
export async function walkIntoClass({
  exe,
  work,
  instances,
  names = { teacher: 'teacher', student: 'student' },
  env = {},
  locale = 'ko',
  students: count = 1,
  startClass = true,
  beforeRoom,
  keepSignIn = false,
}) {
  const texts = catalogues[locale];
  const teacher = await start(exe, work, names.teacher, instances, env.teacher, locale);
  const prefixes = Array.from({ length: count }, (_, i) => (i === 0 ? names.student : `${names.student}-${i + 1}`));
  const students = [];
  for (const [index, prefix] of prefixes.entries())
    students.push(await start(exe, work, prefix, instances, env.students?.[index] ?? env.student, locale));
  const standin = teacher.instance.standin;

  const roomCode = await teacherOpensRoom(teacher, names.teacher, texts, beforeRoom);
  const hostId = standin.control.roomSnapshot(roomCode)?.hostId;
  assert.match(hostId ?? '', /^teacher-/, `the stand-in holds no room ${roomCode} hosted by a teacher`);

  for (const [index, student] of students.entries()) {
    await studentSignsIn(student.page, prefixes[index], texts, String(7 + index), `이학생${index === 0 ? '' : index + 1}`, keepSignIn);
    await studentJoins(student.page, prefixes[index], roomCode, texts);
    const known = students.slice(0, index).map((s) => s.studentId);
    student.studentId = standin.control.roomSnapshot(roomCode).members.find((id) => id.startsWith('student-') && !known.includes(id));
    assert.ok(student.studentId, `the stand-in holds no student ${index + 1} in the room`);
  }

  const [first] = students;
  const walked = { teacher, student: first, students, standin, roomCode, hostId, studentId: first?.studentId };
  if (!startClass) return walked;

  // The teacher sees every participant and starts the class; all reach the in-class screen.
  await teacher.page.clickSelector('[data-testid="waiting-participants"]');
  await waitShowing(teacher.page, `${count} participant(s)`, `[...document.querySelectorAll('[data-testid="participants-dialog"] li[data-client-id]')].filter((li) => li.dataset.clientId !== ${JSON.stringify(hostId)}).length === ${count}`);
  await keep(teacher.page, `${names.teacher}-participants`);
  await teacher.page.clickSelector('[data-testid="participants-dialog"] > button');
  await teacher.page.waitFor('the dialog closed', `!document.querySelector('[data-testid="participants-dialog"]')`, 10_000);
  await uncovered(teacher.page);
  await teacher.page.clickSelector('[data-testid="waiting-start"]');
  await waitShowing(teacher.page, 'the teacher in class', `document.querySelector('[data-testid="screen-Landing"]')?.dataset.role === 'host'`);
  for (const student of students) {
    await waitShowing(student.page, 'the student in class', `document.querySelector('[data-testid="screen-Landing"]')?.dataset.role === 'participant'`);
  }
  await waitShowing(teacher.page, 'the room code in the header', `document.querySelector('[data-testid="landing-room-code"]')?.textContent === ${JSON.stringify(roomCode)}`);
  await Promise.all([teacher, ...students].map((side) => uncovered(side.page)));
  return walked;
}

// Sign-out through the class selection's control and the confirmation it asks for.
/** From a screen reached through the settings, back through the settings to the class selection by its back buttons. */
export async function backThroughSettings(page, backTestId) {
  await page.clickUncovered(`[data-testid="${backTestId}"]`);
  await waitShowing(page, 'the settings again', present('settings-back'), 30_000);
  await uncovered(page);
  await page.clickUncovered('[data-testid="settings-back"]');
}

export async function signOutFromClassSelection(page, texts = ko) {
  await uncovered(page);
  await page.clickSelector('[data-testid="class-selection-logout"]');
  await waitShowing(page, 'the sign-out confirmation', visibleText(texts['common.logoutConfirm']), 15_000);
  await clickElement(
    page,
    'the confirming sign-out button',
    `[...document.querySelectorAll('[role="alertdialog"] button')].find((b) => b.textContent.trim() === ${JSON.stringify(texts['common.logout'])})`,
  );
  await waitShowing(page, 'the sign-in landing', present('auth-landing'), 30_000);
}

const QUIT_WATCHDOG_MS = 30_000;

/**
 * Quits as a person does: the title bar's close, the quit confirmation (kept as `keepAs` when given; `expelBox`
 * true or false checks the box that removes the students, undefined leaves it unchecked), its confirm button. The
 * process must end with 0 by the page's doing, well before the shell's 30 s watchdog. `who` names the instance in
 * failures.
 */
export async function quitThroughTitleBar(page, instance, { texts = ko, who = 'the application', keepAs, expelBox } = {}) {
  await page.click('Close window');
  await waitShowing(page, 'the quit dialog', visibleText(texts['quit.confirmTitle']), 10_000);
  if (expelBox !== undefined) {
    const box = `document.querySelector('[aria-labelledby="quit-confirm-title"] input[type="checkbox"]')`;
    assert.equal(await page.evaluate(`${box}?.checked ?? null`), expelBox ? true : null, `${who}'s expel box`);
  }
  if (keepAs) await keep(page, keepAs);
  const started = Date.now();
  await clickElement(
    page,
    'the quit confirm button',
    `[...document.querySelectorAll('[aria-labelledby="quit-confirm-title"] button')].find((b) => b.textContent.trim() === ${JSON.stringify(texts['quit.confirm'])})`,
  ).catch((error) => {
    // The window may go before the click's release is answered.
    if (!/connection closed/.test(error.message)) throw error;
  });
  const exited = await Promise.race([instance.exit, new Promise((resolve) => setTimeout(resolve, QUIT_WATCHDOG_MS, null))]);
  assert.ok(exited, `${who} did not exit within ${QUIT_WATCHDOG_MS} ms:\n${instance.log()}`);
  assert.deepEqual(exited, { code: 0, signal: null }, instance.log());
  assert.ok(Date.now() - started < QUIT_WATCHDOG_MS - 5_000, `${who}'s exit must come from the page, not the watchdog`);
  return exited;
}
