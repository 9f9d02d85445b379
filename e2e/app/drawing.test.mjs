// Drawing over the screen in a running class, under openbox on a 1920x1080 display. The teacher opens the drawing
// from the circle menu: the canvas covers the monitor and the tool bar stands at 20, 340. In cursor mode a click goes
// through the canvas to the class window; with the pen a drag draws; Escape gives the clicks back; the eraser takes
// the stroke away. After a new stroke, exit saves "drawing-data.json" with the room's id and the stroke, and opening
// the drawing again shows it. The settings window opens beside the tool bar: red makes the next stroke red, and the
// eraser's clear-all empties the canvas and closes the window. A picture put on the clipboard by xclip comes in
// centred and selected from the picture menu, Delete removes it, a too large one is refused with its text, one from a
// file comes in through the native dialog, and it is saved and comes back unselected. Presses in pages go by CDP;
// strokes, keys and pass-through clicks by xdotool. Needs TOVANTA_EXE, TOVANTA_E2E_WORK, a session bus, openbox,
// xdotool, xclip and ImageMagick.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { poll } from './driver.mjs';
import { keepNonBlank, pause, pressAndMove, run, windowPage, xdotool } from './desktopWindows.mjs';
import { ko, walkIntoClass } from './classWalk.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');


async function stroke(from, to, steps = 20) {
  await pressAndMove(from, to, { steps, pressPauseMs: 100, stepPauseMs: 30 });
  await xdotool('mouseup', 1);
  await pause(300);
}

const OWN_BOUNDS = `(async () => {
  const w = window.__ORVEL__.window.getCurrentWindow();
  const p = await w.outerPosition();
  const s = await w.outerSize();
  return { x: p.x, y: p.y, width: s.width, height: s.height };
})()`;

// The alpha of the canvas page's stroke layer at x, y.
const inkAt = (x, y) => `document.querySelector('#strokes').getContext('2d').getImageData(${x}, ${y}, 1, 1).data[3]`;

function findFile(folder, name) {
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const path = join(folder, entry.name);
    if (entry.isFile() && entry.name === name) return path;
    if (entry.isDirectory()) {
      const found = findFile(path, name);
      if (found) return found;
    }
  }
  return null;
}

