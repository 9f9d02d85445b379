// The session visibility manager in the running teacher application, against the classroom stand-in in this
// process: a teacher and a student walk into the class through the screens; the console object on the page's global
// scope reports the manager enabled in the shell; a thumbnail record of the student projected through the page's
// projection stream adapter reaches the manager through the monitoring service, which then owns the student and
// holds it visible, and the manager's committed thumbnail plan names it. Needs TOVANTA_EXE, TOVANTA_E2E_WORK, a
// display and a session bus. Registered as a step of a shared class of one student.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { poll } from './driver.mjs';
import { keep } from './classWalk.mjs';

/** The visibility manager's step in the class of one student that `cast.walked` holds. */
export const sessionVisibilitySteps = (cast) =>
  test('the teacher page’s visibility manager follows the projected students', { timeout: 280_000 }, async () => {
  const { teacher, studentId } = cast.walked;
  await keep(teacher.page, 'visibility-teacher-in-class');

  const status = await teacher.page.evaluate('window.GlobalSessionVisibilityManager.getStatus()');
  assert.equal(status.isEnabled, true);
  assert.equal(status.platform, 'desktop');
  assert.match(await teacher.page.evaluate('window.GlobalSessionVisibilityManager.generateReport()'), /enabled: true/);

  const record = {
    clientId: studentId,
    authoritativeSource: 'dc-thumbnail',
    sessionId: 'recv-e2e-visibility',
    networkMode: 'webrtc_p2p',
    startedAt: Date.now(),
    clientProfile: { type: 'student', userName: 'visibility-student' },
  };
  await teacher.page.evaluate(
    `window.__tovantaE2E.projectionStreamAdapter.upsertActiveStream(${JSON.stringify(record)}, 'e2e-upsert')`,
  );
  const visibility = await poll(
    'the student owned by the visibility manager',
    async () => {
      const seen = await teacher.page.evaluate(
        `window.__tovantaE2E.sessionVisibilityManager.getSurveillanceVisibility(${JSON.stringify(studentId)})`,
      );
      return seen.ownershipState === 'owned' ? seen : null;
    },
    30_000,
  );
  assert.equal(visibility.authoritativeVisible, true);
  assert.equal(visibility.runtimeSessionKey, 'recv-e2e-visibility');
  const plan = await poll(
    'a committed thumbnail plan naming the student',
    async () => {
      const snapshot = await teacher.page.evaluate(
        'window.__tovantaE2E.sessionVisibilityManager.getCommittedExecutionPlanSnapshot()',
      );
      return snapshot?.authoritativeVisibleClientIds.includes(studentId) ? snapshot : null;
    },
    30_000,
  ).catch(async (error) => {
    const snapshot = await teacher.page.evaluate(
      'window.__tovantaE2E.sessionVisibilityManager.getCommittedExecutionPlanSnapshot()',
    );
    throw new Error(`${error.message}: ${JSON.stringify(snapshot)}`);
  });
  assert.equal(plan.state.mode, 'thumbnail');
  assert.ok((await teacher.page.evaluate('window.GlobalSessionVisibilityManager.getStatus()')).surveillanceSessionCount >= 1);
});
