// The in-app browser's sign-in page scripts on fixture sites in Debian's headless Chromium. The page-to-host channel
// is a stub that keeps what the scripts post (window.__posted); the scripts go in as the application sends them,
// through script evaluation, so a page never sees their text.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launchChromium } from '../chromium.mjs';
import {
  LOOKALIKE_HOST,
  PORTAL_HOST,
  SCHOOL_HOST,
  hostResolverRules,
  loadPageScripts,
  pageScriptSource,
  startFixtureServer,
} from './autologinFixtures.mjs';

let browser;
let server;
let scripts;
const pages = [];

const CHANNEL_STUB = () => {
  window.__posted = [];
  window.chrome = window.chrome || {};
  window.chrome.webview = { postMessage: (text) => window.__posted.push(JSON.parse(text).message) };
};

async function open(host, path) {
  const page = await browser.newPage();
  pages.push(page);
  await page.addInitScript(CHANNEL_STUB);
  await page.goto(`http://${host}:${server.port}${path}`);
  return page;
}

const posted = (page) => page.evaluate(() => window.__posted);

async function waitForPosted(page, type, limitMs = 30_000) {
  await page.waitForFunction((t) => window.__posted.some((m) => m.type === t), type, { timeout: limitMs });
  return (await posted(page)).filter((m) => m.type === type);
}

// Types into a field as a person does: click, select what is there, type, leave the field with Tab.
async function typeField(page, selector, text) {
  await page.click(selector);
  await page.keyboard.press('Control+A');
  await page.keyboard.type(text);
  await page.keyboard.press('Tab');
}

const replayer = (session, password, host) => {
  const built = scripts.getV2ActionReplayerScript(JSON.stringify(session), password, host);
  assert.equal(built.ok, true, built.error);
  return built.script;
};

before(async () => {
  scripts = await loadPageScripts();
  server = await startFixtureServer();
  browser = await launchChromium([hostResolverRules([SCHOOL_HOST, LOOKALIKE_HOST, PORTAL_HOST])]);
});

after(async () => {
  await browser?.close();
  await server?.close();
});

describe('detector', () => {
  test('a password with selects "grade" and "classCode" is multi-step, reported once per document', { timeout: 30_000 }, async () => {
    const page = await open(SCHOOL_HOST, '/multi');
    await page.evaluate(scripts.getAutoLoginDetectionScript());
    assert.deepEqual(await waitForPosted(page, '__LOGIN_FORM_DETECTED__'), [
      { type: '__LOGIN_FORM_DETECTED__', hasForm: true, isMultiStep: true },
    ]);
    await page.evaluate(scripts.getAutoLoginDetectionScript());
    await page.evaluate(() => document.body.append(document.createElement('div')));
    await page.waitForTimeout(1000);
    assert.equal((await posted(page)).length, 1);
  });
});

describe('recorder', () => {
  test('three edits of the user name leave one input with the last value; the login button completes it', { timeout: 30_000 }, async () => {
    const page = await open(SCHOOL_HOST, '/login');
    await page.evaluate(() => document.getElementById('login').addEventListener('submit', (e) => e.preventDefault()));
    await page.evaluate(scripts.getV2ActionRecorderScript());
    for (const name of ['kim', 'kimm', 'kim.student']) await typeField(page, '#userId', name);
    await typeField(page, '#userPw', 'pa55');
    await page.click('#loginButton');
    const [{ session }] = await waitForPosted(page, '__ACTION_RECORDING_COMPLETE__');
    const inputs = session.actions.filter((a) => a.type === 'input');
    assert.deepEqual(
      inputs.map((a) => [a.targetInfo.id, a.value, a.valueType]),
      [
        ['userId', 'kim.student', 'literal'],
        ['userPw', 'pa55', 'password'],
      ],
    );
    assert.equal(session.actions.at(-1).type, 'click');
    assert.equal(session.actions.at(-1).targetInfo.id, 'loginButton');
    assert.equal(session.domain, SCHOOL_HOST);
    assert.equal(session.formInfo.loginButtonSelector, '#loginButton');
    assert.equal(scripts.isSessionComplete(session), true);
  });

  test('a recording of the password alone is not complete', { timeout: 30_000 }, async () => {
    const page = await open(SCHOOL_HOST, '/login');
    await page.evaluate(scripts.getV2ActionRecorderScript());
    await typeField(page, '#userPw', 'pa55');
    await page.evaluate(() => window.stopActionRecording());
    const [{ session }] = await waitForPosted(page, '__ACTION_RECORDING_COMPLETE__');
    assert.equal(scripts.isSessionComplete(session), false);
  });
});

