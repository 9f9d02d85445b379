// One running class shared by the steps of a runner: the runner makes the cast, the step modules register their
// tests against it (and, while registering, what the walk must give them: student environment, work done before the
// walk or before the room opens, work on the pages before the instances stop, clean-ups), and the runner's `before` walks a teacher and its students into the class once.
// Each step leaves the class as it found it; a step that restarts a student puts the new instance back in the cast.
import { join } from 'node:path';
import { LOOPBACK_WEBRTC_FLAGS, allowHostCandidates } from './classRoomHooks.mjs';
import { classSelection, present, waitShowing, walkIntoClass } from './classWalk.mjs';
import { AppInstance } from './driver.mjs';
import { call } from './roomByHooks.mjs';

/**
 * A cast to be walked into a class: `names` name the instances' folders and screenshots, `loopback` gives every
 * instance the loopback WebRTC switches and its pages host candidates (what the data-channel steps need), `env`
 * adds to every instance's environment, `studentEnv(index)` to the given student's only.
 */
export function classCast({ exe, work, names, students = 3, loopback = false, env = {}, studentEnv = () => ({}) }) {
  return {
    exe,
    work,
    names,
    count: students,
    loopback,
    instances: [],
    walked: undefined,
    keepSignIn: false,
    base: loopback ? { ...env, QTWEBENGINE_CHROMIUM_FLAGS: LOOPBACK_WEBRTC_FLAGS } : { ...env },
    studentEnvs: [studentEnv],
    beforeWalk: [],
    beforeRoom: [],
    beforeStop: [],
    cleanups: [],
    /** The environment student `index` was started with, for a restart with its HOME. */
    envOfStudent(index) {
      return Object.assign({ ...this.base }, ...this.studentEnvs.map((more) => more(index)));
    },
  };
}

// Walks the cast into a running class once every `beforeWalk` task has run; every `beforeRoom` task runs in turn once the teacher is signed in.
export async function walkCast(cast) {
  for (const task of cast.beforeWalk) await task();
  const students = Array.from({ length: cast.count }, (_, index) => cast.envOfStudent(index));
  cast.walked = await walkIntoClass({
    exe: cast.exe,
    work: cast.work,
    instances: cast.instances,
    names: cast.names,
    students: cast.count,
    env: { teacher: cast.base, students },
    keepSignIn: cast.keepSignIn,
    beforeRoom: cast.beforeRoom.length === 0 ? undefined : async (teacher) => {
      for (const task of cast.beforeRoom) {
        await task(teacher);
        await classSelection(teacher.page, 'teacher');
      }
    },
  });
  const { teacher, students: walkedStudents } = cast.walked;
  if (cast.loopback) await Promise.all([teacher, ...walkedStudents].map((side) => call(side.page, allowHostCandidates)));
  return cast.walked;
}

// Runs the steps' work on the pages, stops every instance the cast started (restarts included), then runs the steps'
// clean-ups.
export async function endCast(cast) {
  for (const task of cast.beforeStop) await task();
  for (const instance of [...cast.instances].reverse()) await instance.stop().catch(() => undefined);
  for (const cleanup of cast.cleanups) await cleanup();
}

/** Student `index` started again with its HOME and environment; the caller takes it back into the class. */
export async function restartStudent(cast, index) {
  const student = cast.walked.students[index];
  const again = await AppInstance.start(cast.exe, student.instance.folder, { TOVANTA_LOG: 'info', ...cast.envOfStudent(index) },
    { fresh: false, standin: true });
  cast.instances.push(again);
  return again;
}

/** Student `index` back in the cast as `instance` and `page` with the client id it has now. */
export async function putBack(cast, index, { instance, page, studentId }) {
  if (cast.loopback) await call(page, allowHostCandidates);
  const student = cast.walked.students[index];
  Object.assign(student, { instance, page, studentId });
  if (index === 0) Object.assign(cast.walked, { student, studentId });
}

// A folder under the runner's work folder for one step's own files.
export const stepFolder = (cast, name) => join(cast.work, name);

// The teacher's share panel closed by its own button, when it is open.
export async function closeSharePanel(page) {
  if (!(await page.evaluate(present('share-panel')))) return;
  await page.clickSelector('[data-testid="share-close"]');
  await waitShowing(page, 'the share panel closed', `!${present('share-panel')}`);
}

// Each student's in-class browser put away (its tabs stay) and every shared link's notice closed.
export async function putBrowsersAway(students) {
  const count = `document.querySelectorAll('[data-testid="shared-link-close"]').length`;
  for (const { page } of students) {
    // The browser first: its layer lies over the notices.
    if (await page.evaluate(present('browser-close'))) await page.clickSelector('[data-testid="browser-close"]');
    await waitShowing(page, 'the browser put away', `!${present('browser-layer')}`);
    for (let left = await page.evaluate(count); left > 0; left -= 1) {
      await page.clickSelector('[data-testid="shared-link-close"]');
      await waitShowing(page, 'a link notice closed', `${count} < ${left}`);
    }
  }
}
