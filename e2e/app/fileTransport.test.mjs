// File bytes peer to peer between two real instances of the application (teacher and student, each with its own
// HOME) in one class room of the classroom stand-in in this process, entered through the page's room services. The
// student's page listens on the page's file transport; the teacher's page sends the metadata, the 6,400 chunks of a
// 100 MiB file (each encrypted by the shell) and the completion over a real WebRTC data channel. The student's
// handlers see every chunk in order, decrypted by the shell, and the CRC-32C of what arrived is the source's. Then
// the student's instance is killed: once the teacher's connection has noticed, its next send answers false within
// 2 s and leaves nothing queued. Runs in a network namespace of its own (see its CTest entry) under a virtual
// display; needs TOVANTA_EXE and TOVANTA_E2E_WORK.
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { LOOPBACK_WEBRTC_FLAGS, allowHostCandidates } from './classRoomHooks.mjs';
import { AppInstance, passFirstStart, poll } from './driver.mjs';
import { call, enterOneRoom } from './roomByHooks.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');

const TEACHER = 'teacher-1';
const STUDENT = 'student-ft-1';
const FILE_SIZE = 100 * 1024 * 1024;
const CHUNK_SIZE = 16 * 1024;
const TOTAL_CHUNKS = FILE_SIZE / CHUNK_SIZE;

// In the student's page: receive handlers that keep what arrived (count, order, running checksum) in
// `window.__fileProbe`; the metadata's session key goes to the transport's key store as a receiver's would.
function listenForFiles({ roomId, clientId }) {
  const hook = window.__tovantaE2E.fileTransport;
  const transport = hook.transport();
  const probe = { meta: null, chunks: 0, outOfOrder: 0, bytes: 0, running: 0, complete: null, checksum: null };
  window.__fileProbe = probe;
  transport.initialize({
    roomId,
    clientId,
    isTeacher: false,
    receiveHandlers: {
      onMetadata: (sender, meta) => {
        probe.meta = { sender, fileId: meta.fileId, fileSize: meta.fileSize, totalChunks: meta.totalChunks, checksum: meta.checksum };
        transport.cacheSessionKey(meta.fileId, meta.sessionKey);
      },
      onChunk: (_sender, chunk) => {
        if (chunk.chunkIndex !== probe.chunks) probe.outOfOrder += 1;
        probe.chunks += 1;
        probe.bytes += chunk.data.length;
        probe.running = hook.crc32c.update(probe.running, chunk.data);
      },
      onComplete: (sender, done) => {
        probe.complete = { sender, fileId: done.fileId };
        probe.checksum = hook.crc32c.finalize(probe.running);
      },
    },
  });
  return true;
}

// In the teacher's page: connect to the student and wait for the channel; how the connection stands is read before
// a failed wait drops it.
async function connectTo({ roomId, clientId, partner }) {
  const transport = window.__tovantaE2E.fileTransport.transport();
  transport.initialize({ roomId, clientId, isTeacher: true });
  await transport.connectToPeer(partner);
  let last = null;
  const watch = setInterval(() => (last = transport.dataChannels().snapshot(partner)), 250);
  const open = await transport.waitForPeerChannel(partner);
  clearInterval(watch);
  return { open, last };
}

// In a page: warnings and errors the page logs, kept for the test's report.
function keepWarnings() {
  const kept = [];
  window.__keptWarnings = kept;
  for (const level of ['warn', 'error']) {
    const original = console[level].bind(console);
    console[level] = (...args) => {
      if (kept.length < 200) kept.push(`${level}: ${args.map((a) => (typeof a === 'string' ? a : JSON.stringify(a))).join(' ')}`.slice(0, 400));
      original(...args);
    };
  }
  return true;
}

// In the teacher's page: a deterministic 100 MiB file, made chunk by chunk twice (once for its checksum, once to
// send). Each chunk is encrypted by the shell while the one before it is on its way.
async function sendFile({ partner, fileSize, chunkSize }) {
  const hook = window.__tovantaE2E.fileTransport;
  const transport = hook.transport();
  const totalChunks = Math.ceil(fileSize / chunkSize);
  const chunks = function* () {
    let state = 0x9e3779b9;
    for (let index = 0; index < totalChunks; index += 1) {
      const bytes = new Uint8Array(Math.min(chunkSize, fileSize - index * chunkSize));
      const words = new Uint32Array(bytes.buffer, 0, bytes.length >>> 2);
      for (let i = 0; i < words.length; i += 1) {
        state ^= state << 13;
        state ^= state >>> 17;
        state ^= state << 5;
        words[i] = state >>> 0;
      }
      yield bytes;
    }
  };
  let running = 0;
  for (const bytes of chunks()) running = hook.crc32c.update(running, bytes);
  const checksum = hook.crc32c.finalize(running);

  const sessionKey = await hook.encryption.generateSessionKey();
  const fileId = 'e2e-file-100mib';
  const started = performance.now();
  const results = { metadata: false, chunksSent: 0, chunksRefused: 0, complete: false };
  results.metadata = await transport.sendMetadata(partner, {
    fileId, fileName: 'e2e.bin', fileSize, totalChunks, chunkSize, checksum, sessionKey,
  });
  let index = 0;
  let preparing = null;
  const source = chunks();
  const prepareNext = () => {
    const next = source.next();
    if (next.done) return null;
    const chunkIndex = index++;
    return transport.prepareChunk({ fileId, chunkIndex, totalChunks, chunkData: next.value, sessionKey });
  };
  preparing = prepareNext();
  while (preparing) {
    const prepared = await preparing;
    preparing = prepareNext();
    if (await transport.sendPreparedChunk(partner, prepared)) results.chunksSent += 1;
    else results.chunksRefused += 1;
  }
  results.complete = await transport.sendComplete(partner, fileId);
  return { ...results, fileId, checksum, sendMs: Math.round(performance.now() - started) };
}

