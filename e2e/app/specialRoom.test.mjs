// A special room's shared machine, against the classroom stand-in in this process: the demo teacher creates a
// special-room account from the settings and reads its PIN; a second instance with its own HOME picks the special
// room on the landing, is refused a wrong PIN, types the PIN in lower case with a hyphen and a name, and reaches
// class selection with the room on its card; its sign-out stays signed in on a wrong PIN; it joins the teacher's
// room by code and the teacher's participants dialog lists its name; after leaving, the right PIN signs it out; the
// demo-access PIN opens the school search. Neither log holds the PIN. Only CDP input acts on the pages.
// Needs TOVANTA_EXE, TOVANTA_E2E_WORK, a display and a session bus.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { join } from 'node:path';
import { classSelection, keep, ko, present, startAtLanding, uncovered, visibleText, waitShowing } from './classWalk.mjs';
import { sceneInView, settled, typeInto } from './signInSteps.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');
const TEACHER = { email: 'teacher@demo.tovanta.example', password: 'tovanta-demo' };
const ROOM_NAME = '과학실';
const USER_NAME = '민수';

const instances = [];
after(async () => {
  for (const instance of instances) await instance.stop();
});

const start = (name) => startAtLanding({ exe, work, name, instances });

// The masked sign-out prompt answered with `pin`.
async function signOutWith(page, pin, name) {
  await page.clickSelector('[data-testid="class-selection-logout"]');
  await waitShowing(page, 'the sign-out prompt', `document.querySelector('[role="alertdialog"] [data-testid="alert-input"]')?.type === 'password'`, 15_000);
  await typeInto(page, '[role="alertdialog"] [data-testid="alert-input"]', pin);
  if (name) await keep(page, name);
  await page.clickSelector('[role="alertdialog"] button:last-of-type');
}

