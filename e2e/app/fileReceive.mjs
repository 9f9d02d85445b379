// Files a teacher sends land whole on a student's machine: a teacher and a student walk into a running class through
// the screens; the teacher's page (through its test handle) announces each file on its socket, opens the data
// channel and sends the encrypted chunks on the page's file transport, as a sender does. The student's own receiver
// answers, writes report.pdf and then report (1).pdf into the dated room folder of its downloads, byte for byte,
// asks again (FILE_NACK) for a chunk held back, and lists both under "today" in the received-files window opened
// from the header; deleting one there removes it from disk. A student killed mid-file and started again leaves no
// partial file. Runs in a network namespace of its own (see its CTest entry) under a virtual display; needs
// TOVANTA_EXE and TOVANTA_E2E_WORK. Registered as the last step of a shared class of one student whose pages allow
// host candidates: the student it kills does not come back into the class.
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { restartStudent } from './classCast.mjs';
import { keep, ko, visibleText, waitShowing } from './classWalk.mjs';
import { poll } from './driver.mjs';
import { call } from './roomByHooks.mjs';

const CHUNK_SIZE = 16 * 1024;

// A deterministic file of `size` bytes; `seed` makes files differ.
function contentOf(size, seed) {
  const bytes = Buffer.alloc(size);
  let state = seed >>> 0 || 1;
  for (let i = 0; i < size; i += 1) {
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    bytes[i] = state & 0xff;
  }
  return bytes;
}

// In the teacher's page: what the students answer, kept; the page's file transport ready for the room.
function teacherListens({ roomId, clientId }) {
  const hooks = window.__tovantaE2E;
  const socket = hooks.orvelWebRTC.serviceManager().getService('fileTransfer');
  const seen = { ready: [], nack: [], complete: [], error: [] };
  window.__fileSeen = seen;
  socket.onFileReady((data) => seen.ready.push(data));
  socket.onFileNack((data) => seen.nack.push(data));
  socket.onFileComplete((data) => seen.complete.push(data));
  socket.onFileError((data) => seen.error.push(data));
  hooks.fileTransport.transport().ensureInitialized({ roomId, clientId, isTeacher: true });
  return true;
}

