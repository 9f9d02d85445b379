// Debian's headless Chromium at the other end of a binary lane driven through the lane commands. Run inside a
// network namespace with loopback and an "eth0" holding 10.99.0.2 and the default route; TOVANTA_LANE_PEER names the
// native program that runs the commands.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { launchChromium } from '../chromium.mjs';
import { linePeer } from '../line-peer.mjs';

const LANE = 'surveillance-thumbnail';
const LAN_ADDRESS = '10.99.0.2';
const PAYLOAD_SIZE = 60 * 1024;

const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function pattern(seed) {
  const bytes = new Uint8Array(PAYLOAD_SIZE);
  for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 31 + seed) & 0xff;
  return bytes;
}

function parsed(reply) {
  assert.ok(!reply.startsWith('rejected'), reply);
  return JSON.parse(reply);
}

// Polls `probe` every 100 ms until it gives a value other than undefined.
async function until(probe, what, timeoutMs = 30_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value !== undefined) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await delay(100);
  }
}

// The native peer and a Chromium page; the page keeps its connection as window.pc, the lane's channel as
// window.dc, and what arrives on it in window.received (byte arrays) and window.channelClosed.
async function withPeers(key, body) {
  const peerPath = process.env.TOVANTA_LANE_PEER;
  assert.ok(peerPath, 'TOVANTA_LANE_PEER must name the native program');
  const spawned = spawn(peerPath, [], {
    stdio: ['pipe', 'pipe', 'inherit'],
    env: { ...process.env, VORDA_APP_STUN_SERVER: 'stun:127.0.0.1:3478' },
  });
  const native = linePeer(spawned);
  const browser = await launchChromium();
  try {
    const page = await browser.newPage();
    await page.evaluate(() => {
      window.received = [];
      window.channelClosed = false;
      window.adopt = (channel) => {
        window.dc = channel;
        channel.binaryType = 'arraybuffer';
        channel.addEventListener('message', (e) => window.received.push(Array.from(new Uint8Array(e.data))));
        channel.addEventListener('close', () => { window.channelClosed = true; });
      };
      window.pc = new RTCPeerConnection();
      window.gathered = [];
      window.pc.addEventListener('icecandidate', (e) => e.candidate && window.gathered.push(e.candidate.toJSON()));
      window.pc.addEventListener('datachannel', (e) => window.adopt(e.channel));
    });
    const snapshot = async () => JSON.parse(await native.call('screenshare_libdatachannel_runtime_snapshot', key));
    await body({ native, page, snapshot });
  } finally {
    native.quit();
    await browser.close();
    await new Promise((resolve) => {
      const timer = setTimeout(() => { spawned.kill(); resolve(); }, 5000);
      spawned.on('exit', () => { clearTimeout(timer); resolve(); });
    });
  }
}

// Drains the lane's local signals into the page until the lane is open: the description once, every candidate.
async function carryLocalSignals({ native, page, snapshot }, key, description) {
  const candidates = [];
  await until(async () => {
    const signals = parsed(await native.call('screenshare_libdatachannel_runtime_drain_local_signals', key));
    for (const signal of signals) {
      if (signal.signalType === 'description') {
        assert.equal(signal.type, description.type);
        await page.evaluate((sdp) => window.pc.setRemoteDescription(sdp), { type: signal.type, sdp: signal.sdp });
        description.sdp = signal.sdp;
        if (description.type === 'offer') {
          await page.evaluate(async () => window.pc.setLocalDescription(await window.pc.createAnswer()));
        }
      } else {
        candidates.push(signal.candidate);
        await page.evaluate((c) => window.pc.addIceCandidate(c), { candidate: signal.candidate, sdpMid: signal.sdpMid });
      }
    }
    const state = (await snapshot())?.state;
    return state === 'open' ? state : undefined;
  }, 'the lane to open');
  return candidates;
}

// Hands the page's gathered candidates to the lane (waiting for gathering to end, at most 5 s).
async function carryRemoteCandidates({ native, page }, key) {
  const gathered = await page.evaluate(() => new Promise((resolve) => {
    const done = () => resolve(window.gathered);
    if (window.pc.iceGatheringState === 'complete') return done();
    window.pc.addEventListener('icegatheringstatechange', () => window.pc.iceGatheringState === 'complete' && done());
    setTimeout(done, 5000);
  }));
  assert.ok(gathered.length > 0, 'chromium gathered no candidates');
  for (const c of gathered) {
    parsed(await native.call('screenshare_libdatachannel_runtime_add_remote_ice_candidate', {
      ...key, candidate: c.candidate, sdpMid: c.sdpMid ?? null, sdpMLineIndex: c.sdpMLineIndex ?? null,
      usernameFragment: c.usernameFragment ?? null }));
  }
}

