// The application started as scripts/run.sh starts it: the classroom stand-in comes up through scripts/standin.sh
// and the application gets its address. The page's service addresses name the stand-in, and the page's content
// security policy admits the stand-in's origins and still blocks other loopback servers. Needs TOVANTA_EXE,
// TOVANTA_E2E_WORK, a display and a session bus.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { AppInstance } from './driver.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');
const root = join(dirname(fileURLToPath(import.meta.url)), '../..');
const folder = join(work, 'standin');

let standin;
let instance;

function standinScript(...args) {
  const env = { ...process.env, XDG_DATA_HOME: join(folder, 'service-data') };
  delete env.TOVANTA_SERVICE_URL;
  return new Promise((resolve, reject) => {
    execFile('bash', [join(root, 'scripts/standin.sh'), ...args], { env }, (error, stdout, stderr) => {
      if (error) reject(new Error(`standin.sh ${args.join(' ')}: ${stderr || error.message}`));
      else
        resolve(
          Object.fromEntries(
            stdout
              .trim()
              .split('\n')
              .filter(Boolean)
              .map((line) => line.split('=')),
          ),
        );
    });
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

test('the page talks to the stand-in and its policy admits only the stand-in among loopback servers', async () => {
  const page = await instance.page();
  const endpoints = await page.evaluate('window.__tovantaE2E.loadServiceEndpoints()');
  assert.equal(endpoints.serviceUrl, standin.url);
  assert.equal(endpoints.accountUrl, standin.url);
  assert.equal(endpoints.ingestUrl, `${standin.url}/api/v1/admin/monitoring/ingest`);

  const socketUrl = standin.url.replace(/^http/, 'ws') + '/api/v1/proxy/socket';
  const seen = await page.evaluate(`(async () => {
    const violations = [];
    document.addEventListener('securitypolicyviolation', (event) => violations.push(event.blockedURI));
    const reply = await fetch(${JSON.stringify(`${standin.url}/api/v1/admin/rooms/check-code?code=000000`)})
      .then((response) => response.json(), (error) => ({ failed: String(error) }));
    const socket = await new Promise((resolve) => {
      const ws = new WebSocket(${JSON.stringify(socketUrl)});
      ws.onmessage = (event) => {
        const envelope = JSON.parse(event.data);
        if (envelope.data) { resolve(envelope); ws.close(); }
      };
      const init = { msgType: 0, body: { clientId: 'browser-e2e', platform: 'orvel', version: '1.0.0' } };
      ws.onopen = () => ws.send(JSON.stringify(init));
      ws.onerror = () => resolve({ failed: 'socket error' });
    });
    let other = 'loaded';
    try { await fetch('http://127.0.0.1:${instance.port}/json/version'); } catch { other = 'blocked'; }
    await new Promise((resolve) => setTimeout(resolve, 200));
    return { reply, socket, other, violations };
  })()`);
  assert.deepEqual(seen.reply, { success: true, message: 'OK', data: { available: true } });
  assert.equal(seen.socket.status, 'success');
  assert.equal(seen.socket.data.clientId, 'browser-e2e');
  assert.equal(seen.other, 'blocked');
  assert.ok(
    seen.violations.some((uri) => uri.includes(`127.0.0.1:${instance.port}`)),
    JSON.stringify(seen.violations),
  );
  assert.ok(!seen.violations.some((uri) => uri.startsWith(standin.url)), JSON.stringify(seen.violations));
});
