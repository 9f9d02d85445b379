// The desktop helpers in the running shell: the file adapter reading a 3 MiB file in three chunks, its checksum
// against the CRC-32C computed here and a write into folders that do not exist yet; the title bar's maximize button
// under a window manager; and a teacher walked into a running class answering the quick-bar events of another
// application window. Needs TOVANTA_EXE, TOVANTA_E2E_WORK, a display, a session bus and openbox.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { AppInstance, CdpPage, poll } from './driver.mjs';
import { ko, present, uncovered, walkIntoClass } from './classWalk.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');

const MIB = 1024 * 1024;

// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78), bytewise.
const CRC32C_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? (c >>> 1) ^ 0x82f63b78 : c >>> 1;
  return c >>> 0;
});
function crc32c(bytes) {
  let crc = 0xffffffff;
  for (const byte of bytes) crc = CRC32C_TABLE[(crc ^ byte) & 0xff] ^ (crc >>> 8);
  return ((crc ^ 0xffffffff) >>> 0).toString(16).padStart(8, '0');
}

describe('the desktop helpers in one instance', () => {
  let instance;
  let page;
  let openbox;
  let dataDir;

  before(async () => {
    openbox = spawn('openbox', [], { stdio: 'ignore' });
    const folder = join(work, 'desktop-helpers');
    // The classroom stand-in answers the start-up's network check, which would otherwise cover the page with its
    // dialog.
    instance = await AppInstance.start(exe, folder, {}, { standin: true });
    dataDir = join(folder, 'home/.local/share/desktop-helpers-e2e');
    mkdirSync(dataDir, { recursive: true });
    page = await instance.page();
    await page.waitFor('the page API', 'window.__ORVEL__ !== undefined && document.readyState === "complete"');
  });

  after(async () => {
    page?.close();
    await instance?.stop();
    openbox?.kill();
  });

  test('a 3 MiB file read in a batch of three chunks equals its bytes, and its checksum is its CRC-32C', async () => {
    const bytes = randomBytes(3 * MIB);
    const path = join(dataDir, 'three.bin');
    writeFileSync(path, bytes);
    const read = await page.evaluate(`(async () => {
      const adapter = window.__tovantaE2E.getFileSystemAdapter();
      const handle = await adapter.openFile(${JSON.stringify(path)});
      const chunks = await adapter.readFileChunkBatch(handle, 0, ${MIB}, 3);
      const checksum = await adapter.calculateFileChecksum(handle, 65536);
      await adapter.closeFile(handle);
      // Hex of each chunk, so the whole comes back as plain text.
      const hex = chunks.map((c) => Array.from(c, (b) => b.toString(16).padStart(2, '0')).join(''));
      return { size: handle.size, name: handle.name, lengths: chunks.map((c) => c.length), hex, checksum };
    })()`);
    assert.equal(read.size, 3 * MIB);
    assert.equal(read.name, 'three.bin');
    assert.deepEqual(read.lengths, [MIB, MIB, MIB]);
    read.hex.forEach((hex, i) => assert.ok(Buffer.from(hex, 'hex').equals(bytes.subarray(i * MIB, (i + 1) * MIB)), `chunk ${i}`));
    assert.match(read.checksum, /^[0-9a-f]{8}$/);
    assert.equal(read.checksum, crc32c(bytes));
  });

  test('writeFile makes the missing folders and writes the bytes; a missing file fails openFile', async () => {
    const path = join(dataDir, 'made/on/demand/out.bin');
    assert.equal(existsSync(join(dataDir, 'made')), false);
    const outcome = await page.evaluate(`(async () => {
      const adapter = window.__tovantaE2E.getFileSystemAdapter();
      await adapter.writeFile(${JSON.stringify(path)}, new Uint8Array([0, 1, 2, 253, 254, 255]));
      const missing = await adapter.openFile(${JSON.stringify(join(dataDir, 'absent.bin'))}).then(
        () => 'opened', (error) => String(error.message ?? error));
      return { exists: await adapter.fileExists(${JSON.stringify(path)}), missing };
    })()`);
    assert.deepEqual([...readFileSync(path)], [0, 1, 2, 253, 254, 255]);
    assert.deepEqual(outcome, { exists: true, missing: `File not found: ${join(dataDir, 'absent.bin')}` });
  });

  test("the title bar's maximize button maximizes the window and shows the restore glyph", async () => {
    await page.waitFor('the title bar', present('title-bar'), 30_000);
    await uncovered(page);
    await page.waitFor('the maximize glyph', present('window-icon-maximize'), 10_000);
    await page.clickSelector('[aria-label="Maximize window"]');
    await page.waitFor('the restore glyph', present('window-icon-restore'), 15_000);
    assert.equal(await page.evaluate(`window.__ORVEL__.window.getCurrentWindow().isMaximized()`), true);
    await page.clickSelector('[aria-label="Restore window"]');
    await page.waitFor('the maximize glyph again', present('window-icon-maximize'), 15_000);
    assert.equal(await page.evaluate(`window.__ORVEL__.window.getCurrentWindow().isMaximized()`), false);
  });
});

describe("the teacher's quick bar in another window", () => {
  const instances = [];
  let teacher;
  let other;

  before(async () => {
    ({ teacher } = await walkIntoClass({ exe, work: join(work, 'desktop-quickbar'), instances }));
  });

  after(async () => {
    other?.close();
    for (const instance of instances) await instance.stop();
  });

  test('a late window gets the state on "quickbar:ready", and an attention press shows the notice', async () => {
    // Another application window, standing in for the separate browser window: the events are the contract.
    const created = await teacher.page.evaluate(`(async () => {
      const w = new window.__ORVEL__.webviewWindow.WebviewWindow('browser-window', {
        url: '/src/orvel/ui/timer.html?mode=stopwatch', title: 'e2e-quickbar', width: 320, height: 200, focus: false,
      });
      try { await w.created; return 'created'; } catch (error) { return 'error: ' + error; }
    })()`);
    assert.equal(created, 'created');
    const target = await poll('the other window', async () =>
      (await teacher.instance.targets()).find((t) => t.type === 'page' && t.url.includes('/src/orvel/ui/timer.html')),
    );
    other = await CdpPage.connect(target.webSocketDebuggerUrl);
    await other.waitFor('its page API', 'window.__ORVEL__ !== undefined && document.readyState === "complete"');

    // The window's side: the state listener first, then the announcement.
    await other.evaluate(`(async () => {
      window.quickBarStates = [];
      await window.__ORVEL__.event.listen('quickbar:state', (e) => window.quickBarStates.push(e.payload));
      await window.__ORVEL__.event.emit('quickbar:ready', {});
      return true;
    })()`);
    await other.waitFor('a quick-bar state', 'window.quickBarStates.length > 0', 15_000);
    const state = (await other.evaluate('window.quickBarStates'))[0];
    assert.equal(state.visible, true);
    assert.deepEqual(Object.keys(state).sort(), [
      'compact',
      'isFocusActive',
      'isPresenting',
      'isShareRequesting',
      'isSharing',
      'isTouchControlActive',
      'visible',
    ]);

    await other.evaluate(`window.__ORVEL__.event.emit('quickbar:action', { type: 'attention' }).then(() => true)`);
    const notice = ko['monitoring.quickbar.notImplemented'];
    await teacher.page.waitFor(
      'the notice',
      `[...document.querySelectorAll('[data-testid="toast-stack"] [role="status"]')].some((el) => el.textContent.includes(${JSON.stringify(notice)}))`,
      15_000,
    );
  });
});
