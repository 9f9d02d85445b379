// The page's screen-share manager in two real instances of the application, each with its own HOME, both served by
// the classroom stand-in in this process, walked into a running class through the screens: the in-class screens bind
// their managers themselves, and the pages are only read. The teacher presses the share button twice in quick
// succession and one share starts (the X11 capture); the stand-in records one transmit result with the started
// state, and the student's manager lists the teacher's stream. The teacher's next press stops it with one stop
// request of the user's origin, and the student's list empties. Runs in a network namespace under a virtual display;
// needs TOVANTA_EXE and TOVANTA_E2E_WORK. Registered as a step of a shared class of one student, before any other
// step shares: it counts every transmit result and stop request of the teacher at the stand-in.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { waitShowing } from './classWalk.mjs';
import { poll } from './driver.mjs';
import { answerSourcePicker } from './sharePicker.mjs';

const TRANSMIT_RESULT = 31;
const STOP_REQUEST = 32;
const SHARE_BUTTON = '[data-testid="landing-share"]';
const PRESS_DEBOUNCE_MS = 1_500;

const streamsOf = (page) =>
  page.evaluate(`window.__tovantaE2E.screenShareManager().getActiveStreams().map((s) => s.clientId)`);
const managerState = (page) => page.evaluate(`window.__tovantaE2E.screenShareManager().getState()`);
const sharingButton = (value) =>
  `document.querySelector('${SHARE_BUTTON}')?.dataset.sharing === '${value}' && !document.querySelector('${SHARE_BUTTON}').disabled`;

/** The screen-share manager's step in the class of one student that `cast.walked` holds. */
export const screenShareManagerSteps = (cast) =>
  test('two instances: two quick presses start one share, the student lists it, the next press stops it', { timeout: 300_000 }, async () => {
  const { teacher, student, standin, hostId } = cast.walked;
  await waitShowing(teacher.page, 'the share button', sharingButton('false'));
  // A student's own thumbnails start with the class: only the teacher's share is followed here.
  assert.ok(!(await streamsOf(student.page)).includes(hostId), 'no teacher share before the press');

  await teacher.page.clickUncovered(SHARE_BUTTON);
  await teacher.page.clickSelector(SHARE_BUTTON);
  const pressedAt = Date.now();
  await answerSourcePicker(teacher.page, SHARE_BUTTON);
  await waitShowing(teacher.page, 'the share running', sharingButton('true'), 60_000);
  const started = await managerState(teacher.page);
  assert.equal(started.isSharing, true);
  assert.equal(started.error, null);

  // The transmit result travels over the teacher's socket after the start resolved: wait for it to arrive.
  const transmitResults = () =>
    standin.control.screenShareReports().filter((r) => r.msgType === TRANSMIT_RESULT && r.sender === hostId);
  await poll('the transmit result at the stand-in', async () => transmitResults().length > 0, 10_000);
  const results = transmitResults();
  assert.equal(results.length, 1, JSON.stringify(results));
  const [result] = results;
  assert.equal(result.sender, hostId);
  assert.equal(result.body.success?.state, 'ACTIVE', JSON.stringify(result.body));
  assert.equal(typeof result.body.success?.sessionId, 'string');
  assert.equal(result.body.errorMessage ?? null, null);

  await poll('the teacher\'s stream at the student', async () => (await streamsOf(student.page)).includes(hostId), 20_000);
  assert.ok(!(await streamsOf(teacher.page)).includes(hostId), 'the teacher does not list its own share');

  await new Promise((resolve) => setTimeout(resolve, Math.max(0, PRESS_DEBOUNCE_MS + 200 - (Date.now() - pressedAt))));
  await teacher.page.clickUncovered(SHARE_BUTTON);
  const stopPressedAt = Date.now();
  await waitShowing(teacher.page, 'the share stopped', sharingButton('false'), 30_000);
  await poll('the teacher\'s stream gone at the student', async () => !(await streamsOf(student.page)).includes(hostId), 20_000);
  const stops = standin.control.screenShareReports().filter((r) => r.msgType === STOP_REQUEST && r.sender === hostId);
  assert.equal(stops.length, 1, JSON.stringify(stops));
  assert.equal(stops[0].sender, hostId);
  assert.equal(stops[0].body.stopOrigin, 'user');
  assert.equal(stops[0].body.clientId, hostId);
  const stopped = await managerState(teacher.page);
  assert.equal(stopped.isSharing, false);
  assert.equal(stopped.lastStopDisposition, 'terminal');
  // The button left as found: a press by the next step is not refused by the debounce of this one's stop.
  await new Promise((resolve) => setTimeout(resolve, Math.max(0, PRESS_DEBOUNCE_MS + 200 - (Date.now() - stopPressedAt))));
});
