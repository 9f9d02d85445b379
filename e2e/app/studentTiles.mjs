// The host's student tiles in a running class with two students: the teacher presses and holds one student's tile
// and locks that screen from its menu; that student's blocker locks and the tile shows the lock with the applied
// status, while the other student stays free; focus mode for the same student draws the tile's focus border. The
// stand-in then restarts mid-class: the student, reconnected, is locked again from the state the stand-in kept, and
// the teacher's menu releases it. Needs TOVANTA_EXE, TOVANTA_E2E_WORK, a display and a session bus. Registered as the
// last step of a shared class of two: the stand-in's restart and the focus mode it leaves stay with the class.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { keep, ko, present, uncovered, waitShowing } from './classWalk.mjs';
import { poll } from './driver.mjs';
import { chooseFromTileMenu, lockOf } from './tileMenu.mjs';

const tileOf = (page, id) =>
  page.evaluate(`(() => {
    const tile = document.querySelector('[data-testid="landing-student-${id}"]');
    if (!tile) return null;
    const lock = document.querySelector('[data-testid="tile-lock-${id}"]');
    return { ...tile.dataset, lockApplied: lock ? lock.dataset.applied : null };
  })()`);

/** The student tiles' step in the class of two that `cast.walked` holds. */
export const studentTilesSteps = (cast) =>
  test('a tile\'s menu locks one student and switches its focus mode; the lock outlives a restart of the service', { timeout: 600_000 }, async () => {
  const { teacher, students, standin } = cast.walked;
  const [locked, free] = students;
  const id = locked.studentId;
  for (const student of students) {
    await waitShowing(teacher.page, `${student.studentId}'s tile`, present(`landing-student-${student.studentId}`));
  }
  await uncovered(teacher.page);
  // The class may start in the room's default focus mode: what the other student has is the baseline.
  const baseline = await lockOf(free.page);
  assert.equal(baseline.lockScreen, false);

  // The lock from the held tile's menu.
  const lockLabel = await chooseFromTileMenu(teacher.page, id, 'lockScreen');
  assert.equal(lockLabel.replace(/^✓ /, ''), ko['monitoring.quickControl.lockScreen']);
  await poll('the student locked', async () => {
    const lock = await lockOf(locked.page);
    return lock.native && lock.blocked && lock.lockScreen;
  }, 60_000);
  await waitShowing(teacher.page, 'the lock applied on the tile', `document.querySelector('[data-testid="tile-lock-${id}"]')?.dataset.applied === 'applied'`);
  await keep(teacher.page, 'tiles-teacher-locked');
  assert.deepEqual(await lockOf(free.page), baseline, 'the other student is not locked');
  assert.equal((await tileOf(teacher.page, free.studentId)).locked, 'false');

  // Focus mode for the same student switched from its menu, the tile's border following it; when the class began in
  // focus mode the first press switches it off, and the second on again. The other tile keeps its own.
  const freeBorder = (await tileOf(teacher.page, free.studentId)).focusBorder;
  assert.equal(freeBorder, baseline.focusMode ? 'true' : 'false', "the other tile's border shows its focus mode");
  for (const on of baseline.focusMode ? [false, true] : [true]) {
    const focusLabel = await chooseFromTileMenu(teacher.page, id, 'focusMode');
    assert.equal(focusLabel.replace(/^✓ /, ''), ko['monitoring.quickControl.focusMode']);
    await waitShowing(teacher.page, `the focus border ${on ? 'drawn' : 'gone'}`, `document.querySelector('[data-testid="landing-student-${id}"]')?.dataset.focusBorder === '${on}'`);
    await poll(`focus mode ${on ? 'on' : 'off'} at the student`, async () => (await lockOf(locked.page)).focusMode === on, 60_000);
    assert.equal((await lockOf(locked.page)).lockScreen, true, 'the lock stays while focus mode changes');
  }
  assert.equal((await tileOf(teacher.page, free.studentId)).focusBorder, freeBorder);
  assert.equal((await lockOf(free.page)).focusMode, baseline.focusMode);
  await keep(teacher.page, 'tiles-teacher-focus');

  // The service restarts without its rooms; its database keeps the room's locks.
  const syncsBefore = standin.stats.messages('TOUCH_CONTROL_STATE');
  standin.control.restartForgettingRooms();
  await poll('the student back in the room', () => standin.control.connectedClients().includes(id), 90_000);
  await poll('the student asked for its state again', () => standin.stats.messages('TOUCH_CONTROL_STATE') > syncsBefore, 60_000);
  try {
    await poll('the student locked again', async () => {
      const lock = await lockOf(locked.page);
      return lock.native && lock.blocked && lock.lockScreen;
    }, 60_000);
  } catch (error) {
    const screen = await locked.page.evaluate(`[...document.querySelectorAll('[data-testid^="screen-"]')].map((el) => el.dataset.testid + ':' + (el.dataset.role ?? '')).join(',')`);
    throw new Error(`${error.message}; the student shows ${screen}, its locks ${JSON.stringify(await lockOf(locked.page))}; the service's rooms ${JSON.stringify(standin.control.connectedClients())}`);
  }
  assert.equal((await lockOf(free.page)).lockScreen, false, 'the other student stays free after the restart');
  await waitShowing(teacher.page, 'the lock on the tile after the restart', present(`tile-lock-${id}`), 60_000);

  // The teacher's menu releases the lock; the item showed it as on.
  const releaseLabel = await chooseFromTileMenu(teacher.page, id, 'lockScreen');
  assert.match(releaseLabel, /^✓ /, 'the lock item is marked while the lock is on');
  await poll('the student released', async () => {
    const lock = await lockOf(locked.page);
    return !lock.lockScreen;
  }, 60_000);
  await waitShowing(teacher.page, 'the lock gone from the tile', `!${present(`tile-lock-${id}`)}`);
  await keep(teacher.page, 'tiles-teacher-released');
});