test('a lane offered by the native side carries 60 KB payloads both ways', { timeout: 120_000 }, async () => {
  const key = { peerId: 'student 1', lane: LANE, generation: 3 };
  await withPeers(key, async (peers) => {
    const { native, page } = peers;
    const ensured = parsed(await native.call('screenshare_libdatachannel_runtime_ensure_lane', { ...key, reason: 'test' }));
    assert.equal(ensured.state, 'negotiating');

    // The offer leaves first; the page answers and its candidates go back before the answer is applied.
    const description = { type: 'offer' };
    const opened = carryLocalSignals(peers, key, description);
    const answer = await until(() => page.evaluate(() => window.pc.localDescription?.sdp), 'the page to answer');
    await carryRemoteCandidates(peers, key);
    const applied = parsed(await native.call('screenshare_libdatachannel_runtime_apply_remote_description',
      { ...key, descriptionType: 'answer', sdp: answer }));
    assert.equal(applied.state, 'connecting');
    const localCandidates = await opened;
    const offered = [...localCandidates, ...description.sdp.split(/\r?\n/).filter((l) => l.startsWith('a=candidate:'))];
    assert.ok(offered.some((c) => c.includes(` ${LAN_ADDRESS} `)), `no candidate on ${LAN_ADDRESS}: ${offered}`);

    const channel = await until(() => page.evaluate(() => window.dc && window.dc.readyState === 'open' ? {
      label: window.dc.label, ordered: window.dc.ordered, maxRetransmits: window.dc.maxRetransmits,
      protocol: window.dc.protocol } : undefined), 'the page to see the lane channel open');
    assert.deepEqual(channel, { label: LANE, ordered: false, maxRetransmits: 2, protocol: '' });

    const out = pattern(1);
    const sent = await native.raw('screenshare_libdatachannel_runtime_send_binary_raw',
      { 'x-hv-peer-id': 'student%201', 'x-hv-lane': LANE, 'x-hv-generation': '3' }, out);
    assert.equal(sent, 'true');
    const arrived = await until(() => page.evaluate(() => window.received.shift()), 'the payload in the page');
    assert.equal(arrived.length, PAYLOAD_SIZE);
    assert.deepEqual(arrived, Array.from(out));

    const back = pattern(2);
    await page.evaluate((bytes) => window.dc.send(new Uint8Array(bytes)), Array.from(back));
    const tick = await until(async () => {
      const result = parsed(await native.call('screenshare_libdatachannel_runtime_drain_tick', key));
      return result.payloads.length > 0 ? result : undefined;
    }, 'the payload in the lane');
    assert.equal(tick.payloads.length, 1);
    assert.equal(tick.payloads[0].payload.length, PAYLOAD_SIZE);
    assert.deepEqual(tick.payloads[0].payload, Array.from(back));
    assert.equal(tick.snapshot.state, 'open');
    assert.equal(tick.snapshot.pendingPayloadCount, 0);
  });
});

test('a lane offered by chromium answers on its channel and closes it', { timeout: 120_000 }, async () => {
  const key = { peerId: 'student-2', lane: LANE, generation: 1 };
  await withPeers(key, async (peers) => {
    const { native, page, snapshot } = peers;
    const offer = await page.evaluate(async (label) => {
      window.adopt(window.pc.createDataChannel(label, { ordered: false, maxRetransmits: 2 }));
      await window.pc.setLocalDescription(await window.pc.createOffer());
      return window.pc.localDescription.sdp;
    }, LANE);
    assert.equal(await native.call('screenshare_libdatachannel_runtime_snapshot', key), 'null');
    const made = parsed(await native.call('screenshare_libdatachannel_runtime_apply_remote_description',
      { ...key, descriptionType: 'offer', sdp: offer }));
    assert.equal(made.state, 'connecting');
    await carryRemoteCandidates(peers, key);
    await carryLocalSignals(peers, key, { type: 'answer' });
    await until(() => page.evaluate(() => window.pc.connectionState === 'connected' || undefined),
      'the page to connect', 10_000);

    const payload = [0, 255, 16, 7];
    assert.equal(await native.call('screenshare_libdatachannel_runtime_send_binary', { ...key, payload }), 'true');
    assert.deepEqual(await until(() => page.evaluate(() => window.received.shift()), 'the payload in the page'),
      payload);

    assert.equal(await native.call('screenshare_libdatachannel_runtime_close_lane', { ...key, reason: 'test' }), 'null');
    await native.next((m) => m.type === 'log' && m.message === '[NativeBroadcast] LIBDATACHANNEL_SESSION_DROPPED reason=close_lane',
      'the dropped session');
    assert.equal(await snapshot(), null);
    // The channel's own close, long before the page could notice the connection is gone.
    await until(() => page.evaluate(() => window.channelClosed || undefined), 'the page to see the channel close',
      10_000);
  });
});
