// A class of a teacher and one student walked into once, without the loopback WebRTC switches: the student's
// candidates for the teacher's share name its school-network address, then the host's class reports, the student's
// leave and the class's end, which come last. Runs in a network namespace with a veth pair; needs TOVANTA_EXE,
// TOVANTA_E2E_WORK, a display and a session bus.
import assert from 'node:assert/strict';
import { after, before, describe } from 'node:test';
import { classCast, endCast, walkCast } from './classCast.mjs';
import { classCleanupSteps } from './classCleanup.mjs';
import { lanCandidatesSteps } from './lanCandidates.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');

describe('a class of one student on its school network', () => {
  const cast = classCast({ exe, work, names: { teacher: 'lan-teacher', student: 'lan-student' }, students: 1 });
  before(() => walkCast(cast));
  after(() => endCast(cast));

  lanCandidatesSteps(cast);
  classCleanupSteps(cast);
});
