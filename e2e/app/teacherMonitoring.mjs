// The teacher's monitoring service in a running class, against the classroom stand-in in this process: a teacher
// and a student walk into the class through the screens; thumbnails handed to the teacher page's monitoring service
// (the test hook stands in for the student's data lane) reach a listener registered through the hook in order,
// and an older picture does not; a thumbnail record of the student upserted twice through the page's projection
// stream adapter is listed once by the global screen-share manager and projected onto the service; the teacher
// leaves through the in-class leave button and its confirmation, and the room-exit clean-up leaves the service not
// monitoring with empty tables. Needs TOVANTA_EXE, TOVANTA_E2E_WORK, a display and a session bus. Registered as the
// last step of a shared class of one student: the teacher leaves the class.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { poll } from './driver.mjs';
import { keep, ko, visibleText, waitShowing } from './classWalk.mjs';

// A 1x1 JPEG is all the service needs: it never decodes the picture.
const PIXEL = '/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAgGBgcGBQgHBwcJCQgKDBQNDAsLDBkSEw8UHRofHh0aHBwgJC4nICIsIxwcKDcpLDAxNDQ0Hyc5PTgyPC4zNDL/wAALCAABAAEBAREA/8QAFAABAAAAAAAAAAAAAAAAAAAACf/EABQQAQAAAAAAAAAAAAAAAAAAAAD/2gAIAQEAAD8AKp//2Q==';

const hook = (page, body) => page.evaluate(`(() => { const svc = window.__tovantaE2E.monitoringService; ${body} })()`);

/** The monitoring service's step in the class of one student that `cast.walked` holds; the teacher leaves at its end. */
export const teacherMonitoringSteps = (cast) =>
  test('thumbnails reach a listener in order, a projected record is listed once, the leave empties the service', { timeout: 280_000 }, async () => {
  const { teacher, studentId } = cast.walked;
  await keep(teacher.page, 'monitoring-teacher-in-class');

  // A listener through the hook, then four pictures of which the third is older than the second. A listener stays
  // beside the grid's own callbacks, which the grid hands the service again whenever its stream list changes. The
  // pictures' times lie far ahead, so a real thumbnail the student sends meanwhile cannot displace them.
  const at = (offset) => 4_000_000_000_000 + offset;
  await poll('the grid monitoring the student', () => hook(teacher.page, 'return svc.isMonitoring();'), 60_000);
  await hook(
    teacher.page,
    `window.__seenThumbnails = [];
     svc.addThumbnailListener('e2e', (t) => window.__seenThumbnails.push([t.clientId, t.timestamp]));`,
  );
  const receipts = [];
  for (const timestamp of [1_000, 2_000, 1_500, 3_000].map(at)) {
    const thumbnail = { clientId: studentId, timestamp, imageBase64: PIXEL, receiptSource: 'e2e' };
    receipts.push(await hook(teacher.page, `return svc.handleDataChannelThumbnail(${JSON.stringify(thumbnail)});`));
  }
  assert.deepEqual(
    await teacher.page.evaluate(`window.__seenThumbnails.filter(([, t]) => t >= ${at(0)})`),
    [1_000, 2_000, 3_000].map((t) => [studentId, at(t)]),
  );
  assert.equal(receipts[2], null, 'the older picture was accepted');
  assert.equal(receipts[3].correlationId, `${studentId}:${at(3_000)}`);
  assert.equal(await hook(teacher.page, `return svc.getCommittedCurrentSurveillanceFrame(${JSON.stringify(studentId)}).sourceTimestamp;`), at(3_000));

  // The same thumbnail record twice through the page's projection adapter: the manager lists it once.
  const record = {
    clientId: studentId,
    authoritativeSource: 'dc-thumbnail',
    sessionId: 'recv-e2e-thumbnail',
    networkMode: 'webrtc_p2p',
    startedAt: Date.now(),
    clientProfile: { type: 'student', userName: 'monitoring-student' },
  };
  for (let i = 0; i < 2; i++) {
    await teacher.page.evaluate(
      `window.__tovantaE2E.projectionStreamAdapter.upsertActiveStream(${JSON.stringify(record)}, 'e2e-upsert')`,
    );
  }
  const listed = await teacher.page.evaluate(
    `window.__tovantaE2E.screenShareManager().getActiveStreams().filter((s) => s.clientId === ${JSON.stringify(studentId)}).map((s) => s.authoritativeSource)`,
  );
  assert.deepEqual(listed, ['dc-thumbnail']);
  assert.deepEqual(await hook(teacher.page, 'return svc.getMonitoringState().activeStreams.map((s) => s.clientId);'), [studentId]);

  // The teacher leaves through the screens; the room exit clears the service.
  await teacher.page.clickUncovered('[data-testid="landing-leave"]');
  await waitShowing(teacher.page, 'the leave question', visibleText(ko['monitoring.confirmLeaveClass']), 10_000);
  await keep(teacher.page, 'monitoring-teacher-leave-question');
  await teacher.page.click(ko['common.leave']);
  const emptied = `(() => {
    const svc = window.__tovantaE2E.monitoringService;
    const state = svc.getMonitoringState();
    return !svc.isMonitoring() && svc.knownClientIds().length === 0 && state.activeStreams.length === 0 &&
      state.pendingSurveillanceResumeMode === null && svc.getCommittedCurrentSurveillanceFrame(${JSON.stringify(studentId)}) === null;
  })()`;
  await poll('the monitoring service emptied by the room exit', () => teacher.page.evaluate(emptied), 30_000);
  await keep(teacher.page, 'monitoring-teacher-after-leave');
});
