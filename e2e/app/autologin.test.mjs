// Sign-in learning and replay in the running application: a child web view opened through the page API on
// school.test's login page, the page scripts run in it as the browser runs them (script evaluation through the page
// API), the person's typing and clicks sent by CDP input to the child's own target, and every page message heard
// in the main page as "browser://autologin-message". school.test and its look-alike are served by a loopback
// server that the engine reaches as its HTTP proxy (host-resolver rules need spaces, which the engine's flag
// variable cannot carry). Needs TOVANTA_EXE, TOVANTA_E2E_WORK, a display and a session bus.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { LOOKALIKE_HOST, SCHOOL_HOST, loadPageScripts, startFixtureServer } from '../tests/autologinFixtures.mjs';
import { AppInstance, CdpPage, poll } from './driver.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');

const LABEL = 'autologin-tab';
const LOGIN_URL = `http://${SCHOOL_HOST}/login`;
const USER = 'kim.student';
const PASSWORD = `pw"1\\ '2`;

describe('sign-in learning in a child web view', () => {
  let instance;
  let main;
  let server;
  let scripts;
  let child;
  let recorded;

  const invoke = (command, args) =>
    main.evaluate(`window.__ORVEL__.core.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)}).then(() => true)`);
  const evalInChild = (script) => invoke('webview_eval', { webviewLabel: LABEL, script });
  const heard = () => main.evaluate('window.autologinMessages');
  async function heardType(type) {
    return poll(`the main page hearing ${type}`, async () => (await heard()).find((p) => p.message.type === type));
  }

  // Opens `url` in the child web view and connects to its target once the document has loaded.
  async function load(url) {
    child?.close();
    await invoke('webview_navigate', { webviewLabel: LABEL, url });
    const target = await poll(`the child target on ${url}`, async () =>
      (await instance.targets()).find((t) => t.type === 'page' && t.url === url),
    );
    child = await CdpPage.connect(target.webSocketDebuggerUrl);
    await child.waitFor(`${url} loaded`, 'document.readyState === "complete" && !!window.chrome?.webview');
    await main.evaluate('(window.autologinMessages = [], true)');
  }

  before(async () => {
    scripts = await loadPageScripts();
    server = await startFixtureServer();
    instance = await AppInstance.start(exe, join(work, 'autologin'), {
      QTWEBENGINE_CHROMIUM_FLAGS: [process.env.QTWEBENGINE_CHROMIUM_FLAGS ?? '', `--proxy-server=http://127.0.0.1:${server.port}`]
        .join(' ')
        .trim(),
    });
    main = await instance.page();
    await main.evaluate(`(async () => {
      window.autologinMessages = [];
      await window.__ORVEL__.event.listen('browser://autologin-message', (e) => window.autologinMessages.push(e.payload));
      const { Webview } = window.__ORVEL__.webview;
      const tab = new Webview(window.__ORVEL__.window.getCurrentWindow(), ${JSON.stringify(LABEL)},
        { url: 'about:blank', x: 0, y: 0, width: 900, height: 600 });
      await tab.created;
      await window.__ORVEL__.core.invoke('webview_listen_autologin_messages', { webviewLabel: ${JSON.stringify(LABEL)} });
      return true;
    })()`);
  });

  after(async () => {
    child?.close();
    main?.close();
    await instance?.stop();
    await server?.close();
  });

  test('the detector reports the login form with the page address as source', async () => {
    await load(LOGIN_URL);
    await evalInChild(scripts.getAutoLoginDetectionScript());
    const payload = await heardType('__LOGIN_FORM_DETECTED__');
    assert.deepEqual(payload, {
      webviewLabel: LABEL,
      source: LOGIN_URL,
      message: { type: '__LOGIN_FORM_DETECTED__', hasForm: true, isMultiStep: false },
    });
  });

  test('the recording of user name, password and the login click is complete with the typed values', async () => {
    await evalInChild(scripts.getV2ActionRecorderScript());
    await child.waitFor('the recorder', 'typeof window.stopActionRecording === "function"');
    await child.clickSelector('#userId');
    await child.type(USER);
    await child.clickSelector('#userPw');
    await child.type(PASSWORD);
    await child.clickSelector('#loginButton');
    const { message, source } = await heardType('__ACTION_RECORDING_COMPLETE__');
    assert.equal(source, LOGIN_URL);
    recorded = message.session;
    const inputs = recorded.actions.filter((a) => a.type === 'input').map((a) => [a.targetInfo.id, a.value, a.valueType]);
    assert.deepEqual(inputs, [
      ['userId', USER, 'literal'],
      ['userPw', PASSWORD, 'password'],
    ]);
    assert.equal(recorded.actions.at(-1).targetInfo.id, 'loginButton');
    assert.equal(recorded.domain, SCHOOL_HOST);
    assert.equal(scripts.isSessionComplete(recorded), true);
    await poll('the sign-in the person sent', () => server.received.find((r) => r.path === '/signin'));
  });

  test('replayed on a fresh load it signs in; on the look-alike the server gets nothing', async () => {
    assert.ok(recorded, 'needs the recording above');
    server.received.length = 0;
    await load(LOGIN_URL);
    const built = scripts.getV2ActionReplayerScript(JSON.stringify(recorded), PASSWORD, SCHOOL_HOST);
    assert.equal(built.ok, true);
    await evalInChild(built.script);
    const signIn = await poll('the replayed sign-in', () =>
      server.received.find((r) => r.host === SCHOOL_HOST && r.path === '/signin'),
    );
    const form = new URLSearchParams(signIn.body);
    assert.deepEqual([form.get('userId'), form.get('userPw')], [USER, PASSWORD]);

    server.received.length = 0;
    await load(`http://${LOOKALIKE_HOST}/login`);
    await child.waitFor('the look-alike recorders', 'window.__seen.length > 0');
    await evalInChild(built.script);
    // The replay would have typed within a second; give it three, then look.
    await main.evaluate('new Promise((r) => setTimeout(() => r(true), 3000))');
    assert.deepEqual(await child.evaluate('[userId.value, userPw.value]'), ['', '']);
    assert.ok(!(await child.evaluate('window.__seen')).some((s) => s.includes(PASSWORD)));
    assert.ok(!server.received.some((r) => r.path === '/signin' || r.body.includes(PASSWORD)));
    assert.ok(!instance.log().includes(PASSWORD), 'the password is in the application log');
  });
});
