// The drawing canvas and its tool bar, bundled from the web workspace into Debian's headless Chromium with a
// recording `__ORVEL__`: what the pages send for real mouse input, and what they draw (read back from the canvas).
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium } from '../chromium.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const webDir = resolve(here, '../../web');
const ORIGIN = 'http://drawing.test';

async function bundle(entry) {
  const { build } = await import(resolve(webDir, 'node_modules/vite/dist/node/index.js'));
  const output = await build({
    root: webDir,
    configFile: false,
    logLevel: 'warn',
    build: {
      write: false,
      minify: false,
      target: 'chrome102',
      lib: { entry: resolve(webDir, entry), formats: ['iife'], name: 'DrawingPage' },
    },
  });
  const chunks = (Array.isArray(output) ? output : [output]).flatMap((o) => o.output);
  return chunks.find((c) => c.type === 'chunk').code;
}

// The shell's event channel as a page sees it, recording every emit; window.__fire delivers an event to the page.
const RECORDING_SHELL = () => {
  window.__events = [];
  const listeners = {};
  window.__ORVEL__ = {
    event: {
      emit: async (event, payload) => void window.__events.push({ event, payload }),
      listen: async (event, handler) => {
        (listeners[event] ??= []).push(handler);
        return () => listeners[event].splice(listeners[event].indexOf(handler), 1);
      },
    },
  };
  window.__fire = (event, payload) => (listeners[event] ?? []).forEach((handler) => handler({ payload }));
};

let browser;
const code = {};

before(async () => {
  code.canvas = await bundle('src/orvel/ui/drawingCanvas/main.ts');
  code.control = await bundle('src/orvel/ui/drawingControl/main.ts');
  browser = await launchChromium();
});
after(() => browser?.close());

async function open(kind, query, size = { width: 800, height: 600 }) {
  const page = await browser.newPage({ viewport: size });
  page.on('pageerror', (error) => console.error('page error:', error));
  await page.addInitScript(RECORDING_SHELL);
  await page.route(`${ORIGIN}/**`, (route) =>
    route.fulfill({
      contentType: 'text/html',
      body: `<!doctype html><html><body style="margin:0"><div id="root"></div><script>${code[kind]}</script></body></html>`,
    }),
  );
  await page.goto(`${ORIGIN}/${kind}.html?${new URLSearchParams(query)}`);
  return page;
}

const events = (page, name) =>
  page.evaluate((n) => window.__events.filter((e) => !n || e.event === n).map((e) => (n ? e.payload : e)), name);
const commands = async (page) => (await events(page, 'drawing:command')).map((c) => [c.command, c.data]);
const fire = (page, event, payload) => page.evaluate(([e, p]) => window.__fire(e, p), [event, payload]);
const clear = (page) => page.evaluate(() => (window.__events.length = 0));

// The stroke layer's pixel at x, y as [r, g, b, a].
const pixel = (page, x, y) =>
  page.evaluate(([px, py]) => [...document.querySelector('#strokes').getContext('2d').getImageData(px, py, 1, 1).data], [x, y]);

async function drag(page, from, to, steps = 10) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(to.x, to.y, { steps });
  await page.mouse.up();
}

async function canvasInMode(settings) {
  const page = await open('canvas', { readyToken: 'tok-1', escHint: 'ESC 힌트' });
  await page.waitForFunction(() => window.__events.some((e) => e.event === 'drawing:canvasReady'));
  if (settings) await fire(page, 'drawing:setDrawingMode', { enabled: true, settings });
  return page;
}

const PEN = { color: '#0000ff', thickness: 6, isHighlighter: false, isEraser: false, isImageTool: false };

