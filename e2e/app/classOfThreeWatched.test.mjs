// A class of a teacher and three students, each student on a virtual display of its own covered by the screen painter
// with a still picture in that student's colour, walked into once: the whole class watched (its tiles timed from the
// class start, and a student who dies and comes back into the class), then the monitoring grid. Runs in a network
// namespace with a veth pair; needs TOVANTA_EXE, TOVANTA_E2E_WORK, TOVANTA_SCREEN_PAINTER, a display and a session bus.
import assert from 'node:assert/strict';
import { after, before, describe } from 'node:test';
import { classCast, endCast, walkCast } from './classCast.mjs';
import { colouredDisplays } from './colouredDisplays.mjs';
import { monitoringGridSteps } from './monitoringGrid.mjs';
import { wholeClassMonitoringSteps } from './wholeClassMonitoring.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
const painterExe = process.env.TOVANTA_SCREEN_PAINTER;
assert.ok(exe && work && painterExe, 'TOVANTA_EXE, TOVANTA_E2E_WORK and TOVANTA_SCREEN_PAINTER must be set');

describe('a class of three on coloured displays', () => {
  const displays = colouredDisplays(painterExe);
  const screens = [];
  const cast = classCast({
    exe,
    work,
    names: { teacher: 'wc-teacher', student: 'wc-student' },
    loopback: true,
    studentEnv: (index) => ({ DISPLAY: screens[index] }),
  });

  before(async () => {
    screens.push(...(await displays.start(3)));
    screens.forEach((display, index) => displays.paint(display, index));
    await walkCast(cast);
  });

  after(async () => {
    await endCast(cast);
    await displays.quitAll();
  });

  wholeClassMonitoringSteps(cast);
  monitoringGridSteps(cast);
});
