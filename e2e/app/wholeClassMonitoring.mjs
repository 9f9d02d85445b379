// A whole class watched by its teacher, every step by CDP input through the screens, against the classroom stand-in in
// this process: a teacher and three students, each with a HOME of its own and each student on a virtual display of its
// own covered by the screen painter with a still picture in that student's colour.
// 1. Soon after the class starts the teacher's grid shows three tiles in their students' colours.
// 2. A double press on student 2 shows its video in full view; back, the three tiles are live again.
// 3. Student 3 raises a hand; the teacher sees the notice and the mark on the tile and lowers it.
// 4. Student 1, its screen locked from its tile's menu, is presented from the same menu: students 2 and 3 see its
//    screen on their teacher-share receivers while its lock is released; ended, their receivers stop, the service's
//    presentation state is inactive, the lock is back and its thumbnails come again within 3 s.
// 5. Student 2's process is killed by its pid: the tiles of students 1 and 3 keep fresh pictures (no gap above 3 s)
//    while student 2's tile turns disconnected; started again with the same HOME (its sign-in kept) it is back in the
//    running class by itself, nothing typed, its tile shows its colour again and its full view shows its new video.
// Screenshots of every step are kept and checked non-blank. Registered as a step of a shared class whose students are
// on coloured displays (`colouredClassCast`) and keep their sign-in; the restarted student takes its place in the
// class again, so steps may follow it.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';
import { poll } from './driver.mjs';
import { putBack, restartStudent } from './classCast.mjs';
import { keep, ko, present, visibleText, waitShowing } from './classWalk.mjs';
import { allowHostCandidates } from './classRoomHooks.mjs';
import { SAMPLE_PICTURE, showsStudent as shows } from './colouredDisplays.mjs';
import { committedStamps, doublePressTile, fullViewOf, tileOf } from './gridReading.mjs';
import { call } from './roomByHooks.mjs';
import { chooseFromTileMenu, lockOf } from './tileMenu.mjs';

const js = (value) => JSON.stringify(value);
const inClass = `document.querySelector('[data-testid="screen-Landing"]')?.dataset.role === 'participant'`;

// Every listed student's tile shows its own colour (`colours[i]` is the colour index of `ids[i]`).
async function tilesInColours(page, ids, colours, limitMs, what) {
  let seen = [];
  return poll(what, async () => {
    seen = await Promise.all(ids.map((id) => tileOf(page, id)));
    return seen.every((tile, i) => tile.samples && shows(tile.samples, colours[i])) ? seen : false;
  }, limitMs).catch(async (error) => {
    await keep(page, 'whole-class-tiles-missing').catch(() => undefined);
    throw new Error(`${error.message}: ${js(seen)}`);
  });
}

// Opens the student in full view by a double press, waits for its video in its colour, and closes the view.
async function fullViewAndBack(page, studentId, colour, keepAs) {
  await doublePressTile(page, studentId);
  await poll(`student ${colour + 1}'s video in full view`, async () => {
    const samples = await fullViewOf(page, studentId);
    return samples && shows(samples, colour);
  }, 60_000).catch(async (error) => {
    await keep(page, `${keepAs}-missing`).catch(() => undefined);
    const state = await page.evaluate(`(() => {
      const sources = window.__tovantaE2E.orvelWebRTC.service().studentStreamSources();
      const video = document.querySelector('[data-testid="landing-focus-view"] video');
      return { focused: window.__tovantaE2E.landing.focusedStudent(), video: !!video, width: video?.videoWidth ?? null,
        stream: !!sources.remoteStreamFor(${js(studentId)}), target: sources.canonicalRealtimeTarget(${js(studentId)}),
        opened: window.__tovantaE2E.monitoringGrid.lastOpen() };
    })()`);
    throw new Error(`${error.message}: ${js(state)}`);
  });
  await keep(page, keepAs);
  await page.clickSelector('[data-testid="landing-focus-close"]');
  await page.waitFor('the full view closed', `!${present('landing-focus-view')}`, 10_000);
}

// Samples the committed frames of `ids` for `spanMs` and answers, for each, the longest time it went without a new one.
async function longestGaps(page, ids, spanMs) {
  const startedAt = Date.now();
  const lastChange = ids.map(() => startedAt);
  const longest = ids.map(() => 0);
  let last = await committedStamps(page, ids);
  while (Date.now() - startedAt < spanMs) {
    await new Promise((resolve) => setTimeout(resolve, 250));
    const stamps = await committedStamps(page, ids);
    const now = Date.now();
    stamps.forEach((stamp, i) => {
      if (stamp !== last[i]) lastChange[i] = now;
      longest[i] = Math.max(longest[i], now - lastChange[i]);
    });
    last = stamps;
  }
  return longest;
}

