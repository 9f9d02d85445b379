// Sign-in in the real application against the classroom stand-in started as scripts/run.sh starts it: the demo
// teacher signs in from the page keeping the login (lease held at the service, the MFA set-up asked for, no token in
// local storage), signs out (lease given back, stores cleared); a student of the demo school gets a session and a
// lease. Another device's claims, sent from here, show whether the service holds a lease. Needs TOVANTA_EXE,
// TOVANTA_E2E_WORK, a display and a session bus.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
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

let standin;
let instance;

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
  const started = await standinScript('start');
  standin = { url: started.TOVANTA_SERVICE_URL, pid: started.STANDIN_PID };
  instance = await AppInstance.start(exe, join(folder, 'app'), {
    TOVANTA_SERVICE_URL: standin.url,
    TOVANTA_ACCOUNT_URL: standin.url,
  });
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

const localStorageText = `Object.keys(localStorage).map((k) => k + '=' + localStorage.getItem(k)).join('\\n')`;

test('the demo teacher signs in keeping the login, is asked to set up MFA, and signs out', async () => {
  const page = await instance.page();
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
  const refused = await otherDeviceClaimsTeacher();
  assert.equal(refused.status, 409, JSON.stringify(refused.body));

  assert.equal(await page.evaluate('window.__tovantaE2E.auth.signOut()'), true);
  const signedOut = await state(page);
  assert.equal(signedOut.authenticated, false);
  assert.equal(signedOut.hasToken, false);
  assert.equal(await page.evaluate(`window.__tovantaE2E.StorageHelper.getAutoLoginMode()`), 'none');
  const claimed = await otherDeviceClaimsTeacher();
  assert.equal(claimed.status, 200, JSON.stringify(claimed.body));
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
  page.close();
});
