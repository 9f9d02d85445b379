// A class of a teacher and one student walked into once, the pages allowing host candidates for the data channel:
// before the room opens the teacher changes its download folder in the settings, and in class a student's hand-in
// lands below it; then files the teacher sends land whole at the student, whose instance is killed mid-file at the
// end and so comes last. Runs in a network namespace with a veth pair; needs TOVANTA_EXE, TOVANTA_E2E_WORK, a display
// and a session bus.
import assert from 'node:assert/strict';
import { after, before, describe } from 'node:test';
import { classCast, endCast, walkCast } from './classCast.mjs';
import { downloadFolderSteps } from './downloadFolder.mjs';
import { fileReceiveSteps } from './fileReceive.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');

describe('a class of one student receiving files', () => {
  const cast = classCast({ exe, work, names: { teacher: 'files-teacher', student: 'files-student' }, students: 1, loopback: true });
  before(() => walkCast(cast));
  after(() => endCast(cast));

  downloadFolderSteps(cast);
  fileReceiveSteps(cast);
});
