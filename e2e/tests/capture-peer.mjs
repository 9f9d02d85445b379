// The native side of the capture tests and benchmark as a child program (TOVANTA_PIPELINE_PEER), spoken to in
// JSON lines, and browser viewers that answer its broadcast peers through the signalling commands.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { answerOffer } from '../chromium.mjs';

export function startPeer() {
  const peerPath = process.env.TOVANTA_PIPELINE_PEER;
  assert.ok(peerPath, 'TOVANTA_PIPELINE_PEER must name the native program');
  const native = spawn(peerPath, [], {
    stdio: ['pipe', 'pipe', 'inherit'],
    env: { ...process.env, VORDA_APP_STUN_SERVER: 'stun:127.0.0.1:3478' },
  });
  const seen = [];
  const waiters = [];
  createInterface({ input: native.stdout }).on('line', (line) => {
    const message = JSON.parse(line);
    seen.push(message);
    for (const waiter of [...waiters]) {
      if (waiter.match(message)) {
        waiters.splice(waiters.indexOf(waiter), 1);
        waiter.resolve(message);
      }
    }
  });
  const next = (match, what, timeoutMs = 20_000) => {
    const found = seen.find(match);
    if (found) return Promise.resolve(found);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), timeoutMs);
      waiters.push({ match, resolve: (message) => { clearTimeout(timer); resolve(message); } });
    });
  };
  const write = (message) => native.stdin.write(JSON.stringify(message) + '\n');
  const command = async (name, args) => {
    const before = seen.length;
    write({ command: name, args });
    const reply = await next((m) => m.type === 'reply' && m.command === name && seen.indexOf(m) >= before,
      `the ${name} reply`, 30_000);
    return reply.reply;
  };
  const quit = async () => {
    write({ type: 'quit' });
    await new Promise((resolve) => {
      const timer = setTimeout(() => { native.kill(); resolve(); }, 10_000);
      native.on('exit', () => { clearTimeout(timer); resolve(); });
    });
  };
  return { seen, next, write, command, quit };
}

// One viewer: answers the native offer in the page, hands its candidates and answer back through the commands, and
// plays the received track in a muted <video>.
export async function connectViewer(browser, peer, sessionId, peerId) {
  const created = await peer.command('screenshare_broadcast_create_peer',
    { options: { session_id: sessionId, peer_id: peerId } });
  assert.ok(!created.startsWith('rejected'), created);
  const { offer_sdp: offer } = JSON.parse(created);
  const page = await browser.newPage();
  const { answer, candidates } = await answerOffer(page, offer, { showVideo: true });
  for (const c of candidates) {
    peer.write({ command: 'screenshare_broadcast_add_ice_candidate', args: { options: {
      session_id: sessionId, peer_id: peerId, candidate: c.candidate, sdp_mid: c.sdpMid ?? null,
      sdp_m_line_index: c.sdpMLineIndex ?? null, username_fragment: c.usernameFragment ?? null } } });
  }
  assert.equal(await peer.command('screenshare_broadcast_set_remote_description',
    { options: { session_id: sessionId, peer_id: peerId, sdp: answer, type: 'answer' } }), 'null');
  return page;
}
