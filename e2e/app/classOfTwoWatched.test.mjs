// A class of a teacher and two students, each student on a virtual display of its own, walked into once; the
// screen painter covers each display with a still picture in that student's colour as soon as the class runs. The
// thumbnails first (their first frames are timed from the class start), then one student in full view beside its
// classmate's held thumbnails, then the watching modes (full view by a double press, one share for two quick
// presses, the room-code and participants dialogs). Runs in a network namespace with a veth pair; needs TOVANTA_EXE,
// TOVANTA_E2E_WORK, TOVANTA_SCREEN_PAINTER, a display, a session bus and zbarimg.
import assert from 'node:assert/strict';
import { after, before, describe } from 'node:test';
import { classCast, endCast, walkCast } from './classCast.mjs';
import { LOOPBACK_WEBRTC_FLAGS } from './classRoomHooks.mjs';
import { classThumbnailsSteps } from './classThumbnails.mjs';
import { colouredDisplays } from './colouredDisplays.mjs';
import { focusViewSteps } from './focusView.mjs';
import { monitoringModesSteps } from './monitoringModes.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
const painterExe = process.env.TOVANTA_SCREEN_PAINTER;
assert.ok(exe && work && painterExe, 'TOVANTA_EXE, TOVANTA_E2E_WORK and TOVANTA_SCREEN_PAINTER must be set');

describe('a class of two on coloured displays', () => {
  const displays = colouredDisplays(painterExe);
  const screens = [];
  const cast = classCast({
    exe,
    work,
    names: { teacher: 'two-teacher', student: 'two-student' },
    students: 2,
    // The loopback switches for every instance; the thumbnails and full views need no host-candidate call.
    env: { QTWEBENGINE_CHROMIUM_FLAGS: LOOPBACK_WEBRTC_FLAGS },
    studentEnv: (index) => ({ DISPLAY: screens[index] }),
  });

  before(async () => {
    screens.push(...(await displays.start(2)));
    await walkCast(cast);
    cast.startedAt = Date.now();
    // The in-class screen fills each student's display: the painter covers it from now on.
    screens.forEach((display, index) => displays.paint(display, index));
  });

  after(async () => {
    await endCast(cast);
    await displays.quitAll();
  });

  classThumbnailsSteps(cast);
  focusViewSteps(cast);
  monitoringModesSteps(cast);
});