test('a special room is created, signed in by its PIN, joins a class and signs out only with its PIN', async () => {
  const teacher = await start('special-teacher');
  const room = await start('special-room');
  const standin = teacher.instance.standin;

  // The teacher creates the account from the settings and reads its PIN.
  await teacher.page.click(ko['screen.auth.landing.button.login.teacher']);
  await sceneInView(teacher.page, 'auth-teacher');
  await typeInto(teacher.page, '[data-testid="auth-teacher"] input[type="email"]', TEACHER.email);
  await typeInto(teacher.page, '[data-testid="auth-teacher"] input[type="password"]', TEACHER.password);
  await teacher.page.click(ko['screen.auth.teacher.login.button.login']);
  await classSelection(teacher.page, 'teacher');
  await teacher.page.clickSelector('[data-testid="class-selection-settings"]');
  // The special-room entry is on the account tab, pressed once the settings have loaded and nothing covers it.
  await waitShowing(teacher.page, 'the settings tabs', present('settings-tab-account'));
  await uncovered(teacher.page);
  await teacher.page.clickUncovered('[data-testid="settings-tab-account"]');
  await waitShowing(teacher.page, 'the settings', present('settings-special-room-create'));
  await uncovered(teacher.page);
  await settled(teacher.page);
  await teacher.page.clickSelector('[data-testid="settings-special-room-create"]');
  await waitShowing(teacher.page, 'the create dialog', present('special-room-create-name'));
  await typeInto(teacher.page, '[data-testid="special-room-create-name"]', ROOM_NAME);
  await teacher.page.clickSelector('[data-testid="special-room-create-submit"]');
  await waitShowing(teacher.page, 'the created PIN', `/^[A-Z0-9]{10}$/.test(document.querySelector('[data-testid="special-room-created-pin"]')?.textContent ?? '')`);
  const pin = await teacher.page.evaluate(`document.querySelector('[data-testid="special-room-created-pin"]').textContent`);
  await keep(teacher.page, 'special-teacher-created');
  await teacher.page.clickSelector('[data-testid="special-room-created-confirm"]');
  await teacher.page.clickSelector(`[data-testid="screen-GeneralSettings"] button[aria-label=${JSON.stringify(ko['common.back'])}]`);
  await classSelection(teacher.page, 'teacher');
  await teacher.page.clickSelector('[data-testid="class-selection-create"]');
  await waitShowing(teacher.page, 'the host waiting room', `document.querySelector('[data-testid="screen-WaitingRoom"]')?.dataset.role === 'host' && /^\\d{6}$/.test(document.querySelector('[data-testid="waiting-room-code"]')?.textContent ?? '')`, 60_000);
  const roomCode = await teacher.page.evaluate(`document.querySelector('[data-testid="waiting-room-code"]').textContent`);

  // The shared machine: a wrong PIN is refused in the scene.
  const page = room.page;
  const pinField = '[data-testid="special-room-pin"]';
  await page.click(ko['screen.auth.landing.button.login.specialRoomPin']);
  await sceneInView(page, 'auth-special-room-pin');
  await typeInto(page, pinField, 'WRONGPIN00');
  await page.clickSelector('[data-testid="special-room-pin-submit"]');
  await waitShowing(page, 'the wrong-PIN message', visibleText(ko['screen.auth.specialRoomPin.error.invalidPin']));
  await keep(page, 'special-room-pin-scene');

  // The PIN typed in lower case with a hyphen is upper-cased and loses the hyphen.
  // Back to the landing and in again: the scene starts with an empty field.
  await page.clickSelector(`[data-testid="auth-special-room-pin"] button[aria-label=${JSON.stringify(ko['common.back'])}]`);
  await sceneInView(page, 'auth-landing');
  await page.click(ko['screen.auth.landing.button.login.specialRoomPin']);
  await sceneInView(page, 'auth-special-room-pin');
  await page.clickSelector(pinField);
  await page.waitFor('the caret in the PIN field', `document.activeElement === document.querySelector(${JSON.stringify(pinField)})`, 10_000);
  const typed = `${pin.slice(0, 4)}-${pin.slice(4)}`.toLowerCase();
  await page.type(typed);
  await page.waitFor('the normalised PIN', `document.querySelector(${JSON.stringify(pinField)}).value === ${JSON.stringify(pin)}`, 10_000);
  await page.clickSelector('[data-testid="special-room-pin-submit"]');
  await sceneInView(page, 'auth-special-room-name');
  await waitShowing(page, 'the room name', `document.querySelector('[data-testid="special-room-room-name"]')?.textContent === ${JSON.stringify(ROOM_NAME)}`);
  await typeInto(page, '[data-testid="special-room-name"]', USER_NAME);
  await keep(page, 'special-room-name-scene');
  await page.clickSelector('[data-testid="special-room-name-submit"]');
  await classSelection(page, 'student');
  await waitShowing(page, 'the room on the card', `(document.querySelector('[data-testid="class-selection-profile"]')?.textContent ?? '').includes(${JSON.stringify(ROOM_NAME)})`);
  await keep(page, 'special-room-class-selection');

  // A wrong PIN at sign-out keeps the machine signed in.
  await signOutWith(page, 'WRONGPIN00', 'special-room-sign-out-prompt');
  await waitShowing(page, 'the refusal', visibleText(ko['screen.auth.specialRoomPin.logout.error.invalidPin']));
  await keep(page, 'special-room-sign-out-refused');
  await page.clickSelector('[role="alertdialog"] button');
  await classSelection(page, 'student');

  // It joins the teacher's room; the teacher's participants dialog lists its name.
  await page.click(ko['classSelection.student.primaryAction']);
  await waitShowing(page, 'the join screen', present('join-room-code'));
  await uncovered(page);
  await typeInto(page, '[data-testid="join-room-code"]', roomCode);
  await page.click(ko['screen.class.join.button.join']);
  await waitShowing(page, 'the waiting student', `document.querySelector('[data-testid="waiting-text"]')?.textContent === ${JSON.stringify(ko['screen.class.waiting.student.waiting'])}`);
  await teacher.page.clickSelector('[data-testid="waiting-participants"]');
  await waitShowing(teacher.page, 'the special room among the participants', `[...document.querySelectorAll('[data-testid="participants-dialog"] li[data-client-id]')].some((li) => li.textContent.includes(${JSON.stringify(USER_NAME)}))`);
  await keep(teacher.page, 'special-teacher-participants');
  assert.ok(standin.control.roomSnapshot(roomCode).members.some((id) => id.startsWith('special-room-')));

  // Back in class selection, the right PIN signs it out.
  await page.clickSelector('[data-testid="waiting-leave"]');
  await page.waitFor('the leave confirm', `!!document.querySelector('[role="alertdialog"]')`, 10_000);
  await page.clickSelector('[role="alertdialog"] button:last-of-type');
  await classSelection(page, 'student');
  await signOutWith(page, pin.toLowerCase());
  await waitShowing(page, 'the sign-in screen', present('screen-AuthStack'), 60_000);
  await uncovered(page);
  await keep(page, 'special-room-signed-out');

  // The demo-access PIN opens the school search; leaving it leaves demo access.
  await page.waitFor('the landing', present('auth-landing'), 30_000);
  await page.click(ko['screen.auth.landing.button.login.specialRoomPin']);
  await sceneInView(page, 'auth-special-room-pin');
  await typeInto(page, pinField, 'DEMOACCESS');
  await page.clickSelector('[data-testid="special-room-pin-submit"]');
  await sceneInView(page, 'auth-school-search');
  assert.equal(await page.evaluate(`document.querySelector('[data-testid="screen-AuthStack"]').dataset.demoAccess`), 'on');
  await keep(page, 'special-room-demo-access');
  await page.clickSelector(`[data-testid="auth-school-search"] button[aria-label=${JSON.stringify(ko['common.back'])}]`);
  await sceneInView(page, 'auth-landing');
  assert.equal(await page.evaluate(`document.querySelector('[data-testid="screen-AuthStack"]').dataset.demoAccess`), 'off');

  await settled(page);
  for (const instance of [teacher.instance, room.instance]) {
    const log = instance.log();
    for (const form of [pin, pin.toLowerCase(), typed]) assert.ok(!log.includes(form), `the PIN is in ${instance.logPath}`);
  }
});
