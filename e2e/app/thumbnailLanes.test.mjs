// Thumbnail lanes through the page's lane owners over the real native lane runtime: one instance, two owners of
// its page whose signal sinks feed each other (the offerer's lane to peer "teacher-a", the answerer's to peer
// "student-b"). Both lanes open, a full-size thumbnail packet crosses each way through the batch drain, a new
// generation replaces the old one, and the answerer's close reaches the offerer as a closed lane, once. Runs in a
// network namespace of its own under a virtual display; needs TOVANTA_EXE and TOVANTA_E2E_WORK.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';
import { AppInstance, poll } from './driver.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');

const PACKET_BYTES = 24_576;
const pair = 'window.__lanePair';
const state = (page) => page.evaluate(`${pair}.state()`);

test('two lane owners of one page open, carry thumbnails both ways, move generation and see the far close', { timeout: 240_000 }, async () => {
  const app = await AppInstance.start(exe, join(work, 'thumbnail-lanes'), {
    TOVANTA_LOG: 'info',
    VORDA_APP_STUN_SERVER: 'stun:127.0.0.1:3478',
  });
  try {
    const page = await app.page();
    await page.waitFor('the page test hooks', 'Boolean(window.__tovantaE2E?.lanes)');
    await page.evaluate(`(window.__lanePair = window.__tovantaE2E.lanes.pair(
      { offererPeer: 'teacher-a', answererPeer: 'student-b', generation: 3 }), true)`);
    const ensured = await page.evaluate(`${pair}.start(3)`);
    assert.equal(ensured.generation, 3);

    const opened = await poll('both lanes open at generation 3', async () => {
      const now = await state(page);
      return now.offerer?.state === 'open' && now.answerer?.state === 'open' ? now : false;
    });
    assert.equal(opened.offerer.generation, 3);
    assert.equal(opened.answerer.generation, 3);
    assert.deepEqual(opened.opened.map((o) => `${o.side}:${o.generation}`).sort(), ['answerer:3', 'offerer:3']);

    const out = await page.evaluate(`${pair}.send('offerer', 1, ${PACKET_BYTES})`);
    const back = await page.evaluate(`${pair}.send('answerer', 2, ${PACKET_BYTES})`);
    assert.equal(out.sent, true);
    assert.equal(back.sent, true);
    const arrived = await poll('a packet at each end', async () => {
      const now = await state(page);
      return now.received.answerer.length > 0 && now.received.offerer.length > 0 ? now.received : false;
    });
    assert.equal(arrived.answerer[0].bytes, PACKET_BYTES);
    assert.equal(arrived.answerer[0].base64, out.base64);
    assert.deepEqual(arrived.answerer[0].metadata, { seq: 1, from: 'offerer' });
    assert.equal(arrived.offerer[0].bytes, PACKET_BYTES);
    assert.equal(arrived.offerer[0].base64, back.base64);

    // Generation 4 takes the place of 3 at both ends; the drains follow it and leave 3 behind.
    await page.evaluate(`${pair}.start(4)`);
    await poll('both lanes open at generation 4', async () => {
      const now = await state(page);
      return now.offerer?.generation === 4 && now.offerer.state === 'open' &&
        now.answerer?.generation === 4 && now.answerer.state === 'open';
    });
    await page.evaluate(`${pair}.drained.length = 0`);
    await poll('a few drains after the switch', async () => (await state(page)).drained.length >= 10);
    const drained = (await state(page)).drained;
    assert.deepEqual([...new Set(drained.map((d) => `${d.side}:${d.peerId}:${d.generation}`))].sort(),
      ['answerer:student-b:4', 'offerer:teacher-a:4']);
    const now = await state(page);
    assert.deepEqual(now.offererPeers, [{ peerId: 'teacher-a', generation: 4 }]);
    assert.deepEqual(now.closed, []);

    assert.equal(await page.evaluate(`${pair}.closeAnswerer('e2e-leave')`), true);
    const closed = await poll('the offerer lane closed', async () => {
      const s = await state(page);
      return s.offerer?.state === 'closed' ? s : false;
    }, 30_000);
    assert.equal(closed.offerer.generation, 4);
    // Later drains see the same closed state and run no listener again.
    await new Promise((resolve) => setTimeout(resolve, 500));
    assert.deepEqual((await state(page)).closed, [{ side: 'offerer', generation: 4, state: 'closed' }]);
    assert.deepEqual((await state(page)).errors, []);
    await page.evaluate(`${pair}.stop()`);
    page.close();
  } finally {
    await app.stop();
  }
});
