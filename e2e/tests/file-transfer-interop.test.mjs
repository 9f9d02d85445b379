// Debian's headless Chromium receives files from the native file sender through its seven commands: signalling
// with Chromium's candidates before its answer, a 5 MiB + 123-byte file in 64 KiB chunks, a retransmission and a
// transfer to two pages at once. The test parses the frames each page got and decrypts every chunk with
// node:crypto. Run inside a network namespace with a private address on "eth0"; TOVANTA_FILE_SENDER_PEER names the
// native program that runs the commands.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createDecipheriv, randomBytes } from 'node:crypto';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { launchChromium } from '../chromium.mjs';

const CHUNK = 64 * 1024;

function messages(stream) {
  const seen = [];
  const waiters = [];
  createInterface({ input: stream }).on('line', (line) => {
    const message = JSON.parse(line);
    seen.push(message);
    for (const waiter of [...waiters]) {
      if (waiter.match(message)) {
        waiters.splice(waiters.indexOf(waiter), 1);
        waiter.resolve(message);
      }
    }
  });
  return (match, what, timeoutMs = 30_000) => {
    const found = seen.find(match);
    if (found) return Promise.resolve(found);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), timeoutMs);
      waiters.push({ match, resolve: (message) => { clearTimeout(timer); resolve(message); } });
    });
  };
}

// Answers the sender's offer in `page`; every binary message of the channel is kept in window.frames.
function receive(page, offerSdp) {
  return page.evaluate(async (sdp) => {
    const pc = new RTCPeerConnection();
    window.pc = pc;
    window.frames = [];
    window.channelLabel = null;
    pc.addEventListener('datachannel', (e) => {
      window.channelLabel = e.channel.label;
      e.channel.binaryType = 'arraybuffer';
      e.channel.addEventListener('message', (m) => window.frames.push(new Uint8Array(m.data)));
    });
    const gathered = [];
    pc.addEventListener('icecandidate', (e) => e.candidate && gathered.push(e.candidate.toJSON()));
    await pc.setRemoteDescription({ type: 'offer', sdp });
    await pc.setLocalDescription(await pc.createAnswer());
    await new Promise((resolve) => {
      if (pc.iceGatheringState === 'complete') return resolve();
      pc.addEventListener('icegatheringstatechange', () => pc.iceGatheringState === 'complete' && resolve());
      setTimeout(resolve, 5000);
    });
    return { answer: pc.localDescription.sdp, candidates: gathered };
  }, offerSdp);
}

// The frames the page got from index `from` on, once `count` frames are there in all.
async function framesOf(page, count, from = 0) {
  await page.waitForFunction((n) => window.frames.length >= n, count, { timeout: 60_000 });
  const encoded = await page.evaluate((start) => window.frames.slice(start).map((f) => {
    let text = '';
    for (let i = 0; i < f.length; i += 0x8000) text += String.fromCharCode(...f.subarray(i, i + 0x8000));
    return btoa(text);
  }), from);
  return encoded.map((text) => parseFrame(Buffer.from(text, 'base64')));
}

function parseFrame(bytes) {
  assert.ok(bytes.length >= 24);
  assert.equal(bytes[0], 1);
  assert.equal(bytes.readUInt16LE(2), 0);
  assert.ok(bytes.subarray(16, 24).equals(Buffer.alloc(8)));
  const length = bytes.readUInt32LE(12);
  assert.equal(bytes.length, 24 + length);
  return { kind: bytes[1], index: bytes.readUInt32LE(4), total: bytes.readUInt32LE(8), payload: bytes.subarray(24) };
}

function parseMetadata(payload) {
  let at = 0;
  const text = () => {
    const n = payload.readUInt16LE(at);
    const value = payload.subarray(at + 2, at + 2 + n).toString('utf8');
    at += 2 + n;
    return value;
  };
  const fileId = text();
  const fileName = text();
  const fileSize = Number(payload.readBigUInt64LE(at));
  const totalChunks = payload.readUInt32LE(at + 8);
  const chunkSize = payload.readUInt32LE(at + 12);
  at += 16;
  const checksum = text();
  assert.equal(at, payload.length);
  return { fileId, fileName, fileSize, totalChunks, chunkSize, checksum };
}

function decryptChunk(frame, key) {
  assert.equal(frame.kind, 2);
  assert.equal(frame.payload.readUInt32LE(0), 16);
  const iv = frame.payload.subarray(4, 20);
  const decipher = createDecipheriv('aes-256-cbc', key, iv);
  return Buffer.concat([decipher.update(frame.payload.subarray(20)), decipher.final()]);
}

// Checks a whole transfer as one page got it and returns the file's bytes.
function reassemble(frames, key, expected) {
  const [metadata, ...rest] = frames;
  assert.equal(metadata.kind, 1);
  assert.equal(metadata.index, 0);
  assert.equal(metadata.total, expected.totalChunks);
  assert.deepEqual(parseMetadata(metadata.payload), expected);
  const complete = rest.pop();
  assert.deepEqual({ kind: complete.kind, index: complete.index, total: complete.total, length: complete.payload.length },
    { kind: 3, index: expected.totalChunks, total: expected.totalChunks, length: 0 });
  assert.equal(rest.length, expected.totalChunks);
  return Buffer.concat(rest.map((frame, i) => {
    assert.equal(frame.index, i);
    assert.equal(frame.total, expected.totalChunks);
    return decryptChunk(frame, key);
  }));
}

