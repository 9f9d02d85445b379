// A class of a teacher and three students walked into once for one file from the teacher's transmitter to the whole
// class (a student killed halfway comes back). Its send is the longest of the class-of-three steps: other steps join
// the class in runners of their own so that none runs much longer than it. Runs in a network namespace of its own (see
// its CTest entry) under a virtual display; needs TOVANTA_EXE and TOVANTA_E2E_WORK.
import assert from 'node:assert/strict';
import { after, before, describe } from 'node:test';
import { classCast, endCast, walkCast } from './classCast.mjs';
import { fileSendSteps } from './fileSend.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');

describe('a class of three sent one file', () => {
  const cast = classCast({ exe, work, names: { teacher: 'send-teacher', student: 'send-student' }, loopback: true });
  before(() => walkCast(cast));
  after(() => endCast(cast));

  fileSendSteps(cast);
});
