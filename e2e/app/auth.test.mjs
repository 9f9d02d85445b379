// Sign-in in the real application against the classroom stand-in started as scripts/run.sh starts it: the demo
// teacher signs in from the page keeping the login (lease held at the service, the MFA set-up asked for, no token in
// local storage), enrols the second factor in the dialog (the test reads the QR code and computes the codes), which
// saves the auto-login pair in the native teacher store; the application quit and started again with the same HOME
// signs the teacher in by itself with one lease at the service; the sign-out gives the lease back and clears the
// stores. A student of the demo school gets a session and a lease. Another device's claims, sent from here, and the
// stand-in's lease table show whether the service holds a lease. Needs TOVANTA_EXE, TOVANTA_E2E_WORK, a display, a
// session bus and zbarimg.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { createHmac } from 'node:crypto';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { AppInstance, poll } from './driver.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');
const root = join(dirname(fileURLToPath(import.meta.url)), '../..');
const folder = join(work, 'auth');
const TEACHER = { email: 'teacher@demo.tovanta.example', password: 'tovanta-demo' };
const STUDENT = {
  SchoolName: '토반타초등학교',
  UserName: '이학생',
  studentGrade: 5,
  studentClass: 1,
  studentNumber: 7,
  schoolId: 1001,
  neisOfficeCode: 'B10',
  schoolCode: '7011001',
  accountKind: 'student',
};

const teacherStore = join(folder, 'app/home/.config/com.halvorn.app/teacher_autologin.json');
// The dialog's button texts.
const DIALOG = { enrolNow: '지금 등록하기', confirmEnrolment: '등록 확인', continue: '계속', verify: '인증' };

let standin;
let instance;

const serviceEnv = () => ({ TOVANTA_SERVICE_URL: standin.url, TOVANTA_ACCOUNT_URL: standin.url });

// The stand-in's unexpired teacher leases, read from its database beside the running service.
function teacherLeases() {
  const Database = createRequire(join(root, 'tools/classroom-standin/package.json'))('better-sqlite3');
  const db = new Database(join(folder, 'service-data/tovanta-standin/standin.sqlite'), { readonly: true });
  try {
    return db
      .prepare("SELECT lease_id, device_id FROM leases WHERE account LIKE 'user:%' AND expires_at > ?")
      .all(Date.now());
  } finally {
    db.close();
  }
}

// The authenticator app's side: six-digit time-based codes over HMAC-SHA-1 in 30 s steps from a base32 secret.
function totpCode(secret, nowMs = Date.now()) {
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';
  let bits = '';
  for (const char of secret.replace(/=+$/, '').toUpperCase()) {
    bits += alphabet.indexOf(char).toString(2).padStart(5, '0');
  }
  const key = Buffer.from(bits.match(/.{8}/g).map((byte) => Number.parseInt(byte, 2)));
  const counter = Buffer.alloc(8);
  counter.writeBigUInt64BE(BigInt(Math.floor(nowMs / 30_000)));
  const digest = createHmac('sha1', key).update(counter).digest();
  const offset = digest[digest.length - 1] & 0x0f;
  return String((digest.readUInt32BE(offset) & 0x7fffffff) % 1_000_000).padStart(6, '0');
}

// Reads the enrolment QR code as a phone would: its dark modules from the page, drawn into a bitmap with a quiet
// zone and decoded by zbarimg; gives the secret of the otpauth address.
async function scanEnrolmentQr(page) {
  const path = await page.waitFor(
    'the enrolment QR code',
    `document.querySelector('svg[aria-label="QR"] path')?.getAttribute('d')`,
  );
  const dark = new Set([...path.matchAll(/M(\d+) (\d+)/g)].map((m) => `${m[1]},${m[2]}`));
  const modules = Math.max(...[...dark].flatMap((key) => key.split(',').map(Number))) + 1;
  const quiet = 4;
  const scale = 4;
  const span = (modules + 2 * quiet) * scale;
  const rows = [];
  for (let y = 0; y < span; y++) {
    const row = [];
    for (let x = 0; x < span; x++) {
      row.push(dark.has(`${Math.floor(x / scale) - quiet},${Math.floor(y / scale) - quiet}`) ? 1 : 0);
    }
    rows.push(row.join(' '));
  }
  const address = await new Promise((resolve, reject) => {
    const child = execFile('zbarimg', ['--quiet', '--raw', 'pbm:-'], (error, stdout) =>
      error ? reject(error) : resolve(stdout.trim()),
    );
    child.stdin.end(`P1\n${span} ${span}\n${rows.join('\n')}\n`);
  });
  const secret = new URL(address).searchParams.get('secret');
  assert.ok(address.startsWith('otpauth://totp/') && secret, 'an otpauth address with a secret');
  return secret;
}

// Types into the dialog's input with the given label as React sees typing.
const fill = (label, value) => `(() => {
  const input = document.querySelector('input[aria-label=${JSON.stringify(label)}]');
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, ${JSON.stringify(value)});
  input.dispatchEvent(new Event('input', { bubbles: true }));
  return true;
})()`;

