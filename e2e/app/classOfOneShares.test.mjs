// A class of a teacher and one student walked into once, every instance with the loopback WebRTC switches, the
// display's root window painted first: the student's thumbnail lane first (it reads the thumbnail-only context the
// class starts with, which a teacher's share replaces), the screen-share manager's two quick presses and stop (it
// counts the teacher's share reports, so it shares first), the teacher's screen on the student's in-class screen, then
// the teacher page's visibility manager and monitoring service fed through the test hooks, whose teacher leaves the
// class and so comes last. Runs in a network namespace with a veth pair under a 1920x1080 display; needs
// TOVANTA_EXE, TOVANTA_E2E_WORK, a session bus and ImageMagick.
import assert from 'node:assert/strict';
import { after, before, describe } from 'node:test';
import { classCast, endCast, walkCast } from './classCast.mjs';
import { LOOPBACK_WEBRTC_FLAGS } from './classRoomHooks.mjs';
import { landingShareSteps } from './landingShare.mjs';
import { laneServiceSteps } from './laneService.mjs';
import { screenShareManagerSteps } from './screenShareManager.mjs';
import { sessionVisibilitySteps } from './sessionVisibility.mjs';
import { teacherMonitoringSteps } from './teacherMonitoring.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');

describe('a class of one student sharing screens', () => {
  const cast = classCast({
    exe,
    work,
    names: { teacher: 'one-teacher', student: 'one-student' },
    students: 1,
    env: { QTWEBENGINE_CHROMIUM_FLAGS: LOOPBACK_WEBRTC_FLAGS },
  });
  before(() => walkCast(cast));
  after(() => endCast(cast));

  laneServiceSteps(cast);
  screenShareManagerSteps(cast);
  landingShareSteps(cast);
  sessionVisibilitySteps(cast);
  teacherMonitoringSteps(cast);
});
