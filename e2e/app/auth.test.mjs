// Sign-in in the real application against the classroom stand-in started as scripts/run.sh starts it, driven through
// the screens: the demo teacher signs in on the teacher scene with its keep-login box ticked (lease held at the
// service, the MFA set-up asked for, no token in local storage), enrols the second factor in the dialog (the test
// reads the QR code and computes the codes), which saves the auto-login pair in the native teacher store; the
// application quit through the title bar and started again with the same HOME signs the teacher in by itself with
// one lease at the service; the class selection's sign-out gives the lease back and clears the stores. A student of
// the demo school signs in through the school search and the student form and gets a session and a lease; the class
// selection configures the background watcher and the sign-out switches it off. Another device's claims, sent from
// here, and the stand-in's lease table show whether the service holds a lease; the page's state is only read through
// the test hooks. Needs TOVANTA_EXE, TOVANTA_E2E_WORK, a display, a session bus and zbarimg.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { createHmac } from 'node:crypto';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { AppInstance, poll } from './driver.mjs';
import {
  classSelection,
  keep,
  quitThroughTitleBar,
  signOutFromClassSelection,
  startAtLanding,
  studentSignsIn,
  teacherSubmitsSignIn,
} from './classWalk.mjs';
import { clickElement, pressButton, typeInto } from './signInSteps.mjs';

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

const serviceEnv = () => ({
  TOVANTA_SERVICE_URL: standin.url,
  TOVANTA_ACCOUNT_URL: standin.url,
  TOVANTA_SCHOOL_INFO_URL: standin.url,
});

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

// Types into the dialog's input with the given label, as a person clicks into it and types.
const fill = (page, label, value) => typeInto(page, `[role="dialog"] input[aria-label=${JSON.stringify(label)}]`, value);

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
  ({ instance } = await startAtLanding({ exe, work, name: 'auth/app', instances: [], env: serviceEnv(), standin: false }));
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

// Signs out through the class selection and waits for the sign-out's own toast, which comes once every clean-up
// has run: true for its success (every retried clean-up succeeded), false for its error.
async function signOut(page) {
  const before = await page.evaluate('window.__tovantaE2E.toastStore.getToasts().map((toast) => toast.id)');
  await signOutFromClassSelection(page);
  const message = await poll('the sign-out toast', () => page.evaluate(`(() => {
    const hooks = window.__tovantaE2E;
    const ends = [hooks.t('common.logoutSuccess'), hooks.t('errors.auth.logoutError')];
    const before = ${JSON.stringify(before)};
    return hooks.toastStore.getToasts().find((toast) => !before.includes(toast.id) && ends.includes(toast.message))?.message;
  })()`), 30_000);
  return message === (await page.evaluate(`window.__tovantaE2E.t('common.logoutSuccess')`));
}

// The background watcher's state as the shell reports it.
const watcherStatus = (page) =>
  page.evaluate(`window.__tovantaE2E.OrvelAPI.invoke('orvel_autoconnect_get_status')
    .then((reply) => (typeof reply === 'string' ? JSON.parse(reply) : reply))`);

const localStorageText = `Object.keys(localStorage).map((k) => k + '=' + localStorage.getItem(k)).join('\\n')`;

test('the demo teacher keeps the login through MFA enrolment, is signed in after a restart, signs out', async () => {
  let page = await instance.page();
  await poll('the start-up restore', async () => (await state(page)).initializing === false);
  await teacherSubmitsSignIn(page, 'auth-teacher', { keepLogin: true });
  await poll('the teacher signed in, the MFA set-up asked for', async () => {
    const s = await state(page);
    return s.authenticated && s.challenge !== null;
  });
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
  await fill(page, '비밀번호', TEACHER.password);
  await keep(page, 'auth-mfa-password');
  await pressButton(page, DIALOG.enrolNow);
  const secret = await scanEnrolmentQr(page);
  await fill(page, 'OTP 코드', totpCode(secret));
  await pressButton(page, DIALOG.confirmEnrolment);
  await page.waitFor('the backup codes', `document.querySelectorAll('ol[aria-label="백업 코드"] li').length > 0`);
  await keep(page, 'auth-mfa-backup-codes');
  const savedBox = `document.querySelector('ol[aria-label="백업 코드"]').closest('[role="dialog"]').querySelector('input[type="checkbox"]')`;
  await clickElement(page, 'the backup codes kept box', savedBox);
  await page.waitFor('the box ticked', `${savedBox}.checked`, 10_000);
  await pressButton(page, DIALOG.continue);
  await fill(page, 'OTP 코드', totpCode(secret));
  await pressButton(page, DIALOG.verify);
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
  await classSelection(page, 'teacher');
  await quitThroughTitleBar(page, instance, { who: 'the teacher', keepAs: 'auth-teacher-quit-dialog' });
  page.close();
  instance = await AppInstance.start(exe, join(folder, 'app'), { TOVANTA_LOG: 'info', ...serviceEnv() }, { fresh: false });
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

  await classSelection(page, 'teacher');
  await keep(page, 'auth-teacher-restored');
  assert.ok(await signOut(page), 'every clean-up of the sign-out succeeded');
  const signedOut = await state(page);
  assert.equal(signedOut.authenticated, false);
  assert.equal(signedOut.hasToken, false);
  assert.equal(await page.evaluate(`window.__tovantaE2E.StorageHelper.getAutoLoginMode()`), 'none');
  assert.equal(existsSync(teacherStore), false);
  assert.deepEqual(teacherLeases(), []);
  const claimed = await otherDeviceClaimsTeacher();
  assert.equal(claimed.status, 200, JSON.stringify(claimed.body));
  assert.doesNotMatch(instance.log(), new RegExp(current.refreshToken.slice(-24)));
  page.close();
});

test("a student's profile for the demo school opens a session and a lease at the service", async () => {
  const page = await instance.page();
  await studentSignsIn(page, 'auth-student', undefined, String(STUDENT.studentNumber), STUDENT.UserName);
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

  // The class selection configures the watcher for the student; the sign-out switches it off completely.
  const configured = await poll('the watcher configured for the student', async () => {
    const status = await watcherStatus(page);
    return status.enabled && status.configured ? status : null;
  }, 30_000);
  assert.equal(configured.accountKind, 'student');
  assert.ok(await signOut(page), 'every clean-up of the sign-out succeeded');
  const status = await watcherStatus(page);
  assert.deepEqual({ enabled: status.enabled, configured: status.configured }, { enabled: false, configured: false });
  page.close();
});