describe('drawing canvas', () => {
  test('says it is ready with its token and answers a probe with the probe’s', async () => {
    const page = await canvasInMode();
    assert.deepEqual(await events(page, 'drawing:canvasReady'), [{ readyToken: 'tok-1' }]);
    await fire(page, 'drawing:probeCanvas', { readyToken: 'tok-2' });
    assert.deepEqual(await events(page, 'drawing:canvasReady'), [{ readyToken: 'tok-1' }, { readyToken: 'tok-2' }]);
    await page.close();
  });

  test('ignores the mouse in cursor mode', async () => {
    const page = await canvasInMode();
    await drag(page, { x: 100, y: 100 }, { x: 300, y: 100 });
    assert.deepEqual(await commands(page), []);
    await page.close();
  });

  test('a click without movement sends start and end but no stroke; a drag draws and sends a normalised one', async () => {
    const page = await canvasInMode(PEN);
    await page.mouse.click(200, 200);
    assert.deepEqual(await commands(page), [['drawing-stroke-start', null], ['drawing-stroke-end', null]]);
    assert.deepEqual(await events(page, 'drawing:localStrokeEnd'), []);
    assert.deepEqual(await pixel(page, 200, 200), [0, 0, 0, 0]);

    await drag(page, { x: 100, y: 300 }, { x: 500, y: 300 });
    assert.deepEqual(await pixel(page, 300, 300), [0, 0, 255, 255]);
    const [stroke] = await events(page, 'drawing:localStrokeEnd');
    assert.equal(stroke.tool, 'pen');
    assert.equal(stroke.opacity, 1);
    assert.equal(stroke.thickness, 6 / 800);
    assert.deepEqual(stroke.points[0], { x: 100 / 800, y: 300 / 600 });
    assert.match(stroke.strokeId, /^\d+$/);
    await page.close();
  });

  test('a highlighter stroke is drawn see-through', async () => {
    const page = await canvasInMode({ ...PEN, color: '#ff0000', thickness: 20, isHighlighter: true });
    await drag(page, { x: 100, y: 100 }, { x: 400, y: 100 });
    const [r, g, b, a] = await pixel(page, 250, 100);
    assert.deepEqual([r, g, b], [255, 0, 0]);
    assert.ok(a > 90 && a < 115, `alpha ${a}`);
    assert.equal((await events(page, 'drawing:localStrokeEnd'))[0].opacity, 0.4);
    await page.close();
  });

  test('erasing over two overlapping strokes removes only the newer one per press', async () => {
    const page = await canvasInMode(PEN);
    await drag(page, { x: 100, y: 200 }, { x: 500, y: 200 });
    await drag(page, { x: 300, y: 50 }, { x: 300, y: 400 });
    const [older, newer] = (await events(page, 'drawing:localStrokeEnd')).map((s) => s.strokeId);
    await fire(page, 'drawing:updateSettings', { isEraser: true, thickness: 20 });
    await page.mouse.click(300, 200);
    assert.deepEqual(await events(page, 'drawing:localUndo'), [{ strokeId: newer }]);
    assert.deepEqual(await pixel(page, 150, 200), [0, 0, 255, 255]);
    assert.deepEqual(await pixel(page, 300, 100), [0, 0, 0, 0]);
    await page.mouse.click(300, 200);
    assert.deepEqual(await events(page, 'drawing:localUndo'), [{ strokeId: newer }, { strokeId: older }]);
    await page.close();
  });

  test('remote strokes: one point ignored, two drawn at the canvas’s size, undone by id, cleared', async () => {
    const page = await canvasInMode();
    const stroke = (id, points) => ({ strokeId: id, tool: 'pen', color: '#00ff00', opacity: 1, thickness: 10 / 800, points });
    await fire(page, 'drawing:remoteStroke', stroke('r0', [{ x: 0.5, y: 0.5 }]));
    await fire(page, 'drawing:remoteStroke', stroke('r1', [{ x: 0.25, y: 0.5 }, { x: 0.75, y: 0.5 }]));
    assert.deepEqual(await pixel(page, 400, 300), [0, 255, 0, 255]);
    await fire(page, 'drawing:requestData', { requestId: 'q1' });
    const [answer] = await events(page, 'drawing:data');
    assert.equal(answer.requestId, 'q1');
    const saved = JSON.parse(answer.drawingData);
    assert.equal(saved.paths.length, 1);
    assert.deepEqual(saved.paths[0].points, [{ x: 200, y: 300 }, { x: 600, y: 300 }]);
    assert.match(saved.imageData, /^data:image\/png;base64,/);
    await fire(page, 'drawing:remoteUndo', { strokeId: 'r1' });
    assert.deepEqual(await pixel(page, 400, 300), [0, 0, 0, 0]);
    await fire(page, 'drawing:remoteStroke', stroke('r2', [{ x: 0.25, y: 0.5 }, { x: 0.75, y: 0.5 }]));
    await fire(page, 'drawing:remoteClear');
    assert.deepEqual(await pixel(page, 400, 300), [0, 0, 0, 0]);
    await page.close();
  });

  test('shows the escape hint only the first time drawing mode is switched on', async () => {
    const page = await canvasInMode(PEN);
    const toast = () => page.evaluate(() => [document.querySelector('.toast').hidden, document.querySelector('.toast').textContent]);
    assert.deepEqual(await toast(), [false, 'ESC 힌트']);
    await page.waitForFunction(() => document.querySelector('.toast').hidden, null, { timeout: 4000 });
    await fire(page, 'drawing:setDrawingMode', { enabled: false });
    await fire(page, 'drawing:setDrawingMode', { enabled: true, settings: PEN });
    assert.equal((await toast())[0], true);
    await page.close();
  });

  test('Escape and a right click go back to the cursor; Ctrl with the wheel asks for zoom', async () => {
    const page = await canvasInMode(PEN);
    await page.keyboard.press('Escape');
    await page.mouse.click(200, 200, { button: 'right' });
    assert.deepEqual(await commands(page), [['drawing-escape-to-cursor', null], ['drawing-escape-to-cursor', null]]);
    await page.mouse.move(150, 160);
    await page.keyboard.down('Control');
    await page.mouse.wheel(0, 100);
    await page.keyboard.up('Control');
    await page.waitForFunction(() => window.__events.some((e) => e.event === 'drawing:zoom'));
    assert.deepEqual(await events(page, 'drawing:zoom'), [{ deltaY: 100, clientX: 150, clientY: 160 }]);
    await page.close();
  });

  test('restores strokes from JSON and a picture from a PNG address', async () => {
    const page = await canvasInMode();
    const paths = [{ type: 'pen', color: '#ff0000', thickness: 8, points: [{ x: 50, y: 50 }, { x: 250, y: 50 }], timestamp: 7 }];
    await fire(page, 'drawing:restore', JSON.stringify({ paths, imageData: 'data:image/png;base64,' }));
    assert.deepEqual(await pixel(page, 150, 50), [255, 0, 0, 255]);
    await fire(page, 'drawing:restore', { paths: [] });
    assert.deepEqual(await pixel(page, 150, 50), [0, 0, 0, 0]);

    const png = await page.evaluate(() => {
      const c = document.createElement('canvas');
      c.width = 20;
      c.height = 20;
      const g = c.getContext('2d');
      g.fillStyle = '#00ff00';
      g.fillRect(0, 0, 20, 20);
      return c.toDataURL('image/png');
    });
    await fire(page, 'drawing:restore', png);
    await page.waitForFunction(() => document.querySelector('#strokes').getContext('2d').getImageData(10, 10, 1, 1).data[3] > 0);
    assert.deepEqual(await pixel(page, 10, 10), [0, 255, 0, 255]);
    await fire(page, 'drawing:clearRender');
    assert.deepEqual(await pixel(page, 10, 10), [0, 0, 0, 0]);
    assert.deepEqual(await events(page, 'drawing:localClear'), [{}]);
    await page.close();
  });
});

