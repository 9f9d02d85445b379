// The teacher's school data as people use it, against the classroom stand-in in this process: from the settings'
// account tab the roster opens with the main window kept out of screen capture (the shell says so in its log), a
// student is added, found by grade, class and number, and given a personal note that is there after reopening; a
// strict placement restriction shows as the student's badge; the dashboard counts the school; closing the last
// dialog ends the protection. A second instance enrols as a whiteboard with the teacher's approval code through its
// service's test handle; the teacher connects it and revokes it, and the whiteboard's next validation clears its
// session. Only CDP input acts on the teacher's page. Needs TOVANTA_EXE, TOVANTA_E2E_WORK, a display and a bus.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { AppInstance, poll } from './driver.mjs';
import { classSelection, keep, present, startSignedInTeacher, uncovered, waitShowing } from './classWalk.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');

const instances = [];
after(async () => {
  for (const instance of instances) await instance.stop();
});

const sel = (testId) => `[data-testid="${testId}"]`;
const textOf = (testId) => `(document.querySelector('${sel(testId)}')?.textContent ?? null)`;
// The card of the student named `name` in the open roster, as its test id.
const cardOf = (name) =>
  `([...document.querySelectorAll('[data-testid^="roster-student-"][data-name]')].find((el) => el.dataset.name === ${JSON.stringify(name)})?.dataset.testid ?? null)`;

async function typeInto(page, testId, text) {
  await page.clickSelector(sel(testId));
  await page.type(text);
  await waitShowing(
    page,
    `${testId} holding ${text}`,
    `(document.querySelector('${sel(testId)}')?.value ?? '').endsWith(${JSON.stringify(text)})`,
    10_000,
  );
}

// Presses a control until `done` holds: a press during a fade can fall on the cover.
async function pressUntil(page, testId, done, what, limitMs = 30_000) {
  await poll(what, async () => {
    if (await page.evaluate(done)) return true;
    if (await page.evaluate(present(testId))) await page.clickSelector(sel(testId));
    return page.evaluate(`new Promise((r) => setTimeout(() => r(${done}), 300))`);
  }, limitMs);
}

const protectionLines = (instance) =>
  instance.log().match(/Dashboard capture protection: label=main, enabled=(true|false)/g) ?? [];

async function addStudent(page, name, grade, cls, number) {
  await page.clickSelector(sel('roster-add'));
  await waitShowing(page, 'the student form', present('roster-form'));
  await typeInto(page, 'roster-form-name', name);
  await typeInto(page, 'roster-form-grade', grade);
  await typeInto(page, 'roster-form-cls', cls);
  await typeInto(page, 'roster-form-number', number);
  await page.clickSelector(sel('roster-form-save'));
  await waitShowing(page, `${name} in the roster`, `${cardOf(name)} !== null && !${present('roster-form')}`);
  return page.evaluate(cardOf(name));
}