describe('replayer', () => {
  test('the candidate rule', async () => {
    const page = await open(SCHOOL_HOST, '/login');
    const table = [
      [[70, 65], null],
      [[95, 90], 0],
      [[55, 44], 0],
      [[49], null],
    ];
    const chosen = await page.evaluate(
      ({ rule, table }) => {
        const choose = new Function(`${rule}; return chooseCandidate;`)();
        return table.map(([scores]) => choose(scores.map((score, i) => ({ element: i, score })))?.element ?? null);
      },
      { rule: pageScriptSource('candidateRule.page.js'), table },
    );
    assert.deepEqual(chosen, table.map(([, expected]) => expected));
  });

  // Two buttons found by a click's recorded aria label (+70) and text (+65) are too alike to choose; with a matching
  // data attribute (+95) against the recorded name (+90) the better one wins, being over 90.
  test('scored elements: 70 against 65 fails the action, 95 against 90 clicks the better one', { timeout: 60_000 }, async () => {
    const first = {
      type: 'input',
      timestamp: 1,
      selectors: ['#first'],
      targetInfo: { tagName: 'INPUT', id: 'first', name: 'first' },
      value: 'x',
      valueType: 'literal',
    };
    const click = (targetInfo) => ({ type: 'click', timestamp: 2, selectors: [], targetInfo });
    const run = async (targetInfo) => {
      const page = await open(SCHOOL_HOST, '/ambiguous');
      await page.evaluate(replayer({ schemaVersion: 2, actions: [first, click(targetInfo)] }, 'pw', SCHOOL_HOST));
      const [result] = await page
        .waitForFunction(() => window.__posted.length > 0 && window.__posted, null, { timeout: 40_000 })
        .then((handle) => handle.jsonValue());
      return { result, clicked: await page.evaluate(() => window.clicked ?? null) };
    };
    const [tooClose, clear] = await Promise.all([
      run({ tagName: 'UNKNOWN', ariaLabel: 'Go', textContent: 'sign in' }),
      run({ tagName: 'UNKNOWN', ariaLabel: 'go', name: 'n', dataAttributes: { 'data-kind': 'k' } }),
    ]);
    assert.deepEqual(tooClose, {
      result: {
        type: '__ACTION_REPLAY_FAILED__',
        successCount: 1,
        totalActions: 2,
        failedAction: { index: 2, type: 'click', error: 'All retries failed' },
      },
      clicked: null,
    });
    assert.deepEqual(clear, {
      result: { type: '__ACTION_REPLAY_COMPLETE__', successCount: 2, totalActions: 2, failedAction: null },
      clicked: 'a',
    });
  });

  test('a password of quotes, backslash, line breaks and U+2028 arrives exactly', { timeout: 30_000 }, async () => {
    const password = `it's "q"\\ \n next\r\n\u2028\u2029 </script> \${x}`;
    const page = await open(SCHOOL_HOST, '/textarea');
    const actions = [
      { type: 'input', timestamp: 1, selectors: ['#user'], targetInfo: { tagName: 'INPUT', id: 'user' }, value: 'kim', valueType: 'literal' },
      { type: 'input', timestamp: 2, selectors: ['#secret'], targetInfo: { tagName: 'TEXTAREA', id: 'secret' }, value: '', valueType: 'password' },
    ];
    await page.evaluate(replayer({ schemaVersion: 2, actions }, password, SCHOOL_HOST));
    const [result] = await waitForPosted(page, '__ACTION_REPLAY_COMPLETE__');
    assert.equal(result.successCount, 2);
    assert.equal(await page.evaluate(() => document.getElementById('secret').value), password.replace(/\r\n?/g, '\n'));
    assert.equal(await page.evaluate(() => window.__autoFilledCredentials), true);
  });
});