describe('pictures on the canvas', () => {
  // The number of pixels of the selection frame's colour on the picture layer.
  const framePixels = (page) =>
    page.evaluate(() => {
      const layer = document.querySelector('#images');
      const data = layer.getContext('2d').getImageData(0, 0, layer.width, layer.height).data;
      let count = 0;
      for (let i = 0; i < data.length; i += 4) {
        if (data[i + 3] > 200 && data[i] < 40 && data[i + 1] > 170 && data[i + 2] > 160 && data[i + 2] < 220) count += 1;
      }
      return count;
    });
  const bluePng = (page) =>
    page.evaluate(() => {
      const c = document.createElement('canvas');
      c.width = 200;
      c.height = 100;
      const g = c.getContext('2d');
      g.fillStyle = '#3366ff';
      g.fillRect(0, 0, 200, 100);
      return c.toDataURL('image/png');
    });
  const alphaAt = (page, x, y) =>
    page.evaluate(([px, py]) => document.querySelector('#images').getContext('2d').getImageData(px, py, 1, 1).data[3], [x, y]);

  test('a source that fails is reported and not added; a restored picture stays unselected, a new one is selected with the picture tool', async () => {
    const page = await canvasInMode(PEN);
    const png = await bluePng(page);
    await fire(page, 'drawing:addImage', { imageId: 'bad', src: 'data:image/png;base64,AAAA' });
    await page.waitForFunction(() => window.__events.some((e) => e.event === 'drawing:imageLoadFailed'));
    assert.deepEqual(await events(page, 'drawing:imageLoadFailed'), ['bad']);

    await fire(page, 'drawing:addImage', { imageId: 'old', dataUrl: png, x: 20, y: 20, width: 100, height: 50, restore: true });
    await page.waitForFunction(() => document.querySelector('#images').getContext('2d').getImageData(60, 40, 1, 1).data[3] > 0);
    assert.equal(await framePixels(page), 0);

    // Placed without a position: centred in the 800 x 600 window, selected, and the picture tool on.
    await fire(page, 'drawing:addImage', { imageId: 'new', dataUrl: png });
    await page.waitForFunction(() => document.querySelector('#images').getContext('2d').getImageData(400, 300, 1, 1).data[3] > 0);
    assert.ok((await framePixels(page)) > 50);
    assert.equal(await alphaAt(page, 295, 300), 0);
    assert.ok((await alphaAt(page, 305, 300)) > 0);
    await clear(page);
    await drag(page, { x: 400, y: 300 }, { x: 450, y: 320 });
    const moves = await events(page, 'drawing:imageMove');
    assert.ok(moves.length > 0);
    assert.deepEqual([moves.at(-1).imageId, moves.at(-1).x, moves.at(-1).y], ['new', 350, 270]);
    assert.deepEqual(await events(page, 'drawing:localStrokeEnd'), []);
    assert.deepEqual(await commands(page), [['drawing-image-interaction-end', null]]);

    // A corner drag towards the centre stops at 50 on the smaller side, ratio kept; Delete asks for the removal.
    await clear(page);
    await drag(page, { x: 550, y: 370 }, { x: 400, y: 300 });
    const resize = (await events(page, 'drawing:imageResize')).at(-1);
    assert.deepEqual([resize.width, resize.height], [100, 50]);
    await page.keyboard.press('Delete');
    assert.deepEqual(await events(page, 'drawing:imageDelete'), ['new']);
    await fire(page, 'drawing:removeImage', 'new');
    assert.equal(await framePixels(page), 0);
    await page.close();
  });
});

