// The teacher's monitoring grid in a running class: a teacher and three students walk into the class through the
// screens on the classroom stand-in in this process; each student runs on a virtual display of its own covered by the
// screen painter with a still picture in that student's colour. The teacher's grid shows three tiles, each drawing its
// student's picture (the tile's image drawn into a canvas in the page has that colour) and labelled with the number
// and the name. A double click on the second tile opens that student in full view, whose video shows the student's
// colour; its close returns to the grid, where every tile is live again with a picture committed after the return.
// Screenshots of the grid and the full view are kept and checked non-blank. The pages are only read. Registered as a
// step of a shared class whose students are on coloured displays (`colouredClassCast`).
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { poll } from './driver.mjs';
import { keep } from './classWalk.mjs';
import { showsStudent as shows } from './colouredDisplays.mjs';
import { committedStamps, doublePressTile, fullViewOf, tileOf } from './gridReading.mjs';

const js = (value) => JSON.stringify(value);

/** The grid's step in the class of three on coloured displays that `cast.walked` holds. */
export const monitoringGridSteps = (cast) =>
  test('the teacher sees every student as a live tile of the monitoring grid', { timeout: 600_000 }, async () => {
  const { teacher, students } = cast.walked;
  const ids = students.map((s) => s.studentId);

  // Three tiles, each drawing its own student's colour and labelled with a number and the student's name.
  let seen = [];
  const tiles = await poll("three tiles, each in its student's colour", async () => {
    seen = await Promise.all(ids.map((id) => tileOf(teacher.page, id)));
    return seen.every((tile, index) => tile.samples && shows(tile.samples, index)) ? seen : false;
  }, 90_000).catch(async (error) => {
    await keep(teacher.page, 'grid-teacher-tiles-missing').catch(() => undefined);
    throw new Error(`${error.message}: ${js(seen)}`);
  });
  const names = await teacher.page.evaluate(`(() => {
    const clients = window.__tovantaE2E.screenShareManager().getActiveStreams();
    return Object.fromEntries(clients.map((s) => [s.clientId, s.clientProfile?.userName ?? null]));
  })()`);
  for (const [index, tile] of tiles.entries()) {
    assert.match(tile.name, /\d+번|\?번/, `student ${index + 1}'s tile names a number: ${tile.name}`);
    const userName = names[ids[index]];
    if (userName) assert.ok(tile.name.includes(userName), `student ${index + 1}'s tile names ${userName}: ${tile.name}`);
  }
  const cells = await teacher.page.evaluate(
    `[...document.querySelectorAll('[data-testid^="grid-cell-"]')].map((c) => c.dataset.kind)`,
  );
  assert.equal(cells.filter((kind) => kind === 'stream').length, 3, `cells ${js(cells)}`);
  await keep(teacher.page, 'grid-teacher-monitoring');

  // A double click on the second tile opens that student through the stream-select handler.
  await doublePressTile(teacher.page, ids[1]);
  const opened = await poll('the second student opened', () =>
    teacher.page.evaluate(`window.__tovantaE2E.monitoringGrid.lastOpen()`), 10_000);
  assert.equal(opened.clientId, ids[1]);

  // The focus view plays that student's video in its colour.
  await poll("the second student's video in full view", async () => {
    const samples = await fullViewOf(teacher.page, ids[1]);
    return samples && shows(samples, 1);
  }, 60_000).catch(async (error) => {
    const state = await teacher.page.evaluate(`(() => {
      const sources = window.__tovantaE2E.orvelWebRTC.service().studentStreamSources();
      const video = document.querySelector('[data-testid="landing-focus-view"] video');
      return { focused: window.__tovantaE2E.landing.focusedStudent(), video: !!video, width: video?.videoWidth ?? null,
        stream: !!sources.remoteStreamFor(${js(ids[1])}), target: sources.canonicalRealtimeTarget(${js(ids[1])}) };
    })()`);
    throw new Error(`${error.message}: ${js(state)}`);
  });
  await keep(teacher.page, 'grid-teacher-full-view');

  // Back to the grid: every tile live again, each with a picture committed after the return.
  const committed = () => committedStamps(teacher.page, ids);
  const before = await committed();
  await teacher.page.clickSelector('[data-testid="landing-focus-close"]');
  const returnedAt = Date.now();
  await poll('all three tiles live again after the return', async () => {
    const [tiles, stamps] = await Promise.all([Promise.all(ids.map((id) => tileOf(teacher.page, id))), committed()]);
    return tiles.every((tile, index) => tile.samples && shows(tile.samples, index) && tile.state === 'live' && stamps[index] > before[index]);
  }, 30_000);
  console.log(`all three tiles live ${Date.now() - returnedAt} ms after the return`);
  await keep(teacher.page, 'grid-teacher-back');
  });
