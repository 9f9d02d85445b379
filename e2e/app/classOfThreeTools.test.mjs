// A class of a teacher and three students walked into once, the teacher having imported a class pack and added
// favourite links before opening the room: the pack handed out, the links shared, the group dialog, a poll, a quiz
// (a student restored after a crash), then the class tools, whose kick takes a student out of the class and so come
// last (they start openbox and dunst for their own steps). Runs in a network namespace of its own under a virtual
// display; needs TOVANTA_EXE, TOVANTA_E2E_WORK, a session bus, ImageMagick, python3, openbox, dunst and xdotool.
import assert from 'node:assert/strict';
import { after, before, describe } from 'node:test';
import { classCast, endCast, walkCast } from './classCast.mjs';
import { classCollectionsSteps } from './classCollections.mjs';
import { pollSteps } from './classPoll.mjs';
import { quizSteps } from './classQuiz.mjs';
import { classToolsSteps } from './classTools.mjs';
import { groupSettingsSteps } from './groupSettings.mjs';
import { linkShareSteps } from './linkShare.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');

describe('a class of three with its tools', () => {
  const cast = classCast({ exe, work, names: { teacher: 'tools-teacher', student: 'tools-student' }, loopback: true });
  before(() => walkCast(cast));
  after(() => endCast(cast));

  classCollectionsSteps(cast);
  linkShareSteps(cast);
  groupSettingsSteps(cast);
  pollSteps(cast);
  quizSteps(cast);
  classToolsSteps(cast);
});
