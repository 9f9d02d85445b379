// Hand raising in a running class of a teacher and two students, through the screens: the second student presses
// raise; the teacher gets the notice with that student's name and the student's tile a blinking hand; the teacher
// presses the hand, and the student's button offers to raise again with the notice that the teacher lowered it. The
// students' devices report to the teacher meanwhile: no battery on this machine, so level -1 on a PC, and the reports
// also come over each student's direct status lane. Presses go by CDP. Needs TOVANTA_EXE, TOVANTA_E2E_WORK and a
// session bus. Registered as steps of a shared class of two whose pages allow host candidates; the hand is down
// again when they end.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { keep, ko, present, visibleText, waitShowing } from './classWalk.mjs';

const toastShown = (text) =>
  `[...document.querySelectorAll('[data-testid="toast-stack"] [role="status"]')].some((el) => el.textContent.includes(${JSON.stringify(text)}))`;
const handButton = (raised) =>
  `document.querySelector('[data-testid="landing-hand"]')?.textContent === ${JSON.stringify(ko[raised ? 'handRaise.button.lower' : 'handRaise.button.raise'])}`;

/** The hand-raise steps in the class of two that `cast.walked` holds. */
export const handRaiseSteps = (cast) =>
describe('a raised hand reaches the teacher, who lowers it', () => {
  test('raise, the teacher sees it and lowers it', { timeout: 120_000 }, async () => {
    const { teacher, students } = cast.walked;
    const [, b] = students;
    const tileHand = `tile-hand-${b.studentId}`;
    await waitShowing(b.page, 'the raise button', handButton(false));
    assert.equal(await teacher.page.evaluate(present(tileHand)), false);

    await b.page.clickUncovered('[data-testid="landing-hand"]');
    await b.page.waitFor('the lower button', handButton(true), 10_000);
    const name = ko['handRaise.toast.raised'].replace('{name}', '이학생2');
    await teacher.page.waitFor('the raised-hand notice', toastShown(name), 5_000);
    await teacher.page.waitFor('the hand on the tile', present(tileHand), 5_000);
    assert.equal(await teacher.page.evaluate(`document.querySelector('[data-testid="${tileHand}"]').dataset.blink`), 'true');
    assert.equal(await teacher.page.evaluate(present(`tile-hand-${students[0].studentId}`)), false);
    await keep(teacher.page, 'hand-raise-teacher');

    // The notices sit over the top of the tiles until they go.
    await teacher.page.clickUncovered(`[data-testid="${tileHand}"]`, 30_000);
    await teacher.page.waitFor('the hand gone from the tile', `!${present(tileHand)}`, 10_000);
    await b.page.waitFor('the raise button again', handButton(false), 10_000);
    await waitShowing(b.page, 'the lowered-by-teacher notice', visibleText(ko['handRaise.toast.loweredByTeacher']), 10_000);
    await keep(b.page, 'hand-raise-lowered');
  });

  test("the teacher holds each student's device status", { timeout: 60_000 }, async () => {
    const { teacher, students } = cast.walked;
    const ids = students.map((s) => s.studentId);
    const read = `(() => { const all = window.__tovantaE2E.studentStatus.statuses();
      return ${JSON.stringify(ids)}.map((id) => all[id] && { batteryLevel: all[id].batteryLevel, isPc: all[id].isPc }); })()`;
    await teacher.page.waitFor('both statuses', `${read}.every((s) => s && s.batteryLevel === -1 && s.isPc === true)`, 20_000);
    for (const student of students) assert.equal(await student.page.evaluate('window.__tovantaE2E.studentStatus.isReporting()'), true);
  });

  test("each student's reports reach the teacher over an open status lane", { timeout: 120_000 }, async () => {
    const { teacher, students } = cast.walked;
    const ids = students.map((s) => s.studentId);
    const lanes = `(() => { const lanes = window.__tovantaE2E.statusLane.state();
      return ${JSON.stringify(ids)}.map((id) => lanes[id] ?? null); })()`;
    await teacher.page.waitFor(
      'an open lane with reports from each student',
      `${lanes}.every((lane) => lane && lane.channel === 'open' && lane.reports > 0)`,
      90_000,
    );
    // A student holds one lane, to the teacher.
    for (const student of students) {
      const own = await student.page.evaluate('window.__tovantaE2E.statusLane.state()');
      assert.deepEqual(Object.values(own).map((lane) => lane.channel), ['open'], JSON.stringify(own));
    }
  });
});
