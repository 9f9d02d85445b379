// The plugins' page API in the running shell through CDP: every plugin member is on __ORVEL__, files are written,
// renamed and read under the application data folder, the web view's data folder stays shut, a notification
// reaches the notification server, the clipboard is read and written by xclip from outside, a folder dialog is
// answered with xdotool, `fetch` streams a large body from a loopback server, the updater finds a loopback manifest
// and refuses an update signed with a foreign key, and global shortcuts are refused. Needs TOVANTA_EXE,
// TOVANTA_E2E_WORK, a display and a session bus with dunst; minisign, xclip, xdotool and openbox.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { copyFileSync, linkSync, mkdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';
import { after, before, describe, test } from 'node:test';
import { AppInstance, poll } from './driver.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');

const run = (program, args) =>
  new Promise((resolve, reject) =>
    execFile(program, args, (error, stdout, stderr) => (error ? reject(new Error(stderr || error.message)) : resolve(stdout))),
  );

const BIG = 64 * 1024 * 1024;
// Byte i of the large body, and the sum of all of them modulo 2^32, which the page computes as well.
const bigByte = (i) => (i * 31 + (i >> 12)) & 0xff;
function bigBody() {
  const body = Buffer.alloc(BIG);
  let sum = 0;
  for (let i = 0; i < BIG; i += 1) {
    body[i] = bigByte(i);
    sum = (sum + body[i]) >>> 0;
  }
  return { body, sum };
}

function crc32(bytes) {
  let crc = ~0;
  for (const byte of bytes) {
    crc ^= byte;
    for (let k = 0; k < 8; k += 1) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
  }
  return ~crc >>> 0;
}

// An RGBA PNG of `width` x `height` pixels.
function png(width, height, rgba) {
  const chunk = (type, data) => {
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    out.write(type, 4, 'latin1');
    data.copy(out, 8);
    out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 6, 0, 0, 0], 8);
  const rows = Buffer.alloc(height * (1 + width * 4));
  for (let y = 0; y < height; y += 1) rows.set(rgba.subarray(y * width * 4, (y + 1) * width * 4), y * (1 + width * 4) + 1);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(rows)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const manifestPlatform = `linux-${{ x64: 'x86_64', arm64: 'aarch64', ia32: 'x86', arm: 'arm' }[process.arch] ?? process.arch}`;

