// The end of the whole application while the page's `fetch` streams a body and an update downloads, both from a
// loopback server that never finishes them: quit_app and SIGTERM each end the process with 0, and the last log line
// (the process's threads from /proc/self/task) shows neither the fetcher's thread, an install thread nor any other
// thread of the application's own beside the main one. Needs TOVANTA_EXE, TOVANTA_E2E_WORK, a display and a
// session bus.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { AppInstance, poll } from './driver.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');

const WATCHDOG_MS = 30_000;
// Not among them: "process-reaper", which waits for a detached child (the background watcher, a relaunch watcher) that
// is meant to outlive this process, touches nothing of it and cannot end first.
const OWN_THREAD = /^(rt-worker|rt-blocking|http fetch|update install|monitoring-|hv-dc-|dc-callbacks|orvel)/;
const manifestPlatform = `linux-${{ x64: 'x86_64', arm64: 'aarch64', ia32: 'x86', arm: 'arm' }[process.arch] ?? process.arch}`;

let server;
let origin;
const timers = new Set();

// A body announced as 1 GiB of which 16 KiB arrive every 50 ms, until the client goes.
function trickle(response, type) {
  response.writeHead(200, { 'Content-Type': type, 'Content-Length': 1024 * 1024 * 1024 });
  const timer = setInterval(() => response.write(Buffer.alloc(16 * 1024, 7)), 50);
  timers.add(timer);
  response.on('close', () => {
    clearInterval(timer);
    timers.delete(timer);
  });
}

before(async () => {
  server = createServer((request, response) => {
    if (request.url === '/stream') return trickle(response, 'application/octet-stream');
    if (request.url === '/update.bin') return trickle(response, 'application/octet-stream');
    if (request.url === '/releases/current/latest.json') {
      return response.end(
        JSON.stringify({
          version: '99.0.0',
          body: 'never finishes',
          date: '2026-12-01T00:00:00Z',
          platforms: { [manifestPlatform]: { url: `${origin}/update.bin`, signature: 'unused' } },
        }),
      );
    }
    response.writeHead(404).end();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
});

after(() => {
  for (const timer of timers) clearInterval(timer);
  server?.closeAllConnections();
  server?.close();
});

// Starts an instance whose page reads a never-ending fetch and downloads a never-ending update.
async function startStreaming(name) {
  const app = await AppInstance.start(exe, join(work, name), { TOVANTA_SERVICE_URL: origin, TOVANTA_LOG: 'info' });
  const page = await app.page();
  await page.waitFor('the page API', 'window.__ORVEL__ !== undefined && document.readyState === "complete"');
  await page.evaluate(`(() => {
    window.__streamed = 0;
    window.__updateEvents = [];
    (async () => {
      const response = await window.__ORVEL__.http.fetch(${JSON.stringify(`${origin}/stream`)});
      const reader = response.body.getReader();
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        window.__streamed += value.length;
      }
    })().catch(() => {});
    (async () => {
      const update = await window.__ORVEL__.updater.check();
      await update.downloadAndInstall((e) => window.__updateEvents.push(e.event));
    })().catch(() => {});
    return true;
  })()`);
  await poll('the page fetch to stream', () => page.evaluate('window.__streamed > 64 * 1024'));
  await poll('the update to download', () => page.evaluate('window.__updateEvents.includes("Progress")'));
  return { app, page };
}

async function expectOrderlyExit(app) {
  const exited = await Promise.race([app.exit, new Promise((resolve) => setTimeout(resolve, WATCHDOG_MS, null))]);
  assert.ok(exited, `the application did not exit within ${WATCHDOG_MS} ms:\n${app.log()}`);
  assert.deepEqual(exited, { code: 0, signal: null }, app.log());
  const log = app.log();
  const line = log.match(/\[system\] Threads left at exit: (\d+) \((.*)\)$/m);
  assert.ok(line, log);
  const names = line[2].split(', ');
  assert.ok(names.includes('tovanta'), line[0]);
  assert.deepEqual(names.filter((name) => OWN_THREAD.test(name)), [], line[0]);
}

test('quit_app while a fetch streams and an update downloads exits with 0 and leaves no thread of ours', {
  timeout: 120_000,
}, async () => {
  const { app, page } = await startStreaming('quit-app');
  // The page goes away with the windows, so the reply may never come.
  page.evaluate(`window.__ORVEL__.core.invoke('quit_app', {})`).catch(() => {});
  await expectOrderlyExit(app);
  page.close();
});

test('SIGTERM while a fetch streams and an update downloads quits the same way', { timeout: 120_000 }, async () => {
  const { app, page } = await startStreaming('sigterm');
  app.child.kill('SIGTERM');
  await expectOrderlyExit(app);
  assert.match(app.log(), /\[system\] Quit signal 15 received - exiting/);
  page.close();
});
