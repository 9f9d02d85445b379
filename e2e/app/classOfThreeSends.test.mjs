// A class of a teacher and three students walked into once for the file moves through the screens: a collection of
// PDFs from every student, then the share panel's sends (a student killed during the second comes back last). Runs in
// a network namespace of its own (see its CTest entry) under a virtual display; needs TOVANTA_EXE and TOVANTA_E2E_WORK.
import assert from 'node:assert/strict';
import { after, before, describe } from 'node:test';
import { classCast, endCast, walkCast } from './classCast.mjs';
import { collectFilesSteps } from './collectFiles.mjs';
import { sharePanelSteps } from './sharePanel.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');

describe('a class of three moving files', () => {
  const cast = classCast({ exe, work, names: { teacher: 'files-teacher', student: 'files-student' }, loopback: true });
  before(() => walkCast(cast));
  after(() => endCast(cast));

  collectFilesSteps(cast);
  sharePanelSteps(cast);
});