describe('the plugins in the running shell', () => {
  let instance;
  let main;
  let dunst;
  let openbox;
  let server;
  let origin;
  let big;
  let exeCopy;
  let exeBefore;
  const folder = join(work, 'plugins');
  const scratch = join(work, 'plugins-scratch');

  before(async () => {
    dunst = spawn('dunst', [], { stdio: 'ignore' });
    openbox = spawn('openbox', [], { stdio: 'ignore' });
    rmSync(scratch, { recursive: true, force: true });
    mkdirSync(join(scratch, 'bin'), { recursive: true });
    mkdirSync(join(scratch, 'chosen'), { recursive: true });

    // An update signed with a key of our own, which the application does not trust.
    const update = Buffer.from('not the real application');
    writeFileSync(join(scratch, 'update.bin'), update);
    await run('minisign', ['-G', '-W', '-p', join(scratch, 'k.pub'), '-s', join(scratch, 'k.key')]);
    await run('minisign', ['-S', '-s', join(scratch, 'k.key'), '-m', join(scratch, 'update.bin'), '-t', 'e2e']);
    const signature = readFileSync(join(scratch, 'update.bin.minisig')).toString('base64');

    big = bigBody();
    server = createServer((request, response) => {
      if (request.url === '/big') {
        response.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': BIG });
        return response.end(big.body);
      }
      if (request.url === '/update.bin') return response.end(update);
      if (request.url === '/releases/current/latest.json') {
        return response.end(
          JSON.stringify({
            version: '99.0.0',
            body: 'e2e release',
            date: '2026-12-01T00:00:00Z',
            platforms: { [manifestPlatform]: { url: `${origin}/update.bin`, signature } },
          }),
        );
      }
      response.writeHead(404).end();
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    origin = `http://127.0.0.1:${server.address().port}`;

    // The instance runs from its own link to the executable, so that an update that wrongly installed would
    // replace the link and never the build's executable.
    exeCopy = join(scratch, 'bin', 'Tovanta');
    try {
      linkSync(exe, exeCopy);
    } catch {
      copyFileSync(exe, exeCopy);
    }
    exeBefore = statSync(exeCopy);
    instance = await AppInstance.start(exeCopy, folder, { TOVANTA_SERVICE_URL: origin });
    main = await instance.page();
    await main.waitFor('the page API', 'window.__ORVEL__ !== undefined && document.readyState === "complete"');
  });

  after(async () => {
    main?.close();
    await instance?.stop();
    dunst?.kill();
    openbox?.kill();
    server?.close();
    rmSync(scratch, { recursive: true, force: true });
  });

  test('scripts 2 to 9 installed their members after the page API', async () => {
    const members = await main.evaluate('Object.keys(window.__ORVEL__).join(",")');
    const plugins = ['clipboardManager', 'dialog', 'fs', 'globalShortcut', 'http', 'notification', 'shell', 'updater'];
    for (const name of ['core', 'window', ...plugins]) {
      assert.ok(members.split(',').includes(name), `${name} in ${members}`);
    }
  });

  test('fs writes, renames and reads under the app data folder; the web view data folder is refused', async () => {
    const result = await main.evaluate(`(async () => {
      const { fs, path } = window.__ORVEL__;
      const AppData = fs.BaseDirectory.AppData;
      await fs.mkdir('e2e', { baseDir: AppData, recursive: true });
      await fs.writeTextFile('e2e/a.txt', '안녕', { baseDir: AppData });
      await fs.rename('e2e/a.txt', 'e2e/b.txt', { oldPathBaseDir: AppData, newPathBaseDir: AppData });
      const dir = await path.appDataDir();
      const text = await fs.readTextFile(dir + '/e2e/b.txt');
      const gone = await fs.exists('e2e/a.txt', { baseDir: AppData });
      const local = await path.appLocalDataDir();
      const denied = await fs.readDir(local + '/EBWebView').then(() => 'read', (e) => String(e.message ?? e));
      const missing = await fs.readFile(dir + '/none').then(() => 'read', (e) => e.code);
      return { text, gone, denied, missing };
    })()`);
    assert.equal(result.text, '안녕');
    assert.equal(result.gone, false);
    assert.match(result.denied, /^forbidden path: /);
    assert.equal(result.missing, 'ENOENT');
  });

  test('a notification reaches the notification server', async () => {
    const permission = await main.evaluate('window.__ORVEL__.notification.requestPermission()');
    assert.equal(permission, 'granted');
    await main.evaluate(`window.__ORVEL__.notification.sendNotification({ title: '수업 알림', body: 'e2e' }).then(() => true)`);
    await poll('the notification in dunst history', async () => (await run('dunstctl', ['history'])).includes('수업 알림'));
  });

  test('global shortcuts and starting programs are refused', async () => {
    const refused = await main.evaluate(`(async () => {
      const shortcut = await window.__ORVEL__.globalShortcut.register('Ctrl+K', () => {}).then(() => 'ok', String);
      const program = await window.__ORVEL__.shell.open('https://example.org', 'xterm').then(() => 'ok', String);
      return { shortcut, program };
    })()`);
    assert.match(refused.shortcut, /not granted/);
    assert.equal(refused.program, 'starting programs is not allowed');
  });

  test('text written by the page is read by xclip; a picture put there by xclip is read with its exact pixels', async () => {
    await main.evaluate(`window.__ORVEL__.clipboardManager.writeText('수업 clipboard ✓').then(() => true)`);
    assert.equal(await run('xclip', ['-o', '-selection', 'clipboard']), '수업 clipboard ✓');

    const pixels = Buffer.from([255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 12, 34, 56, 255, 250, 128, 1, 255, 7, 8, 9, 255]);
    writeFileSync(join(scratch, 'picture.png'), png(3, 2, pixels));
    // xclip stays behind as the clipboard's owner until someone else takes it or the display ends.
    await new Promise((resolve, reject) => {
      const owner = spawn('xclip', ['-selection', 'clipboard', '-t', 'image/png', '-i', join(scratch, 'picture.png')], {
        stdio: 'ignore',
      });
      owner.once('error', reject);
      owner.once('exit', resolve);
    });
    const read = await poll('the picture on the clipboard', () =>
      main.evaluate(`(async () => {
        const image = await window.__ORVEL__.clipboardManager.readImage().catch(() => null);
        if (!image) return null;
        return { size: await image.size(), rgba: Array.from(await image.rgba()) };
      })()`),
    );
    assert.deepEqual(read.size, { width: 3, height: 2 });
    assert.deepEqual(read.rgba, Array.from(pixels));
  });

  test('a folder chosen in the open dialog with the keyboard comes back as its path', async () => {
    const chosen = join(scratch, 'chosen');
    await main.evaluate(`(window.__e2eFolder = window.__ORVEL__.dialog.open({
      directory: true, title: 'e2e folder', defaultPath: ${JSON.stringify(chosen)} }), true)`);
    const id = (await run('xdotool', ['search', '--sync', '--name', '^e2e folder$'])).trim().split('\n')[0];
    await run('xdotool', ['windowactivate', '--sync', id]);
    await run('xdotool', ['key', '--clearmodifiers', 'Return']);
    assert.equal(await main.evaluate('window.__e2eFolder'), chosen);
  });

  test('fetch streams a 64 MiB body from a loopback server', async () => {
    const result = await main.evaluate(`(async () => {
      const response = await window.__ORVEL__.http.fetch(${JSON.stringify(`${origin}/big`)});
      const reader = response.body.getReader();
      let length = 0;
      let sum = 0;
      let chunks = 0;
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        chunks += 1;
        length += value.length;
        for (let i = 0; i < value.length; i += 1) sum = (sum + value[i]) >>> 0;
      }
      return { status: response.status, type: response.headers.get('content-type'), length, sum, chunks };
    })()`);
    assert.equal(result.status, 200);
    assert.equal(result.type, 'application/octet-stream');
    assert.equal(result.length, BIG);
    assert.equal(result.sum, big.sum);
    assert.ok(result.chunks >= BIG / (64 * 1024), `${result.chunks} chunks`);
  });

  test('the updater finds the loopback manifest and refuses an update signed with a foreign key', async () => {
    const result = await main.evaluate(`(async () => {
      const update = await window.__ORVEL__.updater.check();
      if (!update) return null;
      const events = [];
      const outcome = await update.downloadAndInstall((e) => events.push(e.event)).then(() => 'installed', String);
      return { version: update.version, body: update.body, outcome, events };
    })()`);
    assert.ok(result, 'an update is offered');
    assert.equal(result.version, '99.0.0');
    assert.equal(result.body, 'e2e release');
    assert.equal(result.outcome, 'update signature verification failed: the signature was made with another key');
    assert.equal(result.events[0], 'Started');
    const after = statSync(exeCopy);
    assert.equal(after.ino, exeBefore.ino);
    assert.equal(after.size, exeBefore.size);
    assert.equal(after.mtimeMs, exeBefore.mtimeMs);
  });
});
