// Captures one native broadcast offer and Debian Chromium's answer to it as SDP fixture files for the web tests.
// Run once inside a loopback-only network namespace:
//   unshare -n -- sh -c 'ip link set lo up && TOVANTA_BROADCAST_PEER=<broadcast_signalling_peer> node e2e/tools/capture-broadcast-sdp.mjs <dir>'
import { spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { answerOffer, launchChromium } from '../chromium.mjs';
import { messages } from '../line-peer.mjs';

const outDir = process.argv[2];
const peerPath = process.env.TOVANTA_BROADCAST_PEER;
if (!outDir || !peerPath) throw new Error('usage: TOVANTA_BROADCAST_PEER=<program> node capture-broadcast-sdp.mjs <dir>');

const native = spawn(peerPath, [], {
  stdio: ['pipe', 'pipe', 'inherit'],
  env: { ...process.env, VORDA_APP_STUN_SERVER: 'stun:127.0.0.1:3478' },
});
const next = messages(native.stdout);
const send = (command, args) => native.stdin.write(JSON.stringify({ command, args }) + '\n');
const browser = await launchChromium();
try {
  send('screenshare_broadcast_create_peer', { options: { session_id: 'room.1', peer_id: 'student-1' } });
  const created = await next((m) => m.type === 'reply' && m.command === 'screenshare_broadcast_create_peer', 'offer');
  const offer = JSON.parse(created.reply).offer_sdp;
  const page = await browser.newPage();
  const { answer } = await answerOffer(page, offer);
  writeFileSync(join(outDir, 'native-broadcast-offer.sdp'), offer);
  writeFileSync(join(outDir, 'chromium-answer.sdp'), answer);
} finally {
  await browser.close();
  native.stdin.end();
  native.kill();
}
