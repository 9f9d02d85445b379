// Watching the class: a teacher and two students walk into a class through the screens on the classroom stand-in
// in this process, each student on a virtual display of its own painted in its colour. A double press on student
// A's tile shows A's screen in full view with a first frame in A's colour, Escape returns to the grid. The share
// button pressed twice quickly starts a share and both students are switched to focus mode; pressed again it
// stops. The room-code dialog's QR code, read back by zbarimg from a screenshot, is the room code; the participants
// dialog counts three with the teacher marked and both students' class and number. Only CDP input; the pages are
// only read. Runs in a network namespace with a veth pair; needs TOVANTA_EXE, TOVANTA_E2E_WORK,
// TOVANTA_SCREEN_PAINTER, a display, a session bus and zbarimg. Registered as a step of a shared class of two on
// coloured displays; its share is stopped and its dialogs closed before it ends.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { poll } from './driver.mjs';
import { keep, present, waitShowing } from './classWalk.mjs';
import { showsStudent } from './colouredDisplays.mjs';
import { doublePressTile, fullViewOf } from './gridReading.mjs';
import { lockOf } from './tileMenu.mjs';
import { answerSourcePicker } from './sharePicker.mjs';

const js = (value) => JSON.stringify(value);
// The teacher's report that its share started (message 31) and its stop request (message 32).
const TRANSMIT_RESULT = 31;
const STOP_REQUEST = 32;
// The share button refuses a press sooner than this after the last one it took.
const PRESS_DEBOUNCE_MS = 1_500;

/** The watching modes' step in the class of two on coloured displays that `cast.walked` holds. */
export const monitoringModesSteps = (cast) =>
  test('full view by a double press and back by Escape, one share for two quick presses with focus mode, the class dialogs', { timeout: 600_000 }, async () => {
  const { work } = cast;
  const { teacher, students, roomCode, hostId, standin } = cast.walked;
  const [a, b] = students.map((s) => s.studentId);

  // A's tile opens by a double press once its picture is there; its live video fills the view in A's colour.
  await waitShowing(teacher.page, "A's tile picture", `!!document.querySelector('[data-testid="grid-tile-image-${a}"]')`, 90_000);
  await doublePressTile(teacher.page, a);
  await waitShowing(teacher.page, "A's full view", `!!document.querySelector('[data-testid="landing-focus-view"][data-client-id=${js(a)}]')`, 20_000);
  await poll("A's first frame in full view, in A's colour", async () => {
    const samples = await fullViewOf(teacher.page, a);
    return !!samples && showsStudent(samples, 0);
  }, 60_000);
  await keep(teacher.page, 'modes-full-view');
  await teacher.page.press('Escape');
  await waitShowing(teacher.page, 'the grid again', `!${present('landing-focus-view')} && !!document.querySelector('[data-testid="grid-cell-${a}"]')`, 20_000);

  // Two quick presses start one share; both students go into focus mode; a later press stops it.
  const button = '[data-testid="landing-share"]';
  await waitShowing(teacher.page, 'the share button', `document.querySelector('${button}')?.dataset.sharing === 'false'`);
  await teacher.page.clickSelector(button);
  const pressedAt = Date.now();
  await teacher.page.clickSelector(button);
  await answerSourcePicker(teacher.page, button);
  await waitShowing(teacher.page, 'the share running', `document.querySelector('${button}')?.dataset.sharing === 'true'`, 60_000);
  // The stand-in saw exactly one started share from the teacher, however the two presses raced.
  const transmitResults = () =>
    standin.control.screenShareReports().filter((r) => r.msgType === TRANSMIT_RESULT && r.sender === hostId);
  await poll('the transmit result at the stand-in', async () => transmitResults().length > 0, 10_000);
  for (const [index, student] of students.entries())
    await poll(`student ${index + 1} in focus mode`, async () => (await lockOf(student.page)).focusMode, 30_000);
  // The stop press waits out the button's debounce from the first press (the start has mostly taken longer).
  const debounceLeft = PRESS_DEBOUNCE_MS + 200 - (Date.now() - pressedAt);
  if (debounceLeft > 0) await new Promise((resolve) => setTimeout(resolve, debounceLeft));
  await teacher.page.clickSelector(button);
  await waitShowing(teacher.page, 'the share stopped', `document.querySelector('${button}')?.dataset.sharing === 'false'`, 30_000);
  // The teacher's socket carries its reports in order: once its stop request is in, a second start's result from
  // the two quick presses would be too.
  await poll('the stop request at the stand-in', async () =>
    standin.control.screenShareReports().some((r) => r.msgType === STOP_REQUEST && r.sender === hostId), 30_000);
  assert.equal(transmitResults().length, 1, JSON.stringify(transmitResults()));
  assert.equal(transmitResults()[0].body.success?.state, 'ACTIVE', JSON.stringify(transmitResults()[0].body));

  // The room-code dialog: its QR code, read back from a screenshot, is the room code.
  await teacher.page.clickSelector('[data-testid="landing-room-code"]');
  await waitShowing(teacher.page, 'the QR code', `!!document.querySelector('[data-testid="room-code-qr"] svg path')`, 10_000);
  const folder = join(work, 'artefacts');
  mkdirSync(folder, { recursive: true });
  const shot = join(folder, 'modes-room-code.png');
  writeFileSync(shot, await teacher.page.screenshot());
  const read = execFileSync('zbarimg', ['--quiet', '--raw', shot], { encoding: 'utf8' }).trim();
  assert.equal(read, roomCode);
  assert.equal(await teacher.page.evaluate(`document.querySelector('[data-testid="room-code-value"]').textContent`), roomCode);
  const corner = await teacher.page.evaluate(`(() => {
    const r = document.querySelector('[data-testid="room-code-dialog"]').getBoundingClientRect();
    return { x: Math.max(2, r.left - 20), y: Math.max(2, r.top - 20) };
  })()`);
  await teacher.page.clickAt(corner);
  await waitShowing(teacher.page, 'the room-code dialog closed by a tap outside', `!${present('room-code-dialog')}`, 10_000);

  // The participants dialog.
  await teacher.page.clickSelector('[data-testid="landing-participants"]');
  await waitShowing(teacher.page, 'the participants', `document.querySelector('[data-testid="participants-total"]')?.textContent === '총 3명'`, 10_000);
  const rows = await teacher.page.evaluate(`Object.fromEntries([...document.querySelectorAll('[data-testid="participants-dialog"] li[data-client-id]')].map((li) => [li.dataset.clientId, li.textContent]))`);
  assert.match(rows[hostId] ?? '', /선생님/, js(rows));
  for (const id of [a, b]) assert.match(rows[id] ?? '', /\d+반 \d+번|\d+번/, js(rows));
  await keep(teacher.page, 'modes-participants');
  await teacher.page.clickSelector('[data-testid="participants-dialog"] > button');
  await waitShowing(teacher.page, 'the participants dialog closed', `!${present('participants-dialog')}`, 10_000);
});
