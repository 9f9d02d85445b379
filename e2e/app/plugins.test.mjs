// The plugins' page API in the running shell through CDP: every plugin member is on __ORVEL__, files are written,
// renamed and read under the application data folder, the web view's data folder stays shut, a notification
// reaches the notification server, and global shortcuts are refused. Needs TOVANTA_EXE, TOVANTA_E2E_WORK, a
// display and a session bus with dunst.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { AppInstance, poll } from './driver.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');

const run = (program, args) =>
  new Promise((resolve, reject) =>
    execFile(program, args, (error, stdout, stderr) => (error ? reject(new Error(stderr || error.message)) : resolve(stdout))),
  );

describe('the plugins in the running shell', () => {
  let instance;
  let main;
  let dunst;

  before(async () => {
    dunst = spawn('dunst', [], { stdio: 'ignore' });
    instance = await AppInstance.start(exe, join(work, 'plugins'), {});
    main = await instance.page();
    await main.waitFor('the page API', 'window.__ORVEL__ !== undefined && document.readyState === "complete"');
  });

  after(async () => {
    main?.close();
    await instance?.stop();
    dunst?.kill();
  });

  test('scripts 2 to 7 installed their members after the page API', async () => {
    const members = await main.evaluate('Object.keys(window.__ORVEL__).join(",")');
    for (const name of ['core', 'window', 'clipboardManager', 'dialog', 'fs', 'globalShortcut', 'notification', 'shell']) {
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
});