test('the roster, a restriction and the dashboard under capture protection; a whiteboard connected and revoked', async () => {
  const teacher = await startSignedInTeacher({ exe, work, instances, prefix: 'school-teacher' });
  const { page, instance } = teacher;
  await classSelection(page, 'teacher');
  await page.clickSelector(sel('class-selection-settings'));
  await waitShowing(page, 'the teacher settings', present('settings-tab-account'), 30_000);
  await uncovered(page);
  await pressUntil(page, 'settings-tab-account', present('settings-open-roster'), 'the account tab');

  // The roster opens only once the shell keeps the window out of capture.
  await page.clickSelector(sel('settings-open-roster'));
  await waitShowing(page, 'the roster', present('roster-dialog'));
  await poll('the shell protecting the main window', async () => protectionLines(instance).at(-1)?.endsWith('true'), 20_000);
  await waitShowing(page, 'the protection badge', present('capture-protection-badge'));

  const card = await addStudent(page, '새학생', '5', '1', '7');
  await addStudent(page, '다른학생', '5', '1', '8');
  await typeInto(page, 'roster-search', '517');
  await waitShowing(
    page,
    'the search by grade, class and number',
    `[...document.querySelectorAll('[data-testid^="roster-student-"][data-name]')].map((el) => el.dataset.name).join() === '새학생'`,
  );
  await page.clickSelector(sel(`${card}-details`));
  await typeInto(page, `${card}-personal-note`, '앞자리 선호');
  const saved = () => instance.standin.control.rosterStudents().find((s) => s.name === '새학생');
  const id = saved().id;
  await page.clickSelector(sel(`${card}-personal-note-save`));
  await keep(page, 'school-roster-note');
  await page.clickSelector(sel('roster-dialog-close'));
  await waitShowing(page, 'the roster closed', `!${present('roster-dialog')}`);

  // Reopened, the note is the one saved.
  await page.clickSelector(sel('settings-open-roster'));
  await waitShowing(page, 'the roster again', `${cardOf('새학생')} !== null`);
  await waitShowing(page, "the note's mark", present(`${card}-personal-mark`));
  await page.clickSelector(sel(`${card}-details`));
  assert.equal(await page.evaluate(`document.querySelector('${sel(`${card}-personal-note`)}').value`), '앞자리 선호');
  await page.clickSelector(sel('roster-dialog-close'));
  await waitShowing(page, 'the roster closed', `!${present('roster-dialog')}`);

  // A strict restriction between the two.
  await page.clickSelector(sel('settings-open-restrictions'));
  await waitShowing(page, 'the restrictions', present('restrictions-add'));
  await page.clickSelector(sel('restrictions-add'));
  await typeInto(page, 'restrictions-a-search', '새학생');
  await waitShowing(page, 'the first student found', present(`restrictions-a-hit-${id}`));
  await page.clickSelector(sel(`restrictions-a-hit-${id}`));
  const otherId = instance.standin.control.rosterStudents().find((s) => s.name === '다른학생').id;
  await typeInto(page, 'restrictions-b-search', '518');
  await waitShowing(page, 'the second student found', present(`restrictions-b-hit-${otherId}`));
  await page.clickSelector(sel(`restrictions-b-hit-${otherId}`));
  await page.clickSelector(sel('restrictions-severity-strict'));
  await page.clickSelector(sel('restrictions-form-save'));
  await waitShowing(page, 'the restriction listed', `!!document.querySelector('[data-testid^="restriction-"][data-testid$="-toggle"]')`);
  await keep(page, 'school-restriction');
  await page.clickSelector(sel('restrictions-dialog-close'));
  await waitShowing(page, 'the restrictions closed', `!${present('restrictions-dialog')}`);

  await page.clickSelector(sel('settings-open-roster'));
  await waitShowing(page, "the student's restriction badge", present(`${card}-restrictions`));
  await page.clickSelector(sel(`${card}-details`));
  await waitShowing(
    page,
    'the strict severity in the details',
    `!!document.querySelector('[data-testid^="${card}-severity-"][data-severity="strict"]')`,
  );
  await page.clickSelector(sel('roster-dialog-close'));
  await waitShowing(page, 'the roster closed', `!${present('roster-dialog')}`);

  // The dashboard counts what the stand-in holds for the school.
  await page.clickSelector(sel('settings-open-dashboard'));
  const students = instance.standin.control.rosterStudents().filter((s) => s.status === 'active').length;
  await waitShowing(page, "the school's totals", `${textOf('dashboard-students-0')} === '${students}' && ${textOf('dashboard-conflicts-0')} === '1'`);
  await keep(page, 'school-dashboard');
  await page.clickSelector(sel('dashboard-dialog-close'));
  await waitShowing(page, 'the protection badge gone', `!${present('capture-protection-badge')}`);
  await poll('the shell ending the protection', async () => protectionLines(instance).at(-1)?.endsWith('false'), 20_000);

  // A whiteboard enrols with the teacher's approval code.
  await page.clickSelector(sel('whiteboard-issue-code'));
  await waitShowing(page, 'the approval code', present('whiteboard-approval-code-value'));
  const code = await page.evaluate(textOf('whiteboard-approval-code-value'));
  assert.match(code, /^\d{8}$/);
  const board = await AppInstance.start(exe, join(work, 'school-whiteboard'), {}, { standin: true });
  instances.push(board);
  const boardPage = await board.page();
  const enrolled = await boardPage.evaluate(
    `window.__tovantaE2E.whiteboardDevices.enroll(${JSON.stringify(`${code.slice(0, 4)}-${code.slice(4)}`)}, '3층 전자칠판').then((s) => s.grant)`,
  );
  assert.ok(enrolled.id && enrolled.deviceId, JSON.stringify(enrolled));

  // The teacher's list shows it once the tab is opened again; connect it, then revoke it.
  await pressUntil(page, 'settings-tab-general', `!${present('settings-whiteboards')}`, 'the general tab');
  await pressUntil(page, 'settings-tab-account', present(`whiteboard-connect-${enrolled.id}`), 'the whiteboard listed');
  await page.clickSelector(sel(`whiteboard-connect-${enrolled.id}`));
  await waitShowing(page, 'the connected device named', `(document.querySelector('[role="alertdialog"]')?.textContent.includes('3층 전자칠판') ?? false)`);
  const grant = () => instance.standin.control.whiteboardGrants().find((g) => g.id === enrolled.id);
  assert.equal(grant().activeTeacherUserId, '1');
  await keep(page, 'school-whiteboard-connected');
  await page.click('확인');
  await waitShowing(page, 'the notice closed', `!document.querySelector('[role="alertdialog"]')`);
  await page.clickSelector(sel(`whiteboard-revoke-${enrolled.id}`));
  await waitShowing(
    page,
    'the whiteboard revoked',
    `document.querySelector('${sel(`whiteboard-device-${enrolled.id}`)}')?.dataset.revoked === 'true' && !${present(`whiteboard-connect-${enrolled.id}`)}`,
  );
  assert.ok(grant().revokedAt);

  assert.equal(await boardPage.evaluate('window.__tovantaE2E.whiteboardDevices.loadValidSession()'), null);
  assert.equal(await boardPage.evaluate('window.__tovantaE2E.whiteboardDevices.storedSession()'), null);
});