// Clicks the enabled button with this text; false while there is none.
const click = (text) => `(() => {
  const button = [...document.querySelectorAll('button')].find((b) => b.textContent === ${JSON.stringify(text)});
  if (!button || button.disabled) return false;
  button.click();
  return true;
})()`;

function standinScript(...args) {
  const env = { ...process.env, XDG_DATA_HOME: join(folder, 'service-data') };
  delete env.TOVANTA_SERVICE_URL;
  return new Promise((resolve, reject) => {
    execFile('bash', [join(root, 'scripts/standin.sh'), ...args], { env }, (error, stdout, stderr) => {
      if (error) reject(new Error(`standin.sh ${args.join(' ')}: ${stderr || error.message}`));
      else resolve(Object.fromEntries(stdout.trim().split('\n').filter(Boolean).map((line) => line.split('='))));
    });
  });
}

async function call(path, { method = 'POST', body, headers = {} } = {}) {
  const response = await fetch(`${standin.url}/api/v1${path}`, {
    method,
    headers: { 'Content-Type': 'application/json', Origin: 'tovanta://localhost', ...headers },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: response.status, body: await response.json().catch(() => null) };
}

// A claim of the teacher's account from another device: refused while this instance holds the lease.
async function otherDeviceClaimsTeacher() {
  const signIn = await call('/license/user/sign-in', { body: { ...TEACHER, scope: 'teacher' } });
  const token = signIn.body.accessToken ?? signIn.body.data?.accessToken;
  return call('/license/user/session/claim', {
    body: { deviceId: 'other-device' },
    headers: { Authorization: `Bearer ${token}`, 'X-Device-ID': 'other-device' },
  });
}

before(async () => {
  // A fresh service: the demo teacher is not yet enrolled in the second factor.
  rmSync(join(folder, 'service-data'), { recursive: true, force: true });
  const started = await standinScript('start');
  standin = { url: started.TOVANTA_SERVICE_URL, pid: started.STANDIN_PID };
  instance = await AppInstance.start(exe, join(folder, 'app'), serviceEnv());
});

after(async () => {
  await instance?.stop();
  if (standin) await standinScript('stop', standin.pid);
});

const state = (page) =>
  page.evaluate(`(() => {
    const s = window.__tovantaE2E.auth.getState();
    return { mode: s.authMode, authenticated: s.isAuthenticated, saving: s.isSaveLogin, initializing: s.isInitializing,
             challenge: s.mfaChallenge && s.mfaChallenge.kind, userName: s.profile.UserName,
             sessionKey: s.profile.sessionKey ?? null, hasToken: !!s.token };
  })()`);

// The sign-out's toast: success only when every retried clean-up succeeded.
const lastToastIsLogoutSuccess = (page) =>
  page.evaluate(`(() => {
    const hooks = window.__tovantaE2E;
    return hooks.toastStore.getToasts().at(-1)?.message === hooks.t('common.logoutSuccess');
  })()`);

const localStorageText = `Object.keys(localStorage).map((k) => k + '=' + localStorage.getItem(k)).join('\\n')`;

test('the demo teacher keeps the login through MFA enrolment, is signed in after a restart, signs out', async () => {
  let page = await instance.page();
  await poll('the start-up restore', async () => (await state(page)).initializing === false);
  assert.equal(await page.evaluate(`window.__tovantaE2E.auth.signIn(${JSON.stringify(TEACHER.email)},
    ${JSON.stringify(TEACHER.password)}, true)`), true);
  const signedIn = await state(page);
  assert.deepEqual(
    { ...signedIn, userName: !!signedIn.userName },
    { mode: 0, authenticated: true, saving: false, initializing: false, challenge: 'setup', userName: true,
      sessionKey: null, hasToken: true },
  );
  const accessToken = await page.evaluate('window.__tovantaE2E.auth.getState().token.accessToken');
  assert.doesNotMatch(await page.evaluate(localStorageText), new RegExp(accessToken.slice(-24)));
  assert.equal((await otherDeviceClaimsTeacher()).status, 409);
  assert.equal(existsSync(teacherStore), false);

  // The enrolment as the teacher goes through the dialog, the test playing the authenticator app.
  await page.evaluate(fill('password', TEACHER.password));
  await page.waitFor('the enrolment to start', click(DIALOG.enrolNow));
  const secret = await scanEnrolmentQr(page);
  await page.evaluate(fill('enrolment code', totpCode(secret)));
  await page.waitFor('the enrolment confirmed', click(DIALOG.confirmEnrolment));
  await page.waitFor('the backup codes', `document.querySelectorAll('ol[aria-label="backup codes"] li').length > 0`);
  await page.evaluate(`document.querySelector('ol[aria-label="backup codes"]').closest('[role="dialog"]').querySelector('input[type="checkbox"]').click()`);
  await page.waitFor('the step after the backup codes', click(DIALOG.continue));
  await page.evaluate(fill('code', totpCode(secret)));
  await page.waitFor('the code check', click(DIALOG.verify));
  await poll('the auto-login pair saved', async () => {
    const s = await state(page);
    return s.saving && s.challenge === null;
  });

  const saved = JSON.parse(readFileSync(teacherStore, 'utf8'));
  const current = await page.evaluate('window.__tovantaE2E.auth.getState().token');
  assert.deepEqual({ accessToken: saved.accessToken, refreshToken: saved.refreshToken }, current);
  const stored = await page.evaluate(localStorageText);
  for (const token of [current.accessToken, current.refreshToken]) {
    assert.doesNotMatch(stored, new RegExp(token.slice(-24)));
  }
  const leaseBefore = teacherLeases();
  assert.equal(leaseBefore.length, 1);

  // Quit as the user would, then start again with the same HOME: the restore signs the teacher in by itself.
  await page.evaluate('void window.__tovantaE2E.OrvelAPI.system.quit().catch(() => null)').catch(() => undefined);
  page.close();
  const exited = await Promise.race([instance.exit, new Promise((resolve) => setTimeout(resolve, 30_000, null))]);
  assert.ok(exited, 'the application did not quit');
  instance = await AppInstance.start(exe, join(folder, 'app'), serviceEnv(), { fresh: false });
  page = await instance.page();
  await poll('the start-up restore', async () => (await state(page)).initializing === false);
  const restored = await state(page);
  assert.deepEqual(
    { ...restored, userName: undefined, sessionKey: undefined },
    { mode: 0, authenticated: true, saving: true, initializing: false, challenge: null, userName: undefined,
      sessionKey: undefined, hasToken: true },
  );
  await poll('the profile', async () => (await state(page)).userName);
  const leaseAfter = teacherLeases();
  assert.equal(leaseAfter.length, 1, 'one active lease');
  assert.notEqual(leaseAfter[0].lease_id, leaseBefore[0].lease_id, 'the restart claimed the lease again');
  assert.equal(leaseAfter[0].device_id, leaseBefore[0].device_id);
  assert.equal((await otherDeviceClaimsTeacher()).status, 409);

  assert.equal(await page.evaluate('window.__tovantaE2E.auth.signOut()'), true);
  const signedOut = await state(page);
  assert.equal(signedOut.authenticated, false);
  assert.equal(signedOut.hasToken, false);
  assert.equal(await page.evaluate(`window.__tovantaE2E.StorageHelper.getAutoLoginMode()`), 'none');
  assert.equal(existsSync(teacherStore), false);
  assert.ok(await lastToastIsLogoutSuccess(page), 'every clean-up of the sign-out succeeded');
  assert.deepEqual(teacherLeases(), []);
  const claimed = await otherDeviceClaimsTeacher();
  assert.equal(claimed.status, 200, JSON.stringify(claimed.body));
  assert.doesNotMatch(instance.log(), new RegExp(current.refreshToken.slice(-24)));
  page.close();
});

test("a student's profile for the demo school opens a session and a lease at the service", async () => {
  const page = await instance.page();
  await page.evaluate('window.__tovantaE2E.auth.setMode(1)');
  assert.equal(
    await page.evaluate(`window.__tovantaE2E.auth.setProfile(${JSON.stringify(STUDENT)}, { requireActiveLoginClaim: true })`),
    true,
  );
  const signedIn = await state(page);
  assert.match(signedIn.sessionKey ?? '', /^ss_/);
  assert.equal(signedIn.mode, 1);
  const other = await call('/student/session', {
    body: {
      schoolName: STUDENT.SchoolName, userName: STUDENT.UserName, studentGrade: '5', studentClass: '1',
      studentNumber: '7', claimActiveLogin: true, deviceId: 'other-device', schoolId: 1001,
      neisOfficeCode: 'B10', neisSchoolCode: '7011001',
    },
    headers: { 'X-Device-ID': 'other-device' },
  });
  assert.equal(other.status, 409, JSON.stringify(other.body));

  // The waiting-room screens configure the watcher for the student; the sign-out switches it off completely.
  const configured = await page.evaluate(`(async () => {
    const reply = await window.__tovantaE2E.autoConnectWatcher.configureAutoConnectWatcher({
      accountKind: 'student', schoolCode: ${JSON.stringify(STUDENT.schoolCode)}, grade: '5', classNum: '1',
      sessionKey: window.__tovantaE2E.auth.getState().profile.sessionKey, deviceId: 'this-device',
      licenseBaseUrl: ${JSON.stringify(standin.url)}, proxyBaseUrl: ${JSON.stringify(standin.url)},
      registerAutostart: false, startNow: false,
    });
    return typeof reply === 'string' ? JSON.parse(reply) : reply;
  })()`);
  assert.deepEqual(
    { enabled: configured.enabled, configured: configured.configured, accountKind: configured.accountKind },
    { enabled: true, configured: true, accountKind: 'student' },
  );
  assert.equal(await page.evaluate('window.__tovantaE2E.auth.signOut()'), true);
  const status = await page.evaluate(`window.__tovantaE2E.OrvelAPI.invoke('orvel_autoconnect_get_status')
    .then((reply) => (typeof reply === 'string' ? JSON.parse(reply) : reply))`);
  assert.deepEqual({ enabled: status.enabled, configured: status.configured }, { enabled: false, configured: false });
  assert.ok(await lastToastIsLogoutSuccess(page));
  page.close();
});
