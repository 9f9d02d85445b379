// The end of the whole application while it shares the screen: a capture pipeline runs and a broadcast session
// sends it to Debian's Chromium as a student. The application quits through `quit_app` and through SIGTERM (a
// session logout); either way it exits with 0 within the quit watchdog's 30 s, the student's connection leaves
// "connected", and the last log line (the process's threads from /proc/self/task) shows none of the application's
// own threads left beside the main one: only threads that the web view's browser engine, Qt's D-Bus connection and
// GLib/GStreamer keep for the life of the process. Runs in a loopback-only network namespace under a virtual
// display; needs TOVANTA_EXE and TOVANTA_E2E_WORK.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';
import { answerOffer, launchChromium } from '../chromium.mjs';
import { AppInstance, poll } from './driver.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');

const WATCHDOG_MS = 30_000;
// The application's own threads (runtime pools, capture, thumbnails, worker, telemetry, data channels, reapers).
const OWN_THREAD = /^(rt-worker|rt-blocking|wgc-|student-thumb|monitoring-|hv-dc-|process-reaper|orvel)/;

function invoke(page, command, args) {
  return page.evaluate(`window.__ORVEL__.core.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})`);
}

// Starts an instance, a capture pipeline and a broadcast peer answered by Chromium, and waits until it is connected.
async function startSharing(name, browser) {
  const app = await AppInstance.start(exe, join(work, name), {
    TOVANTA_LOG: 'info',
    VORDA_APP_STUN_SERVER: 'stun:127.0.0.1:3478',
  });
  const page = await app.page();
  const session = `room.${name}`;
  assert.equal(await invoke(page, 'wgc_pipeline_start', { options: {
    session_id: session, source_kind: 'screen', width: 640, height: 360, fps: 15, bitrate: 1_000_000 } }), null);
  assert.equal(await invoke(page, 'wgc_pipeline_is_running', { sessionId: session }), true);
  const created = await invoke(page, 'screenshare_broadcast_create_peer',
    { options: { session_id: session, peer_id: 'student-1' } });
  const student = await browser.newPage();
  const { answer, candidates } = await answerOffer(student, created.offer_sdp);
  for (const c of candidates) {
    await invoke(page, 'screenshare_broadcast_add_ice_candidate', { options: {
      session_id: session, peer_id: 'student-1', candidate: c.candidate, sdp_mid: c.sdpMid ?? null,
      sdp_m_line_index: c.sdpMLineIndex ?? null, username_fragment: c.usernameFragment ?? null } });
  }
  await invoke(page, 'screenshare_broadcast_set_remote_description',
    { options: { session_id: session, peer_id: 'student-1', sdp: answer, type: 'answer' } });
  await poll('the student connected', () => student.evaluate(() => window.pc.connectionState === 'connected'));
  return { app, page, student };
}

async function expectOrderlyExit({ app, student }) {
  const exited = await Promise.race([app.exit, new Promise((resolve) => setTimeout(resolve, WATCHDOG_MS, null))]);
  assert.ok(exited, `the application did not exit within ${WATCHDOG_MS} ms:\n${app.log()}`);
  assert.deepEqual(exited, { code: 0, signal: null }, app.log());
  await poll('the student to see the connection close',
    () => student.evaluate(() => window.pc.connectionState !== 'connected'), WATCHDOG_MS);
  const log = app.log();
  const line = log.match(/\[system\] Threads left at exit: (\d+) \((.*)\)$/m);
  assert.ok(line, log);
  const names = line[2].split(', ');
  assert.ok(names.includes('tovanta'), line[0]);
  assert.deepEqual(names.filter((name) => OWN_THREAD.test(name)), [], line[0]);
}

test('quit_app while sharing ends every part and exits with 0', { timeout: 180_000 }, async () => {
  const browser = await launchChromium();
  try {
    const sharing = await startSharing('quit-app', browser);
    // The page goes away with the windows, so the reply may never come.
    invoke(sharing.page, 'quit_app', {}).catch(() => {});
    await expectOrderlyExit(sharing);
    sharing.page.close();
  } finally {
    await browser.close();
  }
});

test('SIGTERM while sharing quits through the same path', { timeout: 180_000 }, async () => {
  const browser = await launchChromium();
  try {
    const sharing = await startSharing('sigterm', browser);
    sharing.app.child.kill('SIGTERM');
    await expectOrderlyExit(sharing);
    assert.match(sharing.app.log(), /\[system\] Quit signal 15 received - exiting/);
    sharing.page.close();
  } finally {
    await browser.close();
  }
});
