// The page's browser frame producer in Debian's headless Chromium: a 1366x768 canvas stream is encoded with the
// page's video encoder; the access units it pushes (recorded in the page instead of reaching the shell) decode in a
// VideoDecoder at 1366x768, and the first is a keyframe that carries SPS and PPS. The producer's modules are the
// web workspace's own sources, transpiled by TypeScript and served to the page from memory.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium } from '../chromium.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const web = join(here, '..', '..', 'web');
const ts = createRequire(join(web, 'package.json'))('typescript');
const ORIGIN = 'http://localhost';

// One module of web/src/screenshare/native-broadcast as browser JavaScript; relative imports get their extension.
function moduleSource(name) {
  const source = readFileSync(join(web, 'src', 'screenshare', 'native-broadcast', `${name}.ts`), 'utf8');
  const { outputText } = ts.transpileModule(source, {
    compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022, verbatimModuleSyntax: false },
  });
  return outputText.replace(/from '\.\/([A-Za-z]+)'/g, "from './$1.js'");
}

// NAL unit types of an Annex B buffer.
function nalTypes(bytes) {
  const types = [];
  for (let i = 0; i + 3 < bytes.length; i += 1) {
    if (bytes[i] === 0 && bytes[i + 1] === 0 && bytes[i + 2] === 1) {
      types.push(bytes[i + 3] & 0x1f);
      i += 2;
    }
  }
  return types;
}

test('the producer pushes 1366x768 access units that decode, the first a keyframe with SPS and PPS', { timeout: 60_000 }, async () => {
  const browser = await launchChromium();
  try {
    const page = await browser.newPage();
    const files = {
      '/': { type: 'text/html', body: '<!doctype html><html><body></body></html>' },
      '/browserFrameProducer.js': { type: 'text/javascript', body: moduleSource('browserFrameProducer') },
      '/accessUnits.js': { type: 'text/javascript', body: moduleSource('accessUnits') },
    };
    await page.route(`${ORIGIN}/**`, (route) => {
      const file = files[new URL(route.request().url()).pathname];
      return file ? route.fulfill({ contentType: file.type, body: file.body }) : route.fulfill({ status: 404 });
    });
    await page.goto(`${ORIGIN}/`);

    const result = await page.evaluate(async () => {
      const { BrowserFrameProducer, browserMediaEnvironment } = await import('/browserFrameProducer.js');
      const canvas = document.createElement('canvas');
      canvas.width = 1366;
      canvas.height = 768;
      document.body.appendChild(canvas);
      const context = canvas.getContext('2d');
      let tick = 0;
      const paint = setInterval(() => {
        tick += 1;
        context.fillStyle = `hsl(${(tick * 7) % 360} 70% 50%)`;
        context.fillRect(0, 0, 1366, 768);
        context.fillStyle = '#fff';
        context.fillRect((tick * 13) % 1300, 300, 60, 60);
      }, 33);
      const stream = canvas.captureStream(30);
      const pushed = [];
      const producer = new BrowserFrameProducer({
        timers: { now: () => performance.now(), setTimeout: (fn, ms) => setTimeout(fn, ms), clearTimeout: (h) => clearTimeout(h) },
        env: browserMediaEnvironment,
        push: async (sessionId, frame) => void pushed.push({ sessionId, ...frame }),
        targetBitrate: () => 4_000_000,
        log: () => undefined,
      });
      await producer.start('4821', stream);
      const shape = producer.getShape();
      const deadline = performance.now() + 20_000;
      while (pushed.length < 30 && performance.now() < deadline) await new Promise((r) => setTimeout(r, 50));
      producer.stop();
      clearInterval(paint);

      const decoded = [];
      const errors = [];
      const decoder = new VideoDecoder({
        output: (frame) => {
          decoded.push({ width: frame.displayWidth, height: frame.displayHeight, timestamp: frame.timestamp });
          frame.close();
        },
        error: (e) => errors.push(String(e)),
      });
      decoder.configure({ codec: shape.codec, codedWidth: shape.width, codedHeight: shape.height, optimizeForLatency: true });
      for (const frame of pushed) {
        decoder.decode(new EncodedVideoChunk({ type: frame.frame_type, timestamp: frame.timestamp, data: new Uint8Array(frame.frame_data) }));
      }
      await decoder.flush();
      return {
        shape,
        pushed: pushed.map((f) => ({ ...f, frame_data: undefined, bytes: f.frame_data.length })),
        first: pushed[0]?.frame_data ?? [],
        decoded,
        errors,
      };
    });

    assert.deepEqual(result.shape, { codec: 'avc1.640028', width: 1366, height: 768, framerate: 30 });
    assert.ok(result.pushed.length >= 30, `pushed ${result.pushed.length} frames`);
    const first = result.pushed[0];
    assert.equal(first.frame_type, 'key');
    assert.equal(first.has_codec_config, true);
    assert.equal(first.codec, 'h264');
    assert.equal(first.sessionId, '4821');
    assert.deepEqual([first.width, first.height], [1366, 768]);
    const types = nalTypes(result.first);
    assert.deepEqual(types.slice(0, 2), [7, 8], `first access unit NAL types ${types}`);
    assert.ok(types.includes(5), 'the first access unit holds an IDR slice');
    const stamps = result.pushed.map((f) => f.timestamp);
    assert.ok(stamps.every((t, i) => i === 0 || t > stamps[i - 1]), 'timestamps strictly increase');
    assert.deepEqual(result.errors, []);
    assert.equal(result.decoded.length, result.pushed.length);
    assert.ok(result.decoded.every((f) => f.width === 1366 && f.height === 768), JSON.stringify(result.decoded[0]));
  } finally {
    await browser.close();
  }
});