describe('drawing over the screen', () => {
  const instances = [];
  const pages = [];
  let walked;
  let main;
  let openbox;
  const folder = join(work, 'drawing');

  const pageOf = (path, except = []) => windowPage(walked.teacher.instance, pages, path, except);

  const seen = { canvas: [], control: [], settings: [], imageMenu: [] };
  async function openDrawing() {
    if (!(await main.evaluate('window.circleMenu.getState().isVisible'))) {
      await main.clickUncovered('[data-testid="landing-circle-menu"]');
    }
    // The circle menu keeps its window between uses; the canvas and the tool bar are made anew each time.
    const menu = await pageOf('circleMenu.html');
    await menu.waitFor('the menu open', 'document.querySelector(".circle-menu").classList.contains("open")', 5_000);
    await menu.clickSettled('판서 도구');
    await main.waitFor('the drawing open', 'window.drawingControl.isOpenSync()', 30_000);
    const canvas = await pageOf('drawingCanvas.html', seen.canvas);
    const control = await pageOf('drawingControl.html', seen.control);
    seen.canvas.push(canvas.id);
    seen.control.push(control.id);
    // Observes the tool settings the canvas is given, after its own listeners, so a step can wait for a tool switch.
    await canvas.evaluate(`(() => {
      const keep = (settings) => settings && (window.__drawingTestSettings = { ...window.__drawingTestSettings, ...settings });
      window.__ORVEL__.event.listen('drawing:updateSettings', (e) => keep(e.payload));
      window.__ORVEL__.event.listen('drawing:setDrawingMode', (e) => e.payload?.enabled && keep(e.payload.settings));
    })()`);
    return { canvas, control };
  }

  // Both instances share the one display, and the student's class window stands over the teacher's: put away, as its
  // person would, so that clicks through the canvas land on the teacher's window. The class starts in focus mode, whose
  // status strip at the bottom left stays on top by design, away from every stroke.
  async function minimise(instance) {
    const visible = async () => {
      const ids = (await xdotool('search', '--onlyvisible', '--pid', instance.child.pid).catch(() => '')).trim().split('\n').filter(Boolean);
      const named = await Promise.all(ids.map(async (id) => ({ id, name: (await xdotool('getwindowname', id).catch(() => '?')).trim() })));
      return named.filter((w) => w.name !== 'Input Block Status');
    };
    // Windows that map late (a notice, the overlay) are put away on the next round.
    await poll('the windows minimised', async () => {
      const shown = await visible();
      for (const { id } of shown) await xdotool('windowminimize', id).catch(() => undefined);
      if (shown.length === 0) return true;
      throw new Error(`still shown: ${shown.map((w) => JSON.stringify(w.name)).join(', ')}`);
    }, 30_000);
  }

  // Counts presses that reach the class window; the listener only observes.
  const PRESSES = `window.__drawingTestPresses ??= (document.addEventListener('mousedown', () => window.__drawingTestPresses.count++, true), { count: 0 }), window.__drawingTestPresses.count`;
  const presses = () => main.evaluate(PRESSES);

  before(async () => {
    openbox = spawn('openbox', [], { stdio: 'ignore' });
    walked = await walkIntoClass({ exe, work: folder, instances, names: { teacher: 'dt', student: 'ds' } });
    main = walked.teacher.page;
    await main.waitFor('the drawing global', "typeof window.drawingControl?.isOpenSync === 'function'");
    await minimise(walked.student.instance);
  });

  after(async () => {
    for (const page of pages) page.close();
    for (const instance of instances) await instance.stop();
    openbox?.kill();
  });

  test('draw, give clicks back, erase, save on exit and find the drawing again', { timeout: 240_000 }, async () => {
    const { canvas, control } = await openDrawing();
    assert.deepEqual(await canvas.evaluate(OWN_BOUNDS), { x: 0, y: 0, width: 1920, height: 1080 });
    assert.deepEqual(await control.evaluate(OWN_BOUNDS), { x: 20, y: 340, width: 62, height: 430 });
    await canvas.keepScreenshot('drawing-canvas-open');

    // Cursor mode: a click on the class window's centre goes through the canvas.
    const bounds = await main.evaluate(OWN_BOUNDS);
    const centre = { x: Math.round(bounds.x + bounds.width / 2), y: Math.round(bounds.y + bounds.height / 2) };
    const before = await presses();
    await xdotool('mousemove', centre.x, centre.y);
    await xdotool('click', 1);
    await poll('the click in the class window', async () => (await presses()) > before, 5_000);

    // The pen: a drag draws a visible stroke, and the class window hears nothing of it.
    await control.clickSelector('[data-tool="pen"]');
    await canvas.waitFor('the canvas taking the mouse', "document.querySelector('#root').style.cursor === 'crosshair'", 10_000);
    await pause(500);
    const quiet = await presses();
    await stroke({ x: 600, y: 200 }, { x: 1000, y: 200 });
    await canvas.waitFor('the stroke drawn', `${inkAt(800, 200)} > 0`, 10_000);
    assert.equal(await presses(), quiet);
    await canvas.keepScreenshot('drawing-pen-stroke');

    // Escape gives the clicks back to the desktop.
    await xdotool('key', 'Escape');
    await control.waitFor('the cursor highlighted', "document.querySelector('[data-tool=\"cursor\"]').classList.contains('active')", 10_000);
    await pause(500);
    const back = await presses();
    await xdotool('mousemove', centre.x, centre.y);
    await xdotool('click', 1);
    await poll('the click in the class window again', async () => (await presses()) > back, 5_000);

    // The eraser takes the stroke away.
    await control.clickSelector('[data-tool="eraser"]');
    await canvas.waitFor('the eraser taken', 'window.__drawingTestSettings?.isEraser === true', 10_000);
    await stroke({ x: 800, y: 190 }, { x: 800, y: 210 }, 4);
    await canvas.waitFor('the stroke erased', `${inkAt(800, 200)} === 0`, 10_000);

    // A new stroke, then exit saves it for this room.
    await control.clickSelector('[data-tool="pen"]');
    await canvas.waitFor(
      'the pen taken again',
      "window.__drawingTestSettings?.isEraser === false && document.querySelector('#root').style.cursor === 'crosshair'",
      10_000,
    );
    await stroke({ x: 700, y: 400 }, { x: 1100, y: 400 });
    await canvas.waitFor('the new stroke drawn', `${inkAt(900, 400)} > 0`, 10_000);
    await control.clickSelector('.exit');
    await main.waitFor('the drawing closed', '!window.drawingControl.isOpenSync()', 20_000);
    const file = await poll('drawing-data.json', async () => findFile(folder, 'drawing-data.json'), 10_000);
    const saved = JSON.parse(readFileSync(file, 'utf8'));
    const roomId = walked.standin.control.roomSnapshot(walked.roomCode).roomId;
    assert.equal(saved.roomId, String(roomId));
    assert.equal(saved.drawingData.paths.length, 1);
    assert.deepEqual(
      [saved.drawingData.paths[0].points[0], saved.drawingData.paths[0].points.at(-1)].map((p) => Math.round(p.y)),
      [400, 400],
    );

    // Opened again in the same class, the stroke comes back.
    const again = await openDrawing();
    await again.canvas.waitFor('the stroke restored', `${inkAt(900, 400)} > 0`, 10_000);
    await again.canvas.keepScreenshot('drawing-restored');
    await again.control.clickSelector('.exit');
    await main.waitFor('the drawing closed again', '!window.drawingControl.isOpenSync()', 20_000);
  });

  test('the settings window: a red pen, and the eraser clearing everything', { timeout: 180_000 }, async () => {
    const { canvas, control } = await openDrawing();
    // Observes the settings the canvas is given; the canvas's own listener, registered first, has them by then.
    await canvas.evaluate(
      `window.__ORVEL__.event.listen('drawing:updateSettings', (e) => (window.__drawingTestColour = e.payload?.color))`,
    );

    await control.clickSelector('[data-tool="pen"]');
    const pen = await pageOf('drawingSettings.html', seen.settings);
    seen.settings.push(pen.id);
    assert.deepEqual(await pen.evaluate(OWN_BOUNDS), { x: 92, y: 340, width: 210, height: 306 });
    await keepNonBlank(pen, 'drawing-settings-pen');
    await pen.clickSelector('.swatch[data-color="#FF0000"]');
    await canvas.waitFor('the canvas given red', "window.__drawingTestColour === '#FF0000'", 10_000);
    await stroke({ x: 700, y: 500 }, { x: 1100, y: 500 });
    await canvas.waitFor('the red stroke drawn', `${inkAt(900, 500)} > 0`, 10_000);
    const shot = await canvas.keepScreenshot('drawing-red-stroke');
    const [red, green, blue] = await pixelOf(shot, 900, 500);
    assert.ok(red > 200 && green < 80 && blue < 80, `the stroke is rgb(${red}, ${green}, ${blue}), not red`);

    await control.clickSelector('[data-tool="eraser"]');
    const eraser = await pageOf('drawingSettings.html', seen.settings);
    seen.settings.push(eraser.id);
    assert.deepEqual(await eraser.evaluate(OWN_BOUNDS), { x: 92, y: 340, width: 210, height: 260 });
    await eraser.clickSelector('.clear-all');
    await canvas.waitFor('the canvas cleared', `${inkAt(900, 500)} === 0 && ${inkAt(900, 400)} === 0`, 10_000);
    await poll('the settings window closed', async () =>
      (await walked.teacher.instance.targets()).every((t) => !t.url.includes('drawingSettings.html')),
    10_000);

    await control.clickSelector('.exit');
    await main.waitFor('the drawing closed', '!window.drawingControl.isOpenSync()', 20_000);
  });

  test('pictures from the clipboard and a file: centred and selected, deleted, a too large one refused, back after reopening', { timeout: 180_000 }, async () => {
    const small = join(folder, 'picture.png');
    const large = join(folder, 'large.png');
    await run('convert', ['-size', '200x100', 'xc:#3366ff', small]);
    await run('convert', ['-size', '2000x1400', 'xc:#3366ff', large]);
    // xclip stays behind as the clipboard's owner until someone else takes it or the display ends.
    const toClipboard = (path) =>
      new Promise((resolve, reject) => {
        const owner = spawn('xclip', ['-selection', 'clipboard', '-t', 'image/png', '-i', path], { stdio: 'ignore' });
        owner.once('error', reject);
        owner.once('exit', resolve);
      }).then(() =>
        poll('the picture on the clipboard', async () =>
          (await run('xclip', ['-o', '-selection', 'clipboard', '-t', 'TARGETS']).catch(() => '')).includes('image/png'),
        10_000),
      );
    const pictureAt = (x, y) => `document.querySelector('#images').getContext('2d').getImageData(${x}, ${y}, 1, 1).data[3]`;

    const { canvas, control } = await openDrawing();
    await control.clickSelector('[data-tool="image"]');
    const menu = await pageOf('imageSelectMenu.html', seen.imageMenu);
    seen.imageMenu.push(menu.id);
    assert.deepEqual(await menu.evaluate(OWN_BOUNDS), { x: 92, y: 580, width: 240, height: 150 });
    await keepNonBlank(menu, 'drawing-picture-menu');
    await toClipboard(small);
    await menu.clickSelector('[data-option="clipboard"]');
    await canvas
      .waitFor('the picture centred', `${pictureAt(960, 540)} > 0 && ${pictureAt(855, 540)} === 0`, 15_000)
      .catch(async (error) => {
        throw new Error(`${error.message}; the menu shows: ${await menu.evaluate('document.body.innerText').catch(() => '?')}`);
      });
    assert.ok((await canvas.evaluate(FRAME_PIXELS)) > 0, 'the new picture is not selected');
    await canvas.keepScreenshot('drawing-picture-placed');

    await xdotool('key', 'Delete');
    await canvas.waitFor('the picture deleted', `${pictureAt(960, 540)} === 0`, 10_000);

    await control.clickSelector('[data-tool="image"]');
    const again = await pageOf('imageSelectMenu.html', seen.imageMenu);
    seen.imageMenu.push(again.id);
    await toClipboard(large);
    await again.clickSelector('[data-option="clipboard"]');
    await again.waitFor('the too-large text', `document.querySelector('.error')?.textContent === ${JSON.stringify(ko['drawing.imageMenu.imageTooLarge'])} && !document.querySelector('.error').hidden`, 10_000);
    // From a file: the native dialog the canvas owns is answered from the keyboard.
    const teacherWindows = async () =>
      (await xdotool('search', '--onlyvisible', '--pid', walked.teacher.instance.child.pid).catch(() => ''))
        .trim()
        .split('\n')
        .filter(Boolean);
    const known = await teacherWindows();
    await again.clickSelector('[data-option="file"]');
    const dialog = await poll('the file dialog', async () => (await teacherWindows()).find((id) => !known.includes(id)), 15_000);
    await xdotool('windowactivate', '--sync', dialog);
    await xdotool('type', '--delay', 20, small);
    await xdotool('key', '--clearmodifiers', 'Return');
    await poll('the dialog answered', async () => {
      if (!(await teacherWindows()).includes(dialog)) return true;
      // A completion list may have taken the first Return.
      await xdotool('key', '--clearmodifiers', 'Return').catch(() => undefined);
      return false;
    }, 15_000);
    await canvas.waitFor('the picture placed from the file', `${pictureAt(960, 540)} > 0`, 10_000);
    assert.ok((await canvas.evaluate(FRAME_PIXELS)) > 0, 'the picture from the file is not selected');

    // Dragged as a person does: its body moves it, a corner resizes it with its ratio kept, the handle above it turns
    // it. The 200 x 100 picture lies at 860, 490.
    const drag = async (from, to) => {
      await pressAndMove(from, to);
      await xdotool('mouseup', 1);
    };
    await drag({ x: 960, y: 540 }, { x: 1010, y: 565 });
    await canvas.waitFor('the picture moved', `${pictureAt(880, 500)} === 0 && ${pictureAt(1100, 605)} > 0`, 10_000);
    await drag({ x: 1110, y: 615 }, { x: 1210, y: 715 });
    await canvas.waitFor('the picture resized', `${pictureAt(1200, 660)} > 0`, 10_000);
    // 300 x 150 about 1060, 590: the turn handle is 20 px above the top edge; pointing it right turns a quarter.
    await drag({ x: 1060, y: 495 }, { x: 1260, y: 590 });
    await canvas.waitFor('the picture turned', `${pictureAt(1060, 730)} > 0 && ${pictureAt(920, 590)} === 0`, 10_000);
    await canvas.keepScreenshot('drawing-picture-turned');

    await control.clickSelector('.exit');
    await main.waitFor('the drawing closed', '!window.drawingControl.isOpenSync()', 20_000);
    const saved = JSON.parse(readFileSync(findFile(folder, 'drawing-data.json'), 'utf8'));
    assert.equal(saved.images.length, 1);
    const { x, y, width, height, rotation } = saved.images[0];
    assert.deepEqual([x, y, width, height, rotation].map(Math.round), [910, 515, 300, 150, 90]);

    const reopened = await openDrawing();
    await reopened.canvas.waitFor('the picture back', `${pictureAt(1060, 730)} > 0`, 10_000);
    assert.equal(await reopened.canvas.evaluate(FRAME_PIXELS), 0);
    await reopened.control.clickSelector('.exit');
    await main.waitFor('the drawing closed again', '!window.drawingControl.isOpenSync()', 20_000);
  });
});

// The pixels of the selection frame's colour on the canvas page's picture layer.
const FRAME_PIXELS = `(() => {
  const layer = document.querySelector('#images');
  const data = layer.getContext('2d').getImageData(0, 0, layer.width, layer.height).data;
  let count = 0;
  for (let i = 0; i < data.length; i += 4) {
    if (data[i + 3] > 200 && data[i] < 40 && data[i + 1] > 170 && data[i + 2] > 160 && data[i + 2] < 220) count += 1;
  }
  return count;
})()`;

// The red, green and blue of one pixel of a PNG, through ImageMagick.
function pixelOf(png, x, y) {
  return new Promise((resolve, reject) => {
    const child = execFile('convert', ['png:-', '-format', `%[fx:int(255*p{${x},${y}}.r)],%[fx:int(255*p{${x},${y}}.g)],%[fx:int(255*p{${x},${y}}.b)]`, 'info:'], (error, stdout) => {
      if (error) reject(error);
      else resolve(stdout.trim().split(',').map(Number));
    });
    child.stdin.end(png);
  });
}