describe('drawing tool bar', () => {
  const query = { cursor: '마우스', pen: '펜', highlighter: '형광펜', eraser: '지우개', image: '그림', exit: '끝' };

  test('asks for the two-way mode at start with the cursor highlighted, and shows the tooltips', async () => {
    const page = await open('control', query, { width: 62, height: 430 });
    await page.waitForFunction(() => window.__events.length > 0);
    assert.deepEqual(await events(page), [{ event: 'drawing:requestBidirectionalMode', payload: undefined }]);
    assert.deepEqual(await page.$$eval('.tool', (b) => b.map((x) => [x.title, x.classList.contains('active')])), [
      ['마우스', true],
      ['펜', false],
      ['형광펜', false],
      ['지우개', false],
      ['그림', false],
    ]);
    await fire(page, 'drawing:bidirectionalMode', { enabled: true });
    assert.equal(await page.$eval('.bar', (b) => b.classList.contains('two-way')), true);
    await page.close();
  });

  const cases = [
    ['pen', [['drawing-switch-tool', 'pen'], ['drawing-open-settings', 'pen']]],
    ['highlighter', [['drawing-switch-tool', 'highlighter'], ['drawing-open-settings', 'highlighter']]],
    ['eraser', [['drawing-switch-tool', 'eraser'], ['drawing-open-settings', 'eraser']]],
    ['cursor', [['drawing-close-settings', null], ['drawing-switch-tool', 'cursor']]],
    [
      'image',
      [['drawing-switch-tool', 'image'], ['drawing-close-settings', null], ['drawing-open-image-dialog', null]],
    ],
  ];
  for (const [tool, expected] of cases) {
    test(`${tool} sends its commands in order`, async () => {
      const page = await open('control', query, { width: 62, height: 430 });
      await clear(page);
      await page.click(`[data-tool="${tool}"]`);
      await page.waitForTimeout(200);
      assert.deepEqual(await commands(page), expected);
      await page.close();
    });
  }

  test('a second press on the picture tool only toggles the menu; exit saves; a tool change only moves the highlight', async () => {
    const page = await open('control', query, { width: 62, height: 430 });
    await page.click('[data-tool="image"]');
    await page.waitForTimeout(200);
    await clear(page);
    await page.click('[data-tool="image"]');
    await page.click('.exit');
    assert.deepEqual(await commands(page), [['drawing-open-image-dialog', null], ['drawing-save-and-exit', null]]);
    await clear(page);
    await fire(page, 'drawing:toolChanged', 'cursor');
    assert.equal(await page.$eval('[data-tool="cursor"]', (b) => b.classList.contains('active')), true);
    assert.equal(await page.$eval('[data-tool="image"]', (b) => b.classList.contains('active')), false);
    assert.deepEqual(await events(page), []);
    await page.close();
  });
});
