// One file from the teacher to a desktop student and to a receiver of another platform at once: a teacher and a
// desktop student walk into a running class through the screens, and a scripted receiver (a page of the web build in
// headless Chromium, nativeFileReceiver.mjs) joins the room through the stand-in and answers the transport probe as
// a native-capable device. The teacher's own transmitter sends a 50 MiB file to the class: the desktop student gets
// it over the data channel and the scripted receiver from the shell's native sender, whose frames the test decodes;
// both copies carry the source's SHA-256. A chunk the scripted receiver asks for again comes back as a native frame.
// Runs in a network namespace with a private address on "eth0" (see its CTest entry) under a virtual display; needs
// TOVANTA_EXE, TOVANTA_E2E_WORK and TOVANTA_WEB_DIST.
import assert from 'node:assert/strict';
import { createDecipheriv, randomBytes } from 'node:crypto';
import { readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { launchStudentBrowser, openStudentPage, serveWebBuild } from '../../bench/classroom_share/students.mjs';
import { LOOPBACK_WEBRTC_FLAGS, allowHostCandidates } from './classRoomHooks.mjs';
import { walkIntoClass } from './classWalk.mjs';
import { poll } from './driver.mjs';
import { scriptedNativeReceiver } from './nativeFileReceiver.mjs';
import { receivedFiles, sha256 } from './receivedFiles.mjs';
import { call } from './roomByHooks.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
const webDist = process.env.TOVANTA_WEB_DIST;
assert.ok(exe && work && webDist, 'TOVANTA_EXE, TOVANTA_E2E_WORK and TOVANTA_WEB_DIST must be set');

const SIZE = 50 * 1024 * 1024;
const CHUNK = 16_384;
const SCRIPTED = 'student-native-1';

// In a page of the web build: join the room as a student through the page's services.
async function joinRoom({ clientId, roomCode }) {
  const handle = window.__tovantaE2E.orvelWebRTC;
  await handle.connectionManager().ensureConnection(clientId, null);
  const registry = handle.serviceManager();
  await registry.initializeServices(clientId);
  const state = await registry.getService('room').joinRoom(clientId, roomCode, null, { type: 'student', userName: clientId });
  return state.roomId;
}

// Frames of the native sender: a 24-byte header (version, kind, index, total, payload length), then the payload.
function parseFrame(bytes) {
  assert.ok(bytes.length >= 24);
  assert.equal(bytes[0], 1);
  const length = bytes.readUInt32LE(12);
  assert.equal(bytes.length, 24 + length);
  return { kind: bytes[1], index: bytes.readUInt32LE(4), total: bytes.readUInt32LE(8), payload: bytes.subarray(24) };
}

function decryptChunk(frame, key) {
  assert.equal(frame.kind, 2);
  assert.equal(frame.payload.readUInt32LE(0), 16);
  const decipher = createDecipheriv('aes-256-cbc', key, frame.payload.subarray(4, 20));
  return Buffer.concat([decipher.update(frame.payload.subarray(20)), decipher.final()]);
}

// The scripted receiver's frames from `from` on, fetched in batches.
async function framesOf(page, from = 0) {
  const count = await page.evaluate(() => window.__nativeReceiver.frames.length);
  const frames = [];
  for (let start = from; start < count; start += 256) {
    const encoded = await page.evaluate(({ start, end }) => window.__nativeReceiver.frames.slice(start, end).map((f) => {
      let text = '';
      for (let i = 0; i < f.length; i += 0x8000) text += String.fromCharCode(...f.subarray(i, i + 0x8000));
      return btoa(text);
    }), { start, end: Math.min(count, start + 256) });
    frames.push(...encoded.map((text) => parseFrame(Buffer.from(text, 'base64'))));
  }
  return frames;
}

const lastFrameKind = (page) => page.evaluate(() => window.__nativeReceiver.frames.at(-1)?.[1] ?? null);

// Whole files of the sent size below a desktop student's home, in its dated received folders.
const receivedCopies = (folder) => receivedFiles(folder).filter((path) => statSync(path).size === SIZE);

test('a desktop student gets the file on the data channel and a native-capable receiver from the native sender', { timeout: 600_000 }, async () => {
  const instances = [];
  const env = { QTWEBENGINE_CHROMIUM_FLAGS: LOOPBACK_WEBRTC_FLAGS };
  let site = null;
  let browser = null;
  try {
    const { teacher, student, standin, roomCode } = await walkIntoClass({
      exe, work, instances, names: { teacher: 'native-teacher', student: 'native-student' },
      env: { teacher: env, student: env },
    });
    const roomId = Number(await teacher.page.evaluate(`document.querySelector('[data-testid="screen-Landing"]').dataset.roomId`));
    await Promise.all([teacher, student].map((side) => call(side.page, allowHostCandidates)));

    site = await serveWebBuild(webDist);
    browser = await launchStudentBrowser();
    const scripted = await openStudentPage(browser, site.url, standin.url, join(work, 'scripted-receiver.log'));
    assert.equal(await scripted.evaluate(joinRoom, { clientId: SCRIPTED, roomCode }), roomId);
    await scripted.evaluate(allowHostCandidates);
    await scripted.evaluate(scriptedNativeReceiver, { clientId: SCRIPTED });
    await poll('the scripted receiver in the room', () => standin.control.roomSnapshot(roomCode).members.includes(SCRIPTED), 30_000);

    const source = join(work, 'lesson.bin');
    const bytes = randomBytes(SIZE);
    writeFileSync(source, bytes);
    const digest = sha256(bytes);

    const index = await teacher.page.evaluate(`window.__tovantaE2E.fileTransfer.send(${JSON.stringify(source)}, [], ${roomId})`);
    const run = () => teacher.page.evaluate(`window.__tovantaE2E.fileTransfer.run(${index})`);
    const fileId = await poll('the send\'s file id', async () => (await run())?.fileId ?? null, 30_000);
    const transports = await poll('the scripted receiver on the native sender', async () => {
      const modes = await teacher.page.evaluate(`window.__tovantaE2E.fileTransfer.transports(${JSON.stringify(fileId)})`);
      const ended = (await run()).result;
      assert.equal(ended, null, `the send ended before its transports were chosen: ${JSON.stringify(ended)}`);
      return modes[SCRIPTED] === 'native_webrtc_dc' ? modes : null;
    }, 120_000);
    assert.deepEqual(transports, { [student.studentId]: 'webrtc_dc', [SCRIPTED]: 'native_webrtc_dc' });

    // The native frames: metadata, every chunk in order, completion.
    const completed = await poll('the native completion frame', async () => (await run()).result ?? ((await lastFrameKind(scripted)) === 3 ? true : null), 300_000);
    assert.equal(completed, true, `the send ended before the native completion frame: ${JSON.stringify(completed)}`);
    const seen = await scripted.evaluate(() => {
      const s = window.__nativeReceiver;
      return { probes: s.probes, selects: s.selects, offers: s.offers, sessionKey: s.sessionKey, fileId: s.fileId };
    });
    assert.deepEqual({ probes: seen.probes, selects: seen.selects, offers: seen.offers },
      { probes: 1, selects: ['native-webrtc-binary'], offers: 1 });
    assert.equal(seen.fileId, fileId);
    const key = Buffer.from(seen.sessionKey, 'hex');
    const frames = await framesOf(scripted);
    assert.ok(frames.length > 0, `the native receiver got no frame; the send ended with ${JSON.stringify((await run()).result)}`);
    const totalChunks = Math.ceil(SIZE / CHUNK);
    assert.equal(frames[0].kind, 1, 'the metadata frame first');
    assert.equal(frames.at(-1).kind, 3, 'the completion frame last');
    const chunks = frames.slice(1, -1);
    assert.equal(chunks.length, totalChunks);
    chunks.forEach((frame, i) => assert.equal(frame.index, i));
    const copy = Buffer.concat(chunks.map((frame) => decryptChunk(frame, key)));
    assert.equal(sha256(copy), digest, 'the native copy is the source');

    // Asked again after the transmission's end, chunk 3 comes back natively.
    await poll('the transmission complete notice', () => scripted.evaluate(() => window.__nativeReceiver.transmissionComplete), 120_000);
    await scripted.evaluate((id) => window.__nativeReceiver.request('FILE_NACK', { fileId: id, missingChunks: [3] }), fileId);
    await poll('the resent chunk', async () => (await scripted.evaluate(() => window.__nativeReceiver.frames.length)) > frames.length, 60_000);
    const [resent] = await framesOf(scripted, frames.length);
    assert.deepEqual([resent.kind, resent.index], [2, 3]);
    assert.ok(decryptChunk(resent, key).equals(bytes.subarray(3 * CHUNK, 4 * CHUNK)));
    await scripted.evaluate((id) => window.__nativeReceiver.request('FILE_COMPLETE', { fileId: id, success: true }), fileId);

    const result = await poll('the send ended', async () => (await run()).result ?? null, 300_000);
    assert.equal(result.success, true, JSON.stringify(result));
    assert.deepEqual([...result.completedStudents].sort(), [student.studentId, SCRIPTED].sort());
    const [desktopCopy, ...more] = receivedCopies(join(work, 'native-student'));
    assert.equal(more.length, 0, 'the desktop student holds one copy');
    assert.equal(sha256(readFileSync(desktopCopy)), digest, 'the desktop copy is the source');
    const transmit = (await run()).events.map((e) => e.transmitProgress).filter((v) => typeof v === 'number');
    assert.deepEqual(transmit, [...transmit].sort((a, b) => a - b), 'the progress only rises');
    assert.equal(transmit.at(-1), 100);
  } finally {
    await browser?.close().catch(() => undefined);
    await site?.close().catch(() => undefined);
    for (const instance of instances.reverse()) await instance.stop().catch(() => undefined);
  }
});
