// Device setup in the real application against the classroom stand-in (in this process, so that it outlives a
// restart of the application): the page's setup client, started through the test handle with an executor that
// answers every command, enrols the machine and is listed with its profile and setup code; a fallback STATUS_REQUEST
// reaches it by polling and is acknowledged; an administrator's console page in Debian's headless Chromium opens a
// data channel through the operator socket and gets the command confirmed and acknowledged on it; the quit through
// the title bar reports the machine offline; after a restart with the same HOME the machine keeps its stable id and
// code, and the page's local storage holds no secret. Needs TOVANTA_EXE, TOVANTA_E2E_WORK, a display, a session bus
// and a loopback-only network.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { launchChromium } from '../chromium.mjs';
import { AppInstance, passFirstStart, poll } from './driver.mjs';
import { LOOPBACK_WEBRTC_FLAGS } from './classRoomHooks.mjs';
import { quitThroughTitleBar } from './classWalk.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');

const { startStandin } = await import('../../tools/classroom-standin/dist/index.js');
const standin = await startStandin();
const folder = join(work, 'device-setup');
const running = [];
let browser = null;

after(async () => {
  await Promise.all(running.map((instance) => instance.stop()));
  await browser?.close();
  await standin.close();
});

const CREDENTIALS_KEY = '@halvorn:initial-setup:credentials:v1';

// In the page: a setup client for the sign-in screen's state with an executor that answers every command as done.
function startSetupClient() {
  const seen = { codes: [], executed: [] };
  window.__deviceSetupSeen = seen;
  const client = window.__tovantaE2E.deviceSetup.createInitialSetupClient(
    'LOGIN_WAITING',
    { schoolId: 1, neisOfficeCode: 'B10', neisSchoolCode: '7010569' },
    async (command) => {
      seen.executed.push(command.commandType);
      return { status: 'COMPLETED', result: { state: 'LOGIN_WAITING' } };
    },
    (code, info) => seen.codes.push({ code, recoveryRequired: info.recoveryRequired }),
  );
  void client.start();
  return true;
}

const start = (page) => page.evaluate(`(${startSetupClient})()`);
// The sign-in screen's own client has enrolled the machine and shows its code; the test's client then takes over.
const overlayRunning = (page) =>
  page.waitFor('the sign-in screen\'s setup code', `!!document.querySelector('[data-testid="setup-code"]')`, 60_000);
const seen = (page) => page.evaluate('JSON.stringify(window.__deviceSetupSeen)').then(JSON.parse);

async function launch(fresh) {
  const env = {
    TOVANTA_SERVICE_URL: standin.url,
    TOVANTA_ACCOUNT_URL: standin.url,
    TOVANTA_SCHOOL_INFO_URL: standin.url,
    QTWEBENGINE_CHROMIUM_FLAGS: LOOPBACK_WEBRTC_FLAGS,
    TOVANTA_LOG: 'info',
  };
  const instance = await AppInstance.start(exe, folder, env, { fresh });
  running.push(instance);
  const page = await instance.page();
  return { instance, page };
}

// In the console page: through the operator socket, a data channel to the device, one command id sent over it, and
// every message that comes back until the acknowledgement.
async function consoleSends({ socketUrl, deviceId, commandId }) {
  const ws = new WebSocket(socketUrl);
  const ready = new Promise((resolve, reject) => {
    ws.onerror = () => reject(new Error('operator socket failed'));
    ws.onmessage = (event) => {
      const message = JSON.parse(event.data);
      if (message.type === 'ready') resolve();
    };
  });
  await ready;
  const pc = new RTCPeerConnection({ iceServers: [] });
  const channel = pc.createDataChannel('setup');
  const signal = (payload) => ws.send(JSON.stringify({ type: 'signal', deviceId, payload }));
  pc.onicecandidate = (event) => event.candidate && signal({ type: 'candidate', candidate: event.candidate.toJSON() });
  // Signals are applied in their order: a candidate must not overtake the answer it belongs to.
  const signals = [];
  let applied = Promise.resolve();
  ws.onmessage = (event) => {
    const message = JSON.parse(event.data);
    signals.push(message.payload?.type ?? message.type);
    if (message.type !== 'signal') return;
    applied = applied.then(() =>
      message.payload.type === 'answer'
        ? pc.setRemoteDescription(message.payload.sdp)
        : message.payload.type === 'candidate'
          ? pc.addIceCandidate(message.payload.candidate)
          : undefined,
    );
  };
  const received = [];
  const acknowledged = new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      const state = { received, signals, connection: pc.connectionState, channel: channel.readyState };
      reject(new Error(`no acknowledgement: ${JSON.stringify(state)}`));
    }, 30_000);
    channel.onmessage = (event) => {
      const message = JSON.parse(event.data);
      received.push(message);
      if (message.type === 'command-ack') {
        clearTimeout(timer);
        resolve();
      }
    };
  });
  channel.onopen = () => channel.send(JSON.stringify({ type: 'command', commandId }));
  const offer = await pc.createOffer();
  await pc.setLocalDescription(offer);
  signal({ type: 'offer', sdp: { type: offer.type, sdp: offer.sdp } });
  await acknowledged;
  pc.close();
  ws.close();
  return received;
}

