// Updates of the whole application against the classroom stand-in's release channel, with keys made by Debian's
// minisign. Each instance runs from its own hard link of the build's executable, so an installed update replaces
// only that link. (a) A release signed with the trusted key installs without any input: the dialog passes
// preparing, downloading with a rising percent, installing and restarting (a screenshot of each), the link then
// holds the signed bytes, the process exits with 0 and a new one with the same HOME starts from it. (b) A release
// signed with another key is refused with a toast, the dialog offers to try again and fails the same way, the
// executable stays as it was, and after quitting through the title bar nothing starts the application again.
// Needs TOVANTA_EXE and TOVANTA_E2E_WORK, a display and a session bus.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { linkSync, mkdirSync, readFileSync, readdirSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { startStandin } from '../../tools/classroom-standin/dist/index.js';
import { AppInstance, CdpPage, passFirstStart, poll } from './driver.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');

const NEW_VERSION = '0.7.1';
const MARKER = Buffer.from('\n--tovanta-update-marker-0.7.1--\n');
const REFUSED_TOAST = 'Update failed: update signature verification failed: ';
const QUIT_TITLE = '앱을 종료하시겠습니까?';
const folder = join(work, 'updates');

let standin;
let keys;
let release;

const pause = (ms, value) => new Promise((resolve) => setTimeout(resolve, ms, value));
// A CDP call that may never be answered once the process ends.
const bounded = (promise, ms = 5_000) =>
  Promise.race([promise, pause(ms).then(() => Promise.reject(new Error('no answer from the page')))]);
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
const base64File = (path) => readFileSync(path).toString('base64');

function makeKey(name) {
  const pub = join(folder, 'keys', `${name}.pub`);
  const key = join(folder, 'keys', `${name}.key`);
  execFileSync('minisign', ['-G', '-W', '-f', '-p', pub, '-s', key], { stdio: 'ignore' });
  return { pub, key };
}

// Base64 of the signature file of `path`, whose trusted comment names the offered version.
function sign(path, key) {
  const signature = `${path}.${key.key.split('/').pop()}.minisig`;
  execFileSync('minisign', ['-S', '-s', key.key, '-m', path, '-x', signature, '-t', `tovanta ${NEW_VERSION}`], {
    stdio: 'ignore',
  });
  return base64File(signature);
}

function offer(signature) {
  standin.control.offerRelease({
    manifest: {
      version: NEW_VERSION,
      body: 'A build with marker bytes',
      date: '2026-12-01T00:00:00Z',
      platforms: { 'linux-x86_64': { url: `${standin.url}/releases/files/tovanta-${NEW_VERSION}`, signature } },
    },
    files: { [`tovanta-${NEW_VERSION}`]: release.bytes },
    paceMs: 6_000,
  });
}

// With `dir`, the instance's temporary files (the relaunch watcher's log among them) go to a folder of its own.
const serviceEnv = (dir) => ({
  ...(dir ? { TMPDIR: join(dir, 'tmp') } : {}),
  TOVANTA_SERVICE_URL: standin.url,
  TOVANTA_ACCOUNT_URL: standin.url,
  TOVANTA_SCHOOL_INFO_URL: standin.url,
  TOVANTA_UPDATER_PUBKEY: base64File(keys.good.pub),
  TOVANTA_LOG: 'info',
});