// In the teacher's page: one file announced, described and sent in chunks, every chunk but `withhold`, in a
// sender's order: the data channel is asked for once the student has answered ready. Resolves once everything is
// on its way.
async function sendFile({ roomId, student, fileId, fileName, base64, chunkSize, withhold, complete }) {
  const hooks = window.__tovantaE2E;
  const socket = hooks.orvelWebRTC.serviceManager().getService('fileTransfer');
  const transport = hooks.fileTransport.transport();
  const binary = atob(base64);
  const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
  const totalChunks = Math.ceil(bytes.length / chunkSize);
  const checksum = hooks.fileTransport.crc32c.calculate(bytes);
  const sessionKey = await hooks.fileTransport.encryption.generateSessionKey();
  const targetStudents = [student];
  const at = () => Date.now();
  await socket.sendRequest('FILE_PREPARE', {
    roomId, fileId, fileName, fileSize: bytes.length, targetStudents, autoOpenOnStudent: false, sessionKey, timestamp: at(),
  });
  for (let waited = 0; !window.__fileSeen.ready.some((r) => r.fileId === fileId); waited += 50) {
    if (waited > 15_000) throw new Error(`no FILE_READY for ${fileId}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  await transport.connectToPeer(student);
  if (!(await transport.waitForPeerChannel(student))) throw new Error(`the data channel to ${student} did not open`);
  await socket.sendRequest('FILE_METADATA', {
    roomId, fileId, fileName, fileSize: bytes.length, totalChunks, chunkSize, checksum, targetStudents, timestamp: at(),
  });
  await transport.sendMetadata(student, { fileId, fileName, fileSize: bytes.length, totalChunks, chunkSize, checksum, sessionKey });
  const chunkOf = (index) => bytes.slice(index * chunkSize, Math.min(bytes.length, (index + 1) * chunkSize));
  let sent = 0;
  for (let index = 0; index < totalChunks; index += 1) {
    if (withhold.includes(index)) continue;
    if (await transport.sendChunk(student, { fileId, chunkIndex: index, totalChunks, chunkData: chunkOf(index), sessionKey })) sent += 1;
  }
  window.__fileResend = async (indexes) => {
    for (const index of indexes) {
      await transport.sendChunk(student, { fileId, chunkIndex: index, totalChunks, chunkData: chunkOf(index), sessionKey });
    }
    await transport.sendComplete(student, fileId);
    await socket.sendRequest('FILE_TRANSMISSION_COMPLETE', { roomId, fileId, totalChunks, transmissionTime: 1, targetStudents, timestamp: at() });
  };
  if (complete) {
    await transport.sendComplete(student, fileId);
    await socket.sendRequest('FILE_TRANSMISSION_COMPLETE', { roomId, fileId, totalChunks, transmissionTime: 1, targetStudents, timestamp: at() });
  }
  return { sent, totalChunks, checksum };
}

// Received files: below a "Tovanta" folder in a dated folder (the data folder is also named "Tovanta").
const RECEIVED = /(^|\/)Tovanta\/\d{4}-\d{2}-\d{2}\//;
const receivedBelow = (home) => filesBelow(home).filter((path) => RECEIVED.test(path)).sort();

const seen = (page) => page.evaluate('window.__fileSeen');

// Every file below `folder`, as paths relative to it.
function filesBelow(folder) {
  if (!existsSync(folder)) return [];
  return readdirSync(folder, { recursive: true }).filter((name) => statSync(join(folder, name)).isFile());
}

function localDate() {
  const now = new Date();
  const pad = (n) => String(n).padStart(2, '0');
  return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
}

/** The received files' step in the class of one student that `cast.walked` holds; it kills the student. */
export const fileReceiveSteps = (cast) =>
  test('files from the teacher land whole in the dated room folder, listed, deletable, and never left partial', { timeout: 600_000 }, async () => {
  {
    const { teacher, student, roomCode, hostId, studentId } = cast.walked;
    const roomId = Number(await student.page.evaluate(`document.querySelector('[data-testid="screen-Landing"]').dataset.roomId`));
    assert.ok(Number.isInteger(roomId), 'the in-class screen names its room');
    assert.equal(await call(teacher.page, teacherListens, { roomId, clientId: hostId }), true);

    const studentHome = join(student.instance.folder, 'home');
    const home = existsSync(studentHome) ? studentHome : student.instance.folder;
    assert.deepEqual(receivedBelow(home), [], 'nothing received yet');

    // Two files of one name, the second with a chunk held back until the student asks for it.
    const first = contentOf(5 * CHUNK_SIZE + 100, 7);
    const second = contentOf(3 * CHUNK_SIZE + 1, 11);
    const one = await call(teacher.page, sendFile, {
      roomId, student: studentId, fileId: 'e2e-report-1', fileName: 'report.pdf', base64: first.toString('base64'),
      chunkSize: CHUNK_SIZE, withhold: [], complete: true,
    });
    assert.equal(one.sent, one.totalChunks);
    await poll('the first file confirmed', async () => (await seen(teacher.page)).complete.some((c) => c.fileId === 'e2e-report-1'), 30_000);
    const two = await call(teacher.page, sendFile, {
      roomId, student: studentId, fileId: 'e2e-report-2', fileName: 'report.pdf', base64: second.toString('base64'),
      chunkSize: CHUNK_SIZE, withhold: [1], complete: true,
    });
    assert.equal(two.sent, two.totalChunks - 1);
    const nack = await poll('the student asks for the held-back chunk', async () =>
      (await seen(teacher.page)).nack.find((n) => n.fileId === 'e2e-report-2' && n.missingChunks?.length > 0) ?? null, 30_000);
    assert.deepEqual({ studentId: nack.studentId, missingChunks: nack.missingChunks }, { studentId, missingChunks: [1] });
    await teacher.page.evaluate('window.__fileResend([1])');
    const done = await poll('the second file confirmed', async () =>
      (await seen(teacher.page)).complete.find((c) => c.fileId === 'e2e-report-2') ?? null, 30_000);
    assert.equal(done.finalChecksum, two.checksum);
    assert.deepEqual((await seen(teacher.page)).error, []);

    const folder = `Tovanta/${localDate()}/수업 [방 ${roomCode}]`;
    const received = receivedBelow(home);
    assert.equal(received.length, 2, JSON.stringify(received));
    const base = received[0].slice(0, received[0].search(RECEIVED) + (received[0].match(RECEIVED)[1] ? 1 : 0));
    assert.deepEqual(received, [`${base}${folder}/report (1).pdf`, `${base}${folder}/report.pdf`]);
    assert.ok(readFileSync(join(home, base, folder, 'report.pdf')).equals(first), 'report.pdf is the first file');
    assert.ok(readFileSync(join(home, base, folder, 'report (1).pdf')).equals(second), 'report (1).pdf is the second file');

    // The header's button lists both under today; deleting one removes it.
    await student.page.clickUncovered('[data-testid="landing-received-files"]');
    await waitShowing(student.page, 'the received files', `${visibleText(ko['fileTransfer.modal.today'])} && document.querySelectorAll('[data-testid="received-file"]').length === 2`);
    const names = await student.page.evaluate(`[...document.querySelectorAll('[data-testid="received-file-name"]')].map((n) => n.textContent)`);
    assert.deepEqual(names, ['report (1).pdf', 'report.pdf']);
    assert.ok(await student.page.evaluate(visibleText(ko['fileTransfer.modal.totalFiles'].replace('{count}', '2'))));
    await keep(student.page, 'student-received-files');
    await student.page.clickSelector('[data-testid="received-file"][data-file-id="e2e-report-1"] [data-testid="received-file-delete"]');
    await waitShowing(student.page, 'one file left', `document.querySelectorAll('[data-testid="received-file"]').length === 1`);
    assert.equal(existsSync(join(home, base, folder, 'report.pdf')), false, 'the deleted file is gone from disk');
    assert.equal(existsSync(join(home, base, folder, 'report (1).pdf')), true);
    await keep(student.page, 'student-received-files-after-delete');

    // A file cut short by a crash: its receive file is open when the student's machine dies.
    await call(teacher.page, sendFile, {
      roomId, student: studentId, fileId: 'e2e-cut', fileName: 'cut.bin', base64: contentOf(40 * CHUNK_SIZE, 3).toString('base64'),
      chunkSize: CHUNK_SIZE, withhold: [39], complete: false,
    });
    const partial = join(home, base, folder, 'cut.bin');
    await poll('the partial file on disk', async () => existsSync(partial), 30_000);
    student.instance.child.kill('SIGKILL');
    await student.instance.exit;
    assert.equal(existsSync(partial), true, 'the crash left the partial file');
    const again = await restartStudent(cast, 0);
    await again.page();
    await poll('the partial file removed after the restart', async () => !existsSync(partial), 60_000);
    assert.equal(existsSync(join(home, base, folder, 'report (1).pdf')), true, 'a received file stays');
  }
  });