test('chromium receives native file transfers', { timeout: 200_000 }, async () => {
  const peerPath = process.env.TOVANTA_FILE_SENDER_PEER;
  assert.ok(peerPath, 'TOVANTA_FILE_SENDER_PEER must name the native program');
  const dir = mkdtempSync(join(tmpdir(), 'tovanta-ft-interop-'));
  const source = randomBytes(5 * 1024 * 1024 + 123);
  const filePath = join(dir, 'source.bin');
  writeFileSync(filePath, source);
  const key = randomBytes(32);
  const totalChunks = Math.ceil(source.length / CHUNK);
  const file = { fileId: 'file-7', fileSize: source.length, totalChunks, chunkSize: CHUNK, checksum: '0badc0de' };

  const native = spawn(peerPath, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const next = messages(native.stdout);
  let commandCount = 0;
  const command = async (name, options) => {
    const id = ++commandCount;
    native.stdin.write(JSON.stringify({ command: name, args: { options }, id }) + '\n');
    const done = await next((m) => m.type === 'reply' && m.command === name && !m.taken && (m.taken = true),
      `the ${name} reply`, 90_000);
    return done.reply;
  };
  const browser = await launchChromium();
  const sessionIds = [];

  // Creates a session for a new page and connects it; returns the page.
  const connectPage = async (sessionId, peerId, fileName) => {
    sessionIds.push(sessionId);
    const created = await command('ft_native_rtc_create_sender_session', {
      sessionId, peerId, filePath, fileName, sessionKey: key.toString('hex'), iceServers: [], ...file });
    assert.ok(!created.startsWith('rejected'), created);
    const reply = JSON.parse(created);
    assert.deepEqual(Object.keys(reply), ['sessionId', 'peerId', 'offerSdp']);
    assert.match(reply.offerSdp, /m=application/);
    assert.doesNotMatch(reply.offerSdp, /a=candidate:\S+ \d+ \S+ \d+ 127\.0\.0\.1 /);

    const page = await browser.newPage();
    const { answer, candidates } = await receive(page, reply.offerSdp);
    assert.ok(candidates.length > 0, 'chromium gathered candidates');
    for (const c of candidates) {
      assert.equal(await command('ft_native_rtc_add_sender_ice_candidate', {
        sessionId, candidate: c.candidate, sdpMid: c.sdpMid ?? null, sdpMLineIndex: c.sdpMLineIndex ?? null,
        usernameFragment: c.usernameFragment ?? null }), 'null');
    }
    assert.equal(await command('ft_native_rtc_set_sender_remote_description', { sessionId, sdp: answer, type: 'answer' }),
      'null');
    await next((m) => m.type === 'event' && m.name === 'ft-native-rtc:sender-state' &&
      m.payload.sessionId === sessionId && m.payload.state === 'open', `the channel of ${sessionId} opening`);
    await page.waitForFunction(() => window.channelLabel !== null);
    assert.equal(await page.evaluate(() => window.channelLabel), 'file-transfer-binary');
    return page;
  };

  try {
    const page = await connectPage('ft.1', 'student-1', 'report.pdf');
    const candidateEvents = await next((m) => m.type === 'event' && m.name === 'ft-native-rtc:local-ice-candidate',
      'a local candidate event');
    assert.equal(candidateEvents.payload.sdpMid, '');
    assert.equal(candidateEvents.payload.sdpMLineIndex, 0);

    assert.equal(await command('ft_native_rtc_start_sender_transfer', { sessionId: 'ft.1' }), 'null');
    const complete = await next((m) => m.type === 'event' && m.name === 'ft-native-rtc:sender-complete',
      'the sender-complete event');
    assert.equal(complete.payload.sessionId, 'ft.1');
    const frames = await framesOf(page, totalChunks + 2);
    assert.ok(reassemble(frames, key, { ...file, fileName: 'report.pdf' }).equals(source));

    assert.equal(await command('ft_native_rtc_retransmit_chunks', { sessionId: 'ft.1', chunkIndices: [3, 7] }), '2');
    const resent = await framesOf(page, totalChunks + 2 + 3, totalChunks + 2);
    assert.deepEqual(resent.map((f) => [f.kind, f.index]), [[2, 3], [2, 7], [3, totalChunks]]);
    assert.ok(decryptChunk(resent[0], key).equals(source.subarray(3 * CHUNK, 4 * CHUNK)));
    assert.ok(decryptChunk(resent[1], key).equals(source.subarray(7 * CHUNK, 8 * CHUNK)));

    const pageA = await connectPage('ft.2', 'student-2', 'first.bin');
    const pageB = await connectPage('ft.3', 'student-3', 'second.bin');
    assert.equal(await command('ft_native_rtc_start_sender_transfer_multi', { sessionIds: ['ft.2', 'ft.3'] }), 'null');
    for (const target of [pageA, pageB]) {
      const got = await framesOf(target, totalChunks + 2);
      assert.ok(reassemble(got, key, { ...file, fileName: 'first.bin' }).equals(source));
    }
  } finally {
    for (const sessionId of sessionIds) await command('ft_native_rtc_remove_sender_session', { sessionId }).catch(() => {});
    native.stdin.write(JSON.stringify({ type: 'quit' }) + '\n');
    await browser.close();
    await new Promise((resolve) => {
      const timer = setTimeout(() => { native.kill(); resolve(); }, 5000);
      native.on('exit', () => { clearTimeout(timer); resolve(); });
    });
    rmSync(dir, { recursive: true, force: true });
  }
});