test('a classroom machine enrols, takes commands by polling and over a data channel, and keeps its id', async () => {
  let { instance, page } = await launch(true);
  // The stand-in answers the first start's consent, which would otherwise lie over the quit confirmation.
  await passFirstStart(page);
  await overlayRunning(page);
  await start(page);

  // Listed with the test client's profile (the sign-in screen's client enrolled it first, with no school).
  const device = await poll('the machine listed at the stand-in', () =>
    standin.control.setupDevices().find((d) => d.state === 'LOGIN_WAITING' && d.profile.schoolId === 1),
  );
  const { codes } = await poll('the code reported to the test client', async () => {
    const reported = await seen(page);
    return reported.codes.length > 0 && reported;
  });
  assert.deepEqual(codes, [{ code: device.setupCode, recoveryRequired: false }]);
  assert.equal(device.platform, 'ORVEL');
  assert.match(device.profile.deviceName, /^Orvel-[0-9A-Z-]{6}$/);
  assert.equal(device.profile.deviceName, `Orvel-${device.stableDeviceId.slice(-6).toUpperCase()}`);
  assert.deepEqual(
    { schoolId: device.profile.schoolId, protocolVersion: device.profile.protocolVersion, apiVersion: device.profile.apiVersion },
    { schoolId: 1, protocolVersion: 2, apiVersion: 'web' },
  );
  assert.equal(device.profile.permissions.directConnection, true);
  await poll('the setup socket', () => standin.control.setupDevices()[0].socketConnected);

  // By polling: the queued command is announced on the socket, claimed, run and acknowledged.
  const polled = standin.control.queueSetupCommand(device.stableDeviceId, 'STATUS_REQUEST');
  const done = await poll('the polled command acknowledged', () => {
    const command = standin.control.setupCommand(polled);
    return command.status === 'ACKNOWLEDGED' && command;
  });
  assert.equal(done.transport, 'SERVER_FALLBACK');
  assert.deepEqual(done.result, { status: 'COMPLETED', result: { state: 'LOGIN_WAITING' } });

  // Over a data channel that the console opens through the operator socket.
  browser = await launchChromium();
  const consolePage = await browser.newPage();
  const direct = standin.control.queueSetupCommand(device.stableDeviceId, 'IDENTIFY_SCREEN', { delivery: 'DATA_CHANNEL' });
  const socketUrl = `${standin.setupOperatorSocketUrl}?token=${standin.control.setupOperatorToken()}`;
  const received = await consolePage.evaluate(consoleSends, { socketUrl, deviceId: device.stableDeviceId, commandId: direct });
  assert.deepEqual(received, [
    { type: 'command-received', commandId: direct },
    { type: 'command-ack', commandId: direct, status: 'COMPLETED', result: { state: 'LOGIN_WAITING' } },
  ]);
  assert.equal(standin.control.setupCommand(direct).transport, 'DATA_CHANNEL');
  assert.equal(standin.control.setupCommand(direct).status, 'ACKNOWLEDGED');
  assert.deepEqual((await seen(page)).executed, ['STATUS_REQUEST', 'IDENTIFY_SCREEN']);

  // The quit reports the machine offline before the application goes.
  await quitThroughTitleBar(page, instance);
  page.close();
  assert.equal(standin.control.setupDevices()[0].state, 'OFFLINE');

  ({ instance, page } = await launch(false));
  await overlayRunning(page);
  await start(page);
  await poll('the machine present again', () => standin.control.setupDevices()[0].state === 'LOGIN_WAITING');
  const devices = standin.control.setupDevices();
  assert.equal(devices.length, 1);
  assert.equal(devices[0].stableDeviceId, device.stableDeviceId);
  const again = await poll('the code reported again', async () => {
    const reported = await seen(page);
    return reported.codes.length > 0 && reported;
  });
  assert.deepEqual(again.codes, [{ code: device.setupCode, recoveryRequired: false }]);
  const stored = await page.evaluate(`(async () => {
    const merged = await window.__tovantaE2E.StorageHelper.getItem(${JSON.stringify(CREDENTIALS_KEY)});
    const everything = Object.keys(localStorage).map((k) => k + '=' + localStorage.getItem(k)).join('\\n');
    return { secret: merged?.deviceSecret ?? null, id: merged?.stableDeviceId ?? null, everything };
  })()`);
  assert.equal(stored.id, device.stableDeviceId);
  assert.ok(typeof stored.secret === 'string' && stored.secret.length > 20, 'the secret reads back through the storage layer');
  assert.ok(!stored.everything.includes(stored.secret), 'local storage holds no device secret');
  page.close();
});