/**
 * The whole class watched, as a step of the class of three on coloured displays that `cast.walked` holds; the students
 * keep their sign-in, which the restart needs. The first step after the class starts: it times the first tiles.
 */
export function wholeClassMonitoringSteps(cast) {
  cast.keepSignIn = true;
  test('a whole class watched: tiles, full view, a hand, a presented student, a student who dies and comes back', { timeout: 900_000 }, async () => {
  const { teacher, students, standin, roomCode } = cast.walked;
  // The pages' console beside each instance's log, for a failure's diagnosis.
  await teacher.page.recordConsole(join(teacher.instance.folder, 'console.log'));
  await students[1].page.recordConsole(join(students[1].instance.folder, 'console.log'));
  const ids = students.map((s) => s.studentId);

  // 1. Three tiles in their students' colours soon after the class started.
  await tilesInColours(teacher.page, ids, [0, 1, 2], 15_000, "three tiles in their students' colours");
  await keep(teacher.page, 'whole-class-1-grid');

  // 2. Student 2 in full view, and back to three live tiles.
  await fullViewAndBack(teacher.page, ids[1], 1, 'whole-class-2-full-view');
  await poll('three live tiles after the full view', async () => {
    const tiles = await Promise.all(ids.map((id) => tileOf(teacher.page, id)));
    return tiles.every((tile, i) => tile.samples && shows(tile.samples, i) && tile.state === 'live');
  }, 30_000);
  await keep(teacher.page, 'whole-class-2-back');

  // 3. Student 3 raises a hand; the teacher sees the notice and the mark, and lowers it.
  const hand = `tile-hand-${ids[2]}`;
  await students[2].page.clickUncovered('[data-testid="landing-hand"]');
  await waitShowing(teacher.page, 'the raised-hand notice', visibleText(ko['handRaise.toast.raised'].replace('{name}', '이학생3')), 15_000);
  await teacher.page.waitFor('the hand on the tile', present(hand), 10_000);
  await keep(teacher.page, 'whole-class-3-hand');
  await teacher.page.clickUncovered(`[data-testid="${hand}"]`, 30_000);
  await teacher.page.waitFor('the hand lowered', `!${present(hand)}`, 10_000);
  await students[2].page.waitFor('the raise button again',
    `document.querySelector('[data-testid="landing-hand"]')?.textContent === ${js(ko['handRaise.button.raise'])}`, 10_000);

  // 4. Student 1, its screen locked from its tile's menu, presented from the same menu: students 2 and 3 see its
  //    screen on their teacher-share receivers and its lock is released; ended, their receivers stop, the service's
  //    presentation state is inactive and the lock is back.
  const presenter = students[0];
  const viewers = [students[1], students[2]];
  await chooseFromTileMenu(teacher.page, ids[0], 'lockScreen');
  await poll('student 1 locked', async () => {
    const lock = await lockOf(presenter.page);
    return lock.blocked && lock.lockScreen;
  }, 30_000);
  await chooseFromTileMenu(teacher.page, ids[0], 'presentationStart');
  await poll('the presentation active at the service', () => standin.control.roomSnapshot(roomCode).presentation.active, 30_000);
  for (const [index, viewer] of viewers.entries()) {
    let samples = null;
    await poll(`student 1's screen presented at student ${index + 2}`, async () => {
      samples = await viewer.page.evaluate(`(() => {
        const video = document.querySelector('[data-testid="landing-teacher-share"] video');
        return video && video.videoWidth ? ${SAMPLE_PICTURE}(video, video.videoWidth, video.videoHeight) : null;
      })()`);
      return samples && shows(samples, 0);
    }, 60_000).catch(async (error) => {
      await keep(viewer.page, `whole-class-4-presentation-missing-${index + 2}`).catch(() => undefined);
      const presentation = standin.control.roomSnapshot(roomCode).presentation;
      throw new Error(`${error.message}: ${js({ samples, presentation })}`);
    });
    await keep(viewer.page, `whole-class-4-presented-at-student-${index + 2}`);
  }
  await poll("student 1's lock released while it presents", async () => !(await lockOf(presenter.page)).lockScreen, 30_000);
  await teacher.page.waitFor('the tile showing the presentation', present(`tile-presenting-${ids[0]}`), 30_000);
  assert.equal(standin.control.roomSnapshot(roomCode).presentation.studentId, ids[0]);
  await keep(teacher.page, 'whole-class-4-presenting');
  // Student 1's thumbnails come again within 3 s of its presentation's end, watched while the rest is checked.
  const [presentedStamp] = await committedStamps(teacher.page, [ids[0]]);
  await chooseFromTileMenu(teacher.page, ids[0], 'presentationEnd');
  const endedAt = Date.now();
  const thumbnailsBack = poll("student 1's pictures again after its presentation", async () =>
    (await committedStamps(teacher.page, [ids[0]]))[0] > presentedStamp, 30_000).then(() => Date.now() - endedAt);
  thumbnailsBack.catch(() => undefined); // awaited below
  for (const viewer of viewers) {
    await viewer.page.waitFor('the presentation gone from the student',
      `!document.querySelector('[data-testid="landing-teacher-share"] video')`, 30_000);
  }
  await poll('the presentation inactive at the service', () => standin.control.roomSnapshot(roomCode).presentation.active === false, 10_000);
  await poll("student 1's lock back", async () => {
    const lock = await lockOf(presenter.page);
    return lock.blocked && lock.lockScreen;
  }, 30_000);
  await chooseFromTileMenu(teacher.page, ids[0], 'lockScreen');
  const returnMs = await thumbnailsBack;
  console.log(`student 1's pictures came again ${returnMs} ms after its presentation ended`);
  assert.ok(returnMs <= 3_000, `student 1's pictures came again only ${returnMs} ms after its presentation ended`);

  // 5. Student 2 dies: the others' pictures keep coming while its tile turns disconnected.
  const victim = students[1];
  process.kill(victim.instance.child.pid, 'SIGKILL');
  await victim.instance.exit;
  const gaps = await longestGaps(teacher.page, [ids[0], ids[2]], 12_000);
  assert.ok(gaps.every((gap) => gap <= 3_000), `students 1 and 3 went ${gaps.join(' and ')} ms without a new picture after student 2 died`);
  const killedAt = Date.now();
  await poll("student 2's tile disconnected", async () => (await tileOf(teacher.page, ids[1])).kind === 'disconnected', 120_000)
    .catch(async (error) => {
      const state = await teacher.page.evaluate(`({
        cells: [...document.querySelectorAll('[data-testid^="grid-cell-"]')].map((c) => [c.dataset.testid, c.dataset.kind]),
        streams: window.__tovantaE2E.screenShareManager().getActiveStreams().map((s) => s.clientId),
      })`);
      await keep(teacher.page, 'whole-class-5-not-disconnected').catch(() => undefined);
      throw new Error(`${error.message}: ${js({ ...state, members: standin.control.roomSnapshot(roomCode).members })}`);
    });
  console.log(`student 2's tile disconnected ${Date.now() - killedAt} ms after the gap check`);
  await tilesInColours(teacher.page, [ids[0], ids[2]], [0, 2], 10_000, 'students 1 and 3 still in their colours');
  await keep(teacher.page, 'whole-class-5-student-gone');

  // Started again with the same HOME.
  const again = await restartStudent(cast, 1);
  const page = await again.page();
  await page.recordConsole(join(again.folder, 'console.log'));
  // Back in the class by itself: its kept sign-in is restored and the interrupted class recovered, nothing typed.
  await waitShowing(page, 'student 2 back in class by itself', inClass, 60_000).catch(async (error) => {
    await keep(page, 'whole-class-5-not-back').catch(() => undefined);
    throw error;
  });
  await call(page, allowHostCandidates);
  await keep(page, 'whole-class-5-student-back');
  const known = [ids[0], ids[2]];
  const back = await poll('student 2 in the room again', () =>
    standin.control.roomSnapshot(roomCode).members.find((id) => id.startsWith('student-') && !known.includes(id)), 60_000);
  await tilesInColours(teacher.page, [ids[0], back, ids[2]], [0, 1, 2], 60_000, "student 2's tile in its colour again");
  await keep(teacher.page, 'whole-class-5-grid-again');
  // Its full view shows the new stream, not the one that died with it.
  await fullViewAndBack(teacher.page, back, 1, 'whole-class-5-full-view-again');
  await putBack(cast, 1, { instance: again, page, studentId: back });
  });
}