describe('school portal', () => {
  // Goes through the portal as a student does, with the recorder on.
  async function recordPortal() {
    const page = await open(PORTAL_HOST, '/');
    await page.evaluate(scripts.getV2ActionRecorderScript());
    await page.click('.login--item.is--student');
    await page.click('.input-search input');
    await page.fill('.box--search input', '한빛');
    await page.click('.box--search button');
    await page.click('label[for="s1"]');
    await page.click('.pick');
    await page.click('#confirmPoupOk');
    for (const [guide, text] of [['학년', '2학년'], ['반', '3반'], ['번호', '7번']]) {
      await page.click(`[data-guide="${guide}"]`);
      await page.click(`.custom-select:has([data-guide="${guide}"]) .dropdown--item:text-is("${text}")`);
    }
    await typeField(page, 'input[type="password"]', 'recorded');
    await page.evaluate(() => window.stopActionRecording());
    const [{ session }] = await waitForPosted(page, '__ACTION_RECORDING_COMPLETE__');
    return session;
  }

  test('recorded on the portal, replayed on a fresh load: 7 of 7; without the grade option it fails there', { timeout: 90_000 }, async () => {
    const session = await recordPortal();
    assert.equal(session.adapter, 'hi-learning');
    assert.deepEqual(session.adapterData, {
      school: { code: 'S100', name: '한빛중학교', address: '경기 수원' },
      grade: { value: '2', text: '2학년' },
      class: { value: '3', text: '3반' },
      number: { value: '7', text: '7번' },
    });
    assert.equal(scripts.isSessionComplete(session, 'stored'), true);

    const replay = async (host, path) => {
      const page = await open(host, path);
      await page.evaluate(replayer(session, 'stored pw', host));
      const handle = await page.waitForFunction(() => window.__posted.length > 0 && window.__posted, null, { timeout: 60_000 });
      return { page, result: (await handle.jsonValue())[0] };
    };
    const [done, missing] = await Promise.all([replay(PORTAL_HOST, '/'), replay(SCHOOL_HOST, '/portal-no-grade2')]);
    assert.deepEqual(done.result, { type: '__ACTION_REPLAY_COMPLETE__', successCount: 7, totalActions: 7, failedAction: null });
    assert.deepEqual(await done.page.evaluate(() => window.signedIn), ['한빛중학교', '2학년', '3반', '7번', 'stored pw']);
    assert.deepEqual(missing.result, {
      type: '__ACTION_REPLAY_FAILED__',
      successCount: 2,
      totalActions: 7,
      failedAction: { index: 3, type: 'hi-learning', error: '학년 선택에 실패했습니다' },
    });
  });
});

describe('look-alike host', () => {
  const PASSWORD = 'Secr3t-pw';
  const session = {
    schemaVersion: 2,
    engineVersion: 'orvel-form-v2',
    actions: [
      { type: 'input', timestamp: 1, selectors: ['#userId'], targetInfo: { tagName: 'INPUT', id: 'userId', name: 'userId' }, value: 'kim', valueType: 'literal' },
      { type: 'input', timestamp: 2, selectors: ['#userPw'], targetInfo: { tagName: 'INPUT', id: 'userPw', name: 'userPw', type: 'password' }, value: '', valueType: 'password' },
    ],
  };

  test('a replayer for school.test, and one without an allowed host, leave the look-alike untouched', { timeout: 60_000 }, async () => {
    assert.equal(scripts.getV2ActionReplayerScript(JSON.stringify(session), PASSWORD, '').ok, false);
    const page = await open(LOOKALIKE_HOST, '/login');
    await page.waitForFunction(() => window.__seen.some((s) => s.startsWith('toLowerCase:')));
    await page.evaluate(replayer(session, PASSWORD, SCHOOL_HOST));
    // The page script itself, called without an allowed host, refuses as well.
    const rule = pageScriptSource('candidateRule.page.js');
    const bare = pageScriptSource('replayer.page.js').replace('/*__CHOOSE_CANDIDATE__*/', () => rule).trim().replace(/;$/, '');
    for (const host of ['null', '""']) {
      await page.evaluate(`${bare}(${JSON.stringify(session)}, ${JSON.stringify(PASSWORD)}, ${host}, "halvorn-autologin-v2");`);
    }
    await page.waitForTimeout(3000);

    assert.deepEqual(await page.evaluate(() => [userId.value, userPw.value, window.__posted]), ['', '', []]);
    const seen = await page.evaluate(() => window.__seen);
    assert.ok(seen.length > 0);
    assert.ok(!seen.some((s) => s.includes(PASSWORD)), 'the page recorders saw the password');
    const toServer = server.received.filter((r) => r.host === LOOKALIKE_HOST);
    assert.ok(toServer.length > 0);
    assert.ok(!toServer.some((r) => r.body.includes(PASSWORD)), 'the look-alike server got the password');

    // The same replayer on the real host signs in.
    const real = await open(SCHOOL_HOST, '/login');
    await real.evaluate(replayer(session, PASSWORD, SCHOOL_HOST));
    await waitForPosted(real, '__ACTION_REPLAY_COMPLETE__');
    assert.deepEqual(await real.evaluate(() => [userId.value, userPw.value]), ['kim', PASSWORD]);
  });
});
