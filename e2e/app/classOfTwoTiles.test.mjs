// A class of a teacher and two students walked into once, the pages allowing host candidates for the status lanes: a
// raised hand the teacher lowers and the students' device status, then the student tiles' lock and focus mode, whose
// restart of the stand-in and focus mode stay with the class and so come last. Runs in a network namespace with a
// veth pair; needs TOVANTA_EXE, TOVANTA_E2E_WORK, a display and a session bus.
import assert from 'node:assert/strict';
import { after, before, describe } from 'node:test';
import { classCast, endCast, walkCast } from './classCast.mjs';
import { handRaiseSteps } from './handRaise.mjs';
import { studentTilesSteps } from './studentTiles.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');

describe('a class of two at their tiles', () => {
  const cast = classCast({ exe, work, names: { teacher: 'tiles-teacher', student: 'tiles-student' }, students: 2, loopback: true });
  before(() => walkCast(cast));
  after(() => endCast(cast));

  handRaiseSteps(cast);
  studentTilesSteps(cast);
});