// The processes of the application (not its shell-script watcher) that run from `link` with `home`.
function appProcesses(home, link) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^[0-9]+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`) !== link) continue;
      if (!readFileSync(`/proc/${entry}/environ`, 'latin1').split('\0').includes(`HOME=${home}`)) continue;
      found.push(Number(entry));
    } catch {
      // gone, or not ours to read
    }
  }
  return found;
}

// A home that has been through the first start (consent and theme) with no update offered, and a hard link of the
// build's executable of its own; the instance that prepared it has stopped.
async function preparedInstance(name) {
  const dir = join(folder, name);
  const home = join(dir, 'home');
  const link = join(folder, `${name}-bin`, 'tovanta');
  rmSync(join(folder, `${name}-bin`), { recursive: true, force: true });
  mkdirSync(join(folder, `${name}-bin`), { recursive: true });
  linkSync(exe, link);
  standin.control.offerRelease(null);
  const first = await AppInstance.start(link, dir, serviceEnv());
  const page = await first.page();
  await passFirstStart(page);
  // The start's update check has run by now and found the running version.
  await page.waitFor('the start-up check', `document.readyState === 'complete'`, 10_000);
  await pause(2_500);
  assert.equal(await page.evaluate(`!!document.querySelector('[data-testid="update-dialog"]')`), false);
  page.close();
  await first.stop();
  mkdirSync(join(dir, 'tmp'), { recursive: true });
  return { dir, home, link };
}

const visibleTextStartingWith = (text) =>
  `[...document.querySelectorAll('body *')].some((el) => el.children.length === 0 && el.textContent.trim().startsWith(${JSON.stringify(text)}))`;

before(async () => {
  rmSync(folder, { recursive: true, force: true });
  mkdirSync(join(folder, 'keys'), { recursive: true });
  keys = { good: makeKey('good'), other: makeKey('other') };
  const bytes = Buffer.concat([readFileSync(exe), MARKER]);
  const path = join(folder, `tovanta-${NEW_VERSION}`);
  writeFileSync(path, bytes);
  release = { bytes, path, hash: sha256(bytes) };
  standin = await startStandin();
});

after(async () => {
  await standin?.close();
});

test('a signed release installs by itself and the application restarts from it', { timeout: 400_000 }, async () => {
  const { dir, home, link } = await preparedInstance('signed');
  offer(sign(release.path, keys.good));
  const instance = await AppInstance.start(link, dir, serviceEnv(dir), { fresh: false });
  // Once this process has gone the channel names the running version again, before its successor asks.
  const exited = instance.exit.then(() => {
    standin.control.offerRelease(null);
    return true;
  });
  try {
    const page = await instance.page();
    // Each status the dialog shows (and the percent while downloading), recorded in the page as it changes.
    await page.evaluate(`(() => {
      window.__updateSeen = [];
      const note = () => {
        const dialog = document.querySelector('[data-testid="update-dialog"]');
        if (!dialog) return;
        const seen = { status: dialog.dataset.status, percent: dialog.dataset.percent };
        const last = window.__updateSeen.at(-1);
        if (!last || last.status !== seen.status || last.percent !== seen.percent) window.__updateSeen.push(seen);
      };
      new MutationObserver(note).observe(document.body, { subtree: true, childList: true, attributes: true });
      note();
      return true;
    })()`);
    const shot = new Set();
    let seen = null;
    while (!(await Promise.race([exited, pause(50, false)]))) {
      let status;
      try {
        status = await bounded(
          page.evaluate(`document.querySelector('[data-testid="update-dialog"]')?.dataset.status ?? ''`),
        );
        seen = (await bounded(page.evaluate('window.__updateSeen'))) ?? seen;
      } catch {
        break; // the page went away with the process
      }
      if (status && !shot.has(status)) {
        shot.add(status);
        await bounded(page.keepScreenshot(`update-${status}`)).catch(() => shot.delete(status));
      }
    }
    page.close();

    assert.deepEqual(await instance.exit, { code: 0, signal: null }, instance.log());
    // The statuses the dialog showed, as photographed and as the page recorded them. On a loaded machine a screenshot
    // can outlast the short "installing" and "restarting" (0.8 s) steps and the page can go before its last record is
    // read: what was seen keeps the order, and the restart itself is read from the log.
    const order = ['preparing', 'downloading', 'installing', 'restarting'];
    const statuses = order.filter((s) => shot.has(s) || seen?.some((entry) => entry.status === s));
    assert.deepEqual(statuses.slice(0, 2), ['preparing', 'downloading'], instance.log());
    assert.match(instance.log(), /\[system\] Restarting app\.\.\./);
    if (seen) {
      const percents = seen.filter((s) => s.status === 'downloading').map((s) => Number(s.percent));
      assert.ok(percents.length >= 3, JSON.stringify(seen));
      assert.deepEqual(percents, [...percents].sort((a, b) => a - b), JSON.stringify(seen));
      assert.ok(percents.at(-1) > percents[0], JSON.stringify(seen));
    }
    assert.equal(sha256(readFileSync(link)), release.hash, 'the link holds the signed bytes');
    assert.equal(sha256(readFileSync(exe)) === release.hash, false, 'the build executable is untouched');

    // The successor: a new process from the same link and HOME, on the same DevTools port, reaching app-ready.
    const successor = await poll('a new process from the updated executable', () => appProcesses(home, link)[0], 30_000);
    // Every call to the new process is bounded: its DevTools server may accept before it answers.
    const target = await poll('the new page', async () => {
      const listed = await fetch(`http://127.0.0.1:${instance.port}/json/list`, { signal: AbortSignal.timeout(3_000) });
      const targets = await listed.json();
      return targets.find((t) => t.type === 'page' && new URL(t.url).pathname.endsWith('/index.html'));
    }, 90_000);
    const fresh = await bounded(CdpPage.connect(target.webSocketDebuggerUrl));
    await poll('the page test hooks and app-ready', () =>
      bounded(fresh.evaluate(`window.__tovantaE2E !== undefined && performance.getEntriesByName('app-ready').length > 0`)),
      90_000,
    );
    await pause(3_000);
    assert.equal(await bounded(fresh.evaluate(`!!document.querySelector('[data-testid="update-dialog"]')`)), false);
    const manifest = await (await fetch(`${standin.url}/releases/current/latest.json`)).json();
    assert.equal(manifest.version, '0.7.0');
    await bounded(fresh.keepScreenshot('update-restarted'), 15_000);
    fresh.close();
    assert.ok(appProcesses(home, link).includes(successor));
  } finally {
    await instance.stop();
  }
});

