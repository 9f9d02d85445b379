// Debian's headless Chromium answers a native broadcast peer through the broadcast signalling commands, and the
// peer-state event reaches "connected". Run inside a loopback-only network namespace; TOVANTA_BROADCAST_PEER names
// the native program that runs the commands.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { answerOffer, launchChromium } from '../chromium.mjs';
import { messages } from '../line-peer.mjs';

const SESSION = 'room.1';
const PEER = 'student-1';

test('chromium answers a broadcast peer through the signalling commands', { timeout: 90_000 }, async () => {
  const peerPath = process.env.TOVANTA_BROADCAST_PEER;
  assert.ok(peerPath, 'TOVANTA_BROADCAST_PEER must name the native program');
  const native = spawn(peerPath, [], {
    stdio: ['pipe', 'pipe', 'inherit'],
    env: { ...process.env, VORDA_APP_STUN_SERVER: 'stun:127.0.0.1:3478' },
  });
  const next = messages(native.stdout);
  const send = (command, args) => native.stdin.write(JSON.stringify({ command, args }) + '\n');
  const browser = await launchChromium();
  try {
    send('screenshare_broadcast_create_peer', { options: { session_id: SESSION, peer_id: PEER } });
    const created = await next((m) => m.type === 'reply' && m.command === 'screenshare_broadcast_create_peer',
      'the create_peer reply');
    assert.ok(!created.reply.startsWith('rejected'), created.reply);
    const reply = JSON.parse(created.reply);
    assert.deepEqual(Object.keys(reply),
      ['session_id', 'peer_id', 'offer_sdp', 'queued_by_admission', 'handshake_in_flight', 'handshake_queue_depth']);
    assert.equal(reply.session_id, SESSION);
    assert.match(reply.offer_sdp, /m=video/);

    const page = await browser.newPage();
    const { answer, candidates } = await answerOffer(page, reply.offer_sdp);

    // The student's candidates arrive before the answer: they are queued and drained once it is applied.
    for (const c of candidates) {
      send('screenshare_broadcast_add_ice_candidate', { options: {
        session_id: SESSION, peer_id: PEER, candidate: c.candidate, sdp_mid: c.sdpMid ?? null,
        sdp_m_line_index: c.sdpMLineIndex ?? null, username_fragment: c.usernameFragment ?? null } });
    }
    send('screenshare_broadcast_set_remote_description',
      { options: { session_id: SESSION, peer_id: PEER, sdp: answer, type: 'answer' } });
    const applied = await next((m) => m.type === 'reply' && m.command === 'screenshare_broadcast_set_remote_description',
      'the set_remote_description reply');
    assert.equal(applied.reply, 'null');

    // ICE and peer connection states share the event; the log tells the peer connection's own change, which is
    // followed by its event.
    await next((m) => m.type === 'log' &&
      m.message === '[NativeBroadcast] Peer connection state changed: session=room.1 peer=student-1 state=connected',
    'the peer connection reaching connected', 30_000);
    const connected = await next((m) => m.type === 'event' && m.name === 'screenshare:broadcast-peer-state-room_1' &&
      m.payload.state === 'connected', 'a connected peer state');
    assert.equal(connected.payload.session_id, SESSION);
    assert.equal(connected.payload.peer_id, PEER);
    assert.match(connected.payload.native_peer_instance_id, /^room\.1:student-1:\d+:\d+$/);
    // The browser ends its side of the handshake on its own schedule: wait for it rather than read it once.
    await page.waitForFunction(() => window.pc.connectionState === 'connected', undefined, { timeout: 30_000 });
    const keyframe = await next((m) => m.type === 'event' && m.name === 'screenshare:screen-capture:requestKeyframe',
      'the keyframe request');
    assert.equal(keyframe.payload, 'room_1');

    send('screenshare_broadcast_remove_peer', { options: { session_id: SESSION, peer_id: PEER } });
    const removed = await next((m) => m.type === 'reply' && m.command === 'screenshare_broadcast_remove_peer',
      'the remove_peer reply');
    assert.equal(removed.reply, 'null');
  } finally {
    native.stdin.write(JSON.stringify({ type: 'quit' }) + '\n');
    await browser.close();
    await new Promise((resolve) => {
      const timer = setTimeout(() => { native.kill(); resolve(); }, 5000);
      native.on('exit', () => { clearTimeout(timer); resolve(); });
    });
  }
});
