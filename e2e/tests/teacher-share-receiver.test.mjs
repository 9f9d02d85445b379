// `OrvelTeacherShareReceiver` in Debian's headless Chromium over a canvas-captured stream: the first frame, the
// drawn picture's rectangle inside its box, and the recovery request when no frame ever renders. The receiver is
// bundled from the web workspace with its own Vite.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { dirname, resolve } from 'node:path';
import { launchChromium } from '../chromium.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const webDir = resolve(here, '../../web');
const delay = (ms) => new Promise((r) => setTimeout(r, ms));

async function bundleHarness() {
  const { build } = await import(resolve(webDir, 'node_modules/vite/dist/node/index.js'));
  const { default: react } = await import(resolve(webDir, 'node_modules/@vitejs/plugin-react/dist/index.js'));
  const output = await build({
    root: webDir,
    configFile: false,
    logLevel: 'warn',
    plugins: [react()],
    define: { 'process.env.NODE_ENV': '"production"' },
    resolve: {
      alias: [
        { find: /^react-dom(\/.*)?$/, replacement: `${resolve(webDir, 'node_modules/react-dom')}$1` },
        { find: /^react(\/.*)?$/, replacement: `${resolve(webDir, 'node_modules/react')}$1` },
      ],
    },
    build: {
      write: false,
      minify: false,
      target: 'chrome102',
      lib: {
        entry: resolve(here, 'receiver-harness/teacherShareReceiverHarness.tsx'),
        formats: ['iife'],
        name: 'ReceiverHarness',
      },
    },
  });
  const chunks = (Array.isArray(output) ? output : [output]).flatMap((o) => o.output);
  return chunks.find((c) => c.type === 'chunk').code;
}

async function until(probe, what, timeoutMs = 15_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value !== undefined && value !== null && value !== false) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await delay(100);
  }
}

test('the teacher-share receiver in Chromium', async (t) => {
  const code = await bundleHarness();
  const browser = await launchChromium();
  t.after(() => browser.close());

  async function page() {
    const p = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    p.on('pageerror', (error) => console.error('page error:', error));
    await p.setContent('<!doctype html><html><body></body></html>');
    await p.addScriptTag({ content: code });
    return p;
  }

  await t.test(
    'a drawing canvas: first frame and a fit-contain rectangle of 800 x 449.8 at 75.1 below the top',
    async () => {
      const p = await page();
      await p.evaluate(() => window.harness.start({ draw: true }));
      await until(() => p.evaluate(() => window.harness.firstFrameAt), 'the first frame');
      const rect = await until(
        () => p.evaluate(() => window.harness.rects.filter(Boolean).at(-1) ?? null),
        'a content rectangle',
      );
      const boxTop = await p.evaluate(() => window.harness.boxTop);
      assert.ok(Math.abs(rect.width - 800) < 0.5, `width ${rect.width}`);
      assert.ok(Math.abs(rect.height - 449.8) < 0.5, `height ${rect.height}`);
      assert.ok(Math.abs(rect.y - boxTop - 75.1) < 0.5, `offset ${rect.y - boxTop}`);
      await p.close();
    },
  );

  // The request is awaited rather than looked for after a fixed delay: on a busy machine the page's timers run late.
  // The next attempt can only come a whole stall period after the first, so seeing one at once proves there is one.
  await t.test('a canvas that never draws: one recovery request 4 s after attachment', async () => {
    const p = await page();
    await p.evaluate(() => window.harness.start({ draw: false }));
    await until(() => p.evaluate(() => window.harness.recoveries.length > 0), 'the recovery request', 20_000);
    const { recoveries, attachedAt, firstFrameAt } = await p.evaluate(() => window.harness);
    assert.equal(firstFrameAt, null);
    assert.equal(recoveries.length, 1, JSON.stringify(recoveries));
    const after = recoveries[0].at - attachedAt;
    assert.ok(after >= 4_000 && after < 6_000, `requested ${after} ms after attachment`);
    assert.equal(recoveries[0].source, 'OrvelTeacherShareReceiver:frame-stall:attempt-1');
    await p.close();
  });
});
