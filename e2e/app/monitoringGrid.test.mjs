// The teacher's monitoring grid in a running class: a teacher and three students walk into the class through the
// screens on the classroom stand-in in this process; each student runs on a virtual display of its own covered by the
// screen painter with a still picture in that student's colour. The teacher's grid shows three tiles, each drawing its
// student's picture (the tile's image drawn into a canvas in the page has that colour) and labelled with the number
// and the name. A double click on the second tile hands that student to the screen's stream-select handler (the
// grid's own record of its last open is read). Screenshots of the grid are kept and checked non-blank. The pages are
// only read. Runs in a network namespace with a veth pair; needs TOVANTA_EXE, TOVANTA_E2E_WORK,
// TOVANTA_SCREEN_PAINTER, a display and a session bus.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { after, test } from 'node:test';
import { poll } from './driver.mjs';
import { keep, walkIntoClass } from './classWalk.mjs';
import { LOOPBACK_WEBRTC_FLAGS } from './classRoomHooks.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
const painterExe = process.env.TOVANTA_SCREEN_PAINTER;
assert.ok(exe && work && painterExe, 'TOVANTA_EXE, TOVANTA_E2E_WORK and TOVANTA_SCREEN_PAINTER must be set');

const COLOURS = [
  [0xc0, 0x30, 0x20],
  [0x20, 0x90, 0xd0],
  [0x30, 0xb0, 0x40],
];
const js = (value) => JSON.stringify(value);
const hex = (rgb) => (rgb[0] << 16) | (rgb[1] << 8) | rgb[2];
const close = (a, b, tolerance = 28) => a.every((c, i) => Math.abs(c - b[i]) <= tolerance);
// The student's own colour shows and no classmate's does.
const shows = (samples, index) =>
  samples.some((rgb) => close(rgb, COLOURS[index])) &&
  !samples.some((rgb) => COLOURS.some((other, i) => i !== index && close(rgb, other)));

const children = [];
const instances = [];
after(async () => {
  for (const instance of instances) await instance.stop();
  for (const child of children.reverse()) await child.quit();
});

// A virtual display of its own: Xvfb picks a free number and writes it to the pipe.
async function startDisplay() {
  const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x720x24', '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const number = await new Promise((resolve, reject) => {
    let text = '';
    child.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(text.trim());
    });
    child.once('exit', (code) => reject(new Error(`Xvfb exited with ${code}`)));
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const display = { name: `:${number}`, quit: async () => { child.kill('SIGTERM'); await exited; } };
  children.push(display);
  return display.name;
}

// The screen painter covering `display` with one still colour.
function startPainter(display, rgb) {
  const child = spawn(painterExe, [], { stdio: ['pipe', 'pipe', 'inherit'], env: { ...process.env, DISPLAY: display } });
  createInterface({ input: child.stdout }).on('line', () => undefined);
  child.stdin.write(`${js({ type: 'paint', cover: true, picture: hex(rgb) })}\n`);
  const exited = new Promise((resolve) => child.once('exit', resolve));
  children.push({
    async quit() {
      child.stdin.end(`${js({ type: 'quit' })}\n`);
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(timer);
    },
  });
}

// In the teacher's page: the student's tile image as drawn, sampled at its corners and edge middles, and its name tag.
const tileOf = (page, studentId) =>
  page.evaluate(`(async () => {
    const image = document.querySelector('[data-testid="grid-tile-image-${studentId}"]');
    const name = document.querySelector('[data-testid="tile-name-${studentId}"]')?.textContent ?? null;
    if (!image || !image.complete || !image.naturalWidth) return { name, samples: null };
    await image.decode().catch(() => undefined);
    const canvas = document.createElement('canvas');
    canvas.width = image.naturalWidth;
    canvas.height = image.naturalHeight;
    const context = canvas.getContext('2d');
    context.drawImage(image, 0, 0);
    const at = (x, y) => Array.from(context.getImageData(x, y, 1, 1).data.slice(0, 3));
    const w = canvas.width - 1;
    const h = canvas.height - 1;
    const samples = [at(8, 8), at(w - 8, 8), at(8, h - 8), at(w - 8, h - 8), at(w >> 1, 8), at(w >> 1, h - 8), at(8, h >> 1), at(w - 8, h >> 1)];
    const state = document.querySelector('[data-testid="grid-tile-picture-${studentId}"]')?.dataset.renderState ?? null;
    return { name, samples, state };
  })()`);

// The centre of a grid cell in CSS pixels.
const centreOf = (page, studentId) =>
  page.evaluate(`(() => {
    const r = document.querySelector('[data-testid="grid-cell-${studentId}"]').getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
  })()`);

test('the teacher sees every student as a live tile of the monitoring grid', { timeout: 600_000 }, async () => {
  const displays = [await startDisplay(), await startDisplay(), await startDisplay()];
  const env = { QTWEBENGINE_CHROMIUM_FLAGS: LOOPBACK_WEBRTC_FLAGS };
  const { teacher, students } = await walkIntoClass({
    exe,
    work,
    instances,
    names: { teacher: 'grid-teacher', student: 'grid-student' },
    students: 3,
    env: { teacher: env, students: displays.map((DISPLAY) => ({ ...env, DISPLAY })) },
  });
  const ids = students.map((s) => s.studentId);
  displays.forEach((display, index) => startPainter(display, COLOURS[index]));

  // Three tiles, each drawing its own student's colour and labelled with a number and the student's name.
  const tiles = await poll("three tiles, each in its student's colour", async () => {
    const seen = await Promise.all(ids.map((id) => tileOf(teacher.page, id)));
    return seen.every((tile, index) => tile.samples && shows(tile.samples, index)) ? seen : false;
  }, 90_000);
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
  const at = await centreOf(teacher.page, ids[1]);
  await teacher.page.clickAt(at);
  await teacher.page.clickAt(at);
  const opened = await poll('the second student opened', () =>
    teacher.page.evaluate(`window.__tovantaE2E.monitoringGrid.lastOpen()`), 10_000);
  assert.equal(opened.clientId, ids[1]);
  await keep(teacher.page, 'grid-teacher-after-open');

  // The tiles stay live.
  for (const [index, id] of ids.entries()) {
    const tile = await tileOf(teacher.page, id);
    assert.ok(tile.samples && shows(tile.samples, index), `student ${index + 1}'s tile keeps its colour`);
  }
});
