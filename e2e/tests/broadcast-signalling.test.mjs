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
const PLAYOUT_DELAY = 'http://www.webrtc.org/experiments/rtp-hdrext/playout-delay';

// The a=extmap lines of the SDP's video section, as [id, uri] pairs.
function videoExtmaps(sdp) {
  const section = sdp.split('m=video')[1]?.split(/\r?\nm=/)[0] ?? '';
  return [...section.matchAll(/^a=extmap:(\d+)(?:\/\w+)? (\S+)/gm)].map((m) => [m[1], m[2]]);
}

// The teacher's offer asks for the playout-delay extension; a browser that answers with it and one that leaves it
// out (as a browser without it would) both connect.
const cases = [
  { name: 'answered with the playout-delay extension', answer: (sdp) => sdp, extensionAnswered: true },
  { name: 'answered without it', answer: (sdp) => sdp.split(/\r\n/).filter((l) => !l.includes(PLAYOUT_DELAY)).join('\r\n'),
    extensionAnswered: false },
];

for (const c of cases) test(`chromium answers a broadcast peer through the signalling commands: ${c.name}`,
  { timeout: 90_000 }, async () => {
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
    const offered = videoExtmaps(reply.offer_sdp).filter(([, uri]) => uri === PLAYOUT_DELAY);
    assert.equal(offered.length, 1, 'the offer asks once for the playout-delay extension');

    const page = await browser.newPage();
    const answered = await answerOffer(page, reply.offer_sdp);
    const answer = c.answer(answered.answer);
    const candidates = answered.candidates;
    // The browser keeps the offered id when it takes the extension up.
    assert.deepEqual(videoExtmaps(answer).filter(([, uri]) => uri === PLAYOUT_DELAY),
      c.extensionAnswered ? offered : []);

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
