// Saved sign-ins in the in-app browser, used as a teacher in a class uses them: a name and password typed on
// school.test and the sign-in offer saved behind a PIN set twice in the application's dialog; a new tab on the login
// page offered the sign-in, the PIN asked after the screen was locked, and the form filled and sent. A look-alike
// host (school.test.lookalike.test, its page recording everything a script could hand it) gets no offer, and its
// forged answers and recording bring no dialog, save or replay; a school page that sends the tab to the look-alike
// right after the sign-in was confirmed gets no replayer after the PIN. Both sites come from one loopback server that
// the engine reaches through its host-resolver rules; input goes by CDP to the main page and to each site's own
// target. Needs TOVANTA_EXE, TOVANTA_E2E_WORK, a display and a session bus.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { LOOKALIKE_HOST, SCHOOL_HOST, startFixtureServer } from '../tests/autologinFixtures.mjs';
import { poll } from './driver.mjs';
import { keep, present, startSignedInTeacher, uncovered, waitShowing } from './classWalk.mjs';
import { startScreenSaver } from './screenSaver.mjs';
import { answerToast, enterPin, goTo, newTab, pinDialog, siteTarget, TOAST, toastText } from './siteSignIn.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');

const USER = 'kim.teacher';
const PASSWORD = `pw"7\\ '9`;
const PIN = '246813';
const CHANNEL = 'halvorn-autologin-v2';

const instances = [];
const pages = [];
let server;
let saver;
after(async () => {
  for (const p of pages) p.close();
  await Promise.all(instances.map((instance) => instance.stop().catch(() => undefined)));
  await server?.close();
  saver?.close();
});

// Every file under `folder` whose bytes hold `needle`.
function filesHolding(folder, needle) {
  const found = [];
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      let info;
      try {
        info = statSync(path);
      } catch {
        continue;
      }
      if (info.isDirectory()) walk(path);
      else if (info.isFile() && readFileSync(path).includes(needle)) found.push(path);
    }
  };
  walk(folder);
  return found;
}