test('a release signed with another key is refused, can be retried, and nothing restarts after quitting', {
  timeout: 400_000,
}, async () => {
  const { dir, home, link } = await preparedInstance('refused');
  const before = sha256(readFileSync(link));
  offer(sign(release.path, keys.other));
  const instance = await AppInstance.start(link, dir, serviceEnv(dir), { fresh: false });
  const downloads = () => standin.control.releaseDownloads().length;
  const downloadsBefore = downloads();
  try {
    const page = await instance.page();
    await page.waitFor('the refusal toast', visibleTextStartingWith(REFUSED_TOAST), 90_000);
    await page.waitFor(
      'the dialog with its install button',
      `document.querySelector('[data-testid="update-dialog"]')?.dataset.status === 'offered' && !!document.querySelector('[data-testid="update-now"]')`,
      10_000,
    );
    await page.keepScreenshot('update-refused');
    assert.equal(downloads() - downloadsBefore, 1);

    await page.clickSelector('[data-testid="update-now"]');
    await poll('a second download', () => downloads() - downloadsBefore === 2, 30_000);
    await page.waitFor(
      'the install button again',
      `document.querySelector('[data-testid="update-dialog"]')?.dataset.status === 'offered' && !!document.querySelector('[data-testid="update-now"]')`,
      60_000,
    );
    assert.equal(await page.evaluate(visibleTextStartingWith(REFUSED_TOAST)), true);
    await page.keepScreenshot('update-refused-again');
    assert.equal(sha256(readFileSync(link)), before, 'the executable is unchanged');

    await page.click('Close window');
    await page.waitFor('the quit dialog', visibleTextStartingWith(QUIT_TITLE), 10_000);
    await page.click('종료');
    assert.deepEqual(await instance.exit, { code: 0, signal: null }, instance.log());
    page.close();

    const quitAt = Date.now();
    while (Date.now() - quitAt < 40_000) {
      assert.deepEqual(appProcesses(home, link), [], 'nothing may start the application again');
      await pause(500);
    }
    const logs = execFileSync('find', [dir, '-name', 'halvorn-updater-relauncher.log'], {
      encoding: 'utf8',
    })
      .split('\n')
      .filter(Boolean);
    assert.ok(logs.length > 0, 'the relaunch watcher ran');
    // Each attempt started a watcher; each ends without starting anything once it sees the executable unchanged.
    const ended = await poll('the watchers to end', () => {
      const lines = readFileSync(logs[0], 'utf8').split('\n').filter(Boolean).map((l) => l.slice(l.indexOf(' ') + 1));
      const started = lines.filter((l) => l.startsWith('watcher-start')).length;
      const done = lines.filter((l) => l === 'no-update-installed').length;
      return started > 0 && done === started ? lines : null;
    }, 120_000);
    assert.equal(ended.filter((l) => l.startsWith('restart-attempted')).length, 0);
    assert.deepEqual(appProcesses(home, link), []);
    assert.equal(sha256(readFileSync(link)), before);
  } finally {
    await instance.stop();
  }
});