// In the teacher's page: how the transport's connections to the partner stand.
function partnerState(partner) {
  return window.__tovantaE2E.fileTransport.transport().dataChannels().snapshot(partner);
}

const gone = (state) =>
  [state.send, state.recv].some((peer) => peer && (['failed', 'closed'].includes(peer.connectionState) || ['failed', 'closed'].includes(peer.iceConnectionState))) ||
  ['closing', 'closed'].includes(state.channels['file-transfer']?.send);

test('100 MiB from teacher to student over the file transport; a killed student is refused at once', { timeout: 600_000 }, async () => {
  const env = { TOVANTA_LOG: 'info', QTWEBENGINE_CHROMIUM_FLAGS: LOOPBACK_WEBRTC_FLAGS };
  const teacherApp = await AppInstance.start(exe, join(work, 'teacher'), env, { standin: true });
  const studentApp = await AppInstance.start(exe, join(work, 'student'), env, { standin: true });
  try {
    const [teacher, student] = await Promise.all([teacherApp.page(), studentApp.page()]);
    await Promise.all([passFirstStart(teacher), passFirstStart(student)]);

    const created = await enterOneRoom({
      standinUrl: teacherApp.standin.url, teacher, student, teacherId: TEACHER, studentId: STUDENT,
    });

    await Promise.all([call(teacher, keepWarnings), call(student, keepWarnings)]);
    await Promise.all([call(teacher, allowHostCandidates), call(student, allowHostCandidates)]);
    assert.equal(await call(student, listenForFiles, { roomId: created.roomId, clientId: STUDENT }), true);
    const connected = await call(teacher, connectTo, { roomId: created.roomId, clientId: TEACHER, partner: STUDENT });
    if (!connected.open) {
      const studentSide = await call(student, partnerState, TEACHER);
      const warnings = await Promise.all([teacher, student].map((page) => page.evaluate('window.__keptWarnings')));
      assert.fail(`the data channel to the student did not open: ${JSON.stringify({ teacher: connected.last, student: studentSide, warnings })}`);
    }

    const sent = await call(teacher, sendFile, { partner: STUDENT, fileSize: FILE_SIZE, chunkSize: CHUNK_SIZE });
    console.log(`sent ${FILE_SIZE} bytes in ${sent.sendMs} ms`);
    assert.deepEqual(
      { metadata: sent.metadata, chunksSent: sent.chunksSent, chunksRefused: sent.chunksRefused, complete: sent.complete },
      { metadata: true, chunksSent: TOTAL_CHUNKS, chunksRefused: 0, complete: true },
    );

    const arrived = await poll('the file complete at the student', async () => {
      const probe = await student.evaluate('window.__fileProbe');
      return probe.complete ? probe : null;
    }, 240_000);
    assert.deepEqual(arrived.meta, { sender: TEACHER, fileId: sent.fileId, fileSize: FILE_SIZE, totalChunks: TOTAL_CHUNKS, checksum: sent.checksum });
    assert.deepEqual(
      { chunks: arrived.chunks, outOfOrder: arrived.outOfOrder, bytes: arrived.bytes, complete: arrived.complete, checksum: arrived.checksum },
      { chunks: TOTAL_CHUNKS, outOfOrder: 0, bytes: FILE_SIZE, complete: { sender: TEACHER, fileId: sent.fileId }, checksum: sent.checksum },
    );
    assert.doesNotMatch(teacherApp.log() + studentApp.log(), /Chunk processing failed/);

    // The student's machine goes away without a word.
    studentApp.child.kill('SIGKILL');
    const killedAt = Date.now();
    const state = await poll('the teacher’s connection to notice the student gone', async () => {
      const snapshot = await call(teacher, partnerState, STUDENT);
      return gone(snapshot) ? snapshot : null;
    }, 120_000);
    console.log(`teacher noticed after ${Date.now() - killedAt} ms:`, JSON.stringify(state));
    const refused = await teacher.evaluate(`(async () => {
      const transport = window.__tovantaE2E.fileTransport.transport();
      const started = performance.now();
      const sent = await transport.sendComplete(${JSON.stringify(STUDENT)}, 'after-kill');
      return { sent, ms: performance.now() - started, state: transport.dataChannels().snapshot(${JSON.stringify(STUDENT)}) };
    })()`);
    assert.equal(refused.sent, false);
    assert.ok(refused.ms < 2_000, `the send took ${refused.ms} ms`);
    assert.equal(refused.state.channels['file-transfer'].queued, 0);
    teacher.close();
    student.close();
  } finally {
    await Promise.all([teacherApp.stop(), studentApp.stop()]);
  }
  rmSync(join(work, 'teacher'), { recursive: true, force: true });
  rmSync(join(work, 'student'), { recursive: true, force: true });
});