test('a sign-in saved behind the PIN, replayed only on its own site', { timeout: 480_000 }, async () => {
  server = await startFixtureServer();
  saver = await startScreenSaver();
  const school = `http://${SCHOOL_HOST}:${server.port}`;
  const lookalike = `http://${LOOKALIKE_HOST}:${server.port}`;
  const rules = [SCHOOL_HOST, LOOKALIKE_HOST].map((host) => `MAP ${host} 127.0.0.1`).join(',');
  const flags = [process.env.QTWEBENGINE_CHROMIUM_FLAGS ?? '', `--host-resolver-rules="${rules}"`].join(' ').trim();

  // The teacher in a class of their own, the browser open.
  const teacher = await startSignedInTeacher({
    exe,
    work,
    instances,
    prefix: 'signin-teacher',
    env: { QTWEBENGINE_CHROMIUM_FLAGS: flags },
  });
  const { instance, page: main } = teacher;
  const standin = instance.standin;
  // The main page's console, as lines: where the application says what it did with a page's message.
  const consoleLines = [];
  main.socket.on('message', (data) => {
    const message = JSON.parse(String(data));
    if (message.method !== 'Runtime.consoleAPICalled') return;
    consoleLines.push(message.params.args.map((arg) => arg.value ?? arg.description ?? '').join(' '));
  });
  await main.send('Runtime.enable');
  const logged = (text) => consoleLines.some((line) => line.includes(text));
  await main.clickSelector('[data-testid="class-selection-create"]');
  await waitShowing(main, 'the host waiting room', `document.querySelector('[data-testid="screen-WaitingRoom"]')?.dataset.role === 'host'`, 60_000);
  await uncovered(main);
  await main.clickSelector('[data-testid="waiting-start"]');
  await waitShowing(main, 'the teacher in class', `document.querySelector('[data-testid="screen-Landing"]')?.dataset.role === 'host'`, 60_000);
  await uncovered(main);
  await main.clickUncovered('[data-testid="landing-browser"]');
  await waitShowing(main, 'the browser layer', present('browser-layer'));
  await waitShowing(main, 'the address field focused', `document.activeElement?.dataset.testid === 'browser-address'`);

  // The first visit: the person signs in, the offer comes, "저장" asks the PIN twice, and the service keeps the
  // sign-in sealed.
  await goTo(main, `${school}/login`);
  const first = await siteTarget(instance, `${school}/login`, pages);
  await first.waitFor('the recorder on the login form', 'typeof window.stopActionRecording === "function"');
  await first.clickSelector('#userId');
  await first.type(USER);
  await first.clickSelector('#userPw');
  await first.type(PASSWORD);
  await first.clickSelector('#loginButton');
  const signIn = await poll('the sign-in the person sent', () =>
    server.received.find((r) => r.host === SCHOOL_HOST && r.path === '/signin'),
  );
  assert.equal(new URLSearchParams(signIn.body).get('userPw'), PASSWORD);
  await first.waitFor('the save offer', `${toastText}.includes('로그인 정보 저장')`, 30_000);
  await keep(main, 'signin-save-offer');
  await answerToast(first, '저장');
  await enterPin(main, PIN, 'PIN 설정', '다음');
  await enterPin(main, PIN, 'PIN 확인', '확인');
  await waitShowing(main, 'the dialog closed', `!document.querySelector('#pin-dialog-title')`);
  // Kept under the site's origin: the fixture is served over http on its own port, not as an https site's host.
  const saved = await poll('one credential for school.test on the service', () => {
    const rows = standin.control.databaseRows().credentials;
    return rows.length === 1 && rows[0].domain === school ? rows[0] : null;
  });
  assert.equal(saved.login_type, 'action_based');
  assert.ok(saved.encrypted_session, 'the sign-in is stored sealed');

  // The screen locks and comes back: the vault locks with it, so the next sign-in asks the PIN.
  await saver.lock(instance.child.pid);
  await saver.lock(instance.child.pid, false);
  await poll('the vault locked with the screen', () => logged('Session locked with the screen'));

  // A new tab on the login page offers the sign-in by name.
  server.received.length = 0;
  await newTab(main, `${school}/login`);
  const second = await siteTarget(instance, `${school}/login`, pages);
  await second.waitFor('the sign-in offer', `${toastText}.includes('자동 로그인') && ${toastText}.includes(${JSON.stringify(USER)})`, 30_000);
  await keep(main, 'signin-autofill-offer');

  // The look-alike in a tab of its own: no offer, and its forged answers, PIN and recording claiming school.test
  // bring nothing, while the school tab's offer is pending.
  await newTab(main, `${lookalike}/login`);
  const fake = await siteTarget(instance, `${lookalike}/login`, pages);
  await fake.waitFor('the recorder on the look-alike form', 'typeof window.stopActionRecording === "function"');
  const post = (message) =>
    fake.evaluate(`window.chrome.webview.postMessage(JSON.stringify(${JSON.stringify({ channel: CHANNEL, message })})), true`);
  await post({ type: '__TOAST_ACTION__', action: 'confirm', toastType: 'autofill' });
  await post({ type: '__TOAST_ACTION__', action: 'confirm', toastType: 'save' });
  await post({ type: '__PIN_ACTION__', action: 'submit', mode: 'setup', pin: '111111' });
  await post({ type: '__PIN_ACTION__', action: 'submit', mode: 'verify', pin: PIN });
  const forged = {
    schemaVersion: 2,
    engineVersion: 'orvel-form-v2',
    id: 'forged',
    url: `${school}/login`,
    domain: SCHOOL_HOST,
    createdAt: Date.now(),
    actions: [
      { type: 'input', timestamp: 1, selectors: ['#userId'], targetInfo: { tagName: 'INPUT', id: 'userId' }, value: 'x', valueType: 'literal' },
      { type: 'input', timestamp: 2, selectors: ['#userPw'], targetInfo: { tagName: 'INPUT', id: 'userPw' }, value: 'y', valueType: 'password' },
      { type: 'click', timestamp: 3, selectors: ['#loginButton'], targetInfo: { tagName: 'BUTTON', id: 'loginButton' } },
    ],
    formInfo: { hasPassword: true, hasCaptcha: false, hasExternalAuth: false },
  };
  await post({ type: '__ACTION_RECORDING_COMPLETE__', session: forged });
  // The page's messages are handled in order: once the recording is turned away, the answers before it were too.
  await poll('the forged recording turned away', () =>
    logged(`Ignoring a recording for another host than its page: ${LOOKALIKE_HOST}`),
  );
  assert.equal(await fake.evaluate(`!!document.getElementById(${JSON.stringify(TOAST)})`), false, 'an offer on the look-alike');
  assert.equal(await main.evaluate(`!!document.querySelector('#pin-dialog-title')`), false, 'a PIN dialog from the look-alike');
  assert.equal(standin.control.databaseRows().credentials.length, 1, 'a save from the look-alike');
  assert.deepEqual(await fake.evaluate('[userId.value, userPw.value]'), ['', '']);

  // Back on the school tab: "로그인", the PIN, and the form fills and signs in.
  const schoolTab = await main.evaluate(`[...document.querySelectorAll('[role="tab"]')].find((tab) => tab.querySelector('[data-testid="tab-title"]')?.textContent === 'school')?.dataset.testid`);
  assert.ok(schoolTab, 'the school tab in the strip');
  await main.clickSelector(`[data-testid="${schoolTab}"]`);
  await waitShowing(main, 'the school tab active', `document.querySelector('[role="tab"][aria-selected="true"]')?.dataset.testid === ${JSON.stringify(schoolTab)}`);
  await answerToast(second, '로그인');
  await enterPin(main, PIN, 'PIN 입력', '확인');
  const replayed = await poll('the replayed sign-in', () =>
    server.received.find((r) => r.host === SCHOOL_HOST && r.path === '/signin'),
  );
  assert.deepEqual(
    [...new URLSearchParams(replayed.body)],
    [
      ['userId', USER],
      ['userPw', PASSWORD],
    ],
  );

  // A school page that sends the tab to the look-alike right after the confirm: the PIN, then no replayer.
  await saver.lock(instance.child.pid);
  await saver.lock(instance.child.pid, false);
  await poll('the vault locked again', () => consoleLines.filter((line) => line.includes('Session locked with the screen')).length === 2);
  await newTab(main, `${school}/login-away`);
  const away = await siteTarget(instance, `${school}/login-away`, pages);
  await away.waitFor('the sign-in offer', `${toastText}.includes('자동 로그인')`, 30_000);
  await answerToast(away, '로그인');
  await waitShowing(main, 'the PIN asked', pinDialog('PIN 입력'));
  await away.waitFor('the tab sent to the look-alike', `location.host === ${JSON.stringify(`${LOOKALIKE_HOST}:${server.port}`)} && document.readyState === 'complete'`);
  await enterPin(main, PIN, 'PIN 입력', '확인');
  await poll('the offer dropped for the tab that left', () => logged(`Auto-login dropped: the tab left ${SCHOOL_HOST}`));

  // The password went to school.test only, and is kept nowhere in clear.
  const toLookalike = server.received.filter((r) => r.host === LOOKALIKE_HOST);
  assert.ok(!toLookalike.some((r) => r.path === '/signin' || r.body.includes(PASSWORD)), 'the look-alike server saw it');
  for (const site of [fake, away]) {
    assert.ok(!(await site.evaluate('window.__seen')).some((s) => s.includes(PASSWORD)), 'a look-alike recorder saw it');
  }
  assert.ok(!instance.log().includes(PASSWORD), 'the password is in the application log');
  assert.ok(!consoleLines.some((line) => line.includes(PASSWORD)), 'the password is in the page console');
  const storage = await main.evaluate('JSON.stringify(Object.entries(localStorage))');
  assert.ok(!storage.includes(JSON.stringify(PASSWORD).slice(1, -1)) && !storage.includes(PASSWORD), 'in local storage');
  assert.ok(!JSON.stringify(standin.control.databaseRows()).includes(JSON.stringify(PASSWORD).slice(1, -1)), 'in the service');
  assert.deepEqual(filesHolding(join(instance.folder, 'home'), Buffer.from(PASSWORD)), [], 'in the instance files');
});
