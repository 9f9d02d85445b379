// Telemetry in the real application: with the service pointed at a local server and consent given, an error
// thrown in the page arrives at the ingest as ORVEL_RENDERER_WINDOW_ERROR, and its gzipped log attachment at the
// attachment address. Needs TOVANTA_EXE, TOVANTA_E2E_WORK, a display and a session bus.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { gunzipSync } from 'node:zlib';
import { AppInstance, poll } from './driver.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');

const events = [];
const attachments = [];
let server;
let base;
let instance;

// The page asks the service from its own origin: answer as the service does.
const cors = (request) => ({
  'Access-Control-Allow-Origin': request.headers.origin ?? '*',
  'Access-Control-Allow-Methods': 'GET, POST, OPTIONS',
  'Access-Control-Allow-Headers': request.headers['access-control-request-headers'] ?? 'content-type',
});

before(async () => {
  server = createServer((request, response) => {
    const chunks = [];
    request.on('data', (chunk) => chunks.push(chunk));
    request.on('end', () => {
      const body = Buffer.concat(chunks);
      if (request.url === '/api/v1/admin/monitoring/ingest') {
        events.push(...JSON.parse(body.toString()).events);
        response.writeHead(202).end();
      } else if (request.url === '/api/v1/admin/monitoring/attachments') {
        const gzipped = request.headers['content-encoding'] === 'gzip';
        attachments.push({ headers: request.headers, text: (gzipped ? gunzipSync(body) : body).toString() });
        response.writeHead(202).end();
      } else if (request.method === 'OPTIONS') {
        response.writeHead(204, cors(request)).end();
      } else if (request.url === '/api/v1/admin/legal/consents/check-pending') {
        // Nothing to agree to: a first start's failed consent check would be an error of its own and take the one
        // log attachment the page grants per window.
        const agreed = { needsReconsent: false, lastConsentedAt: '2026-01-01T00:00:00.000Z' };
        response.writeHead(200, { 'Content-Type': 'application/json', ...cors(request) });
        response.end(JSON.stringify({ status: 'success', data: { privacyPolicy: agreed, termsOfService: agreed } }));
      } else {
        response.writeHead(404).end();
      }
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${server.address().port}`;
  instance = await AppInstance.start(exe, join(work, 'monitoring'), { TOVANTA_SERVICE_URL: base });
});

after(async () => {
  await instance?.stop();
  await new Promise((resolve) => server.close(resolve));
});

test('an error thrown in the page after consent arrives with its attachment', async () => {
  const page = await instance.page();
  // Consent given while the start-up still reads the stored one would race it; wait for the start-up first.
  await poll('monitoring start-up', () =>
    page.evaluate(`window.__tovantaE2E.monitoringLogger.isRuntimeSettingsApplied()`),
  );
  await page.evaluate(`window.__tovantaE2E.monitoringLogger.setConsent(true)`);
  await poll('upload enabled', () => page.evaluate(`window.__tovantaE2E.monitoringLogger.isUploadEnabled()`));
  await page.evaluate(`setTimeout(() => { throw new Error('e2e thrown in the page'); }, 0); true`);
  const event = await poll(
    'the window error at the ingest',
    // Its own error: the page may report others of the code first (a first start without a service, for one).
    () => events.find((item) => item.eventCode === 'ORVEL_RENDERER_WINDOW_ERROR' && /e2e thrown in the page/.test(item.message)),
    30_000,
  );
  assert.match(event.message, /e2e thrown in the page/);
  assert.equal(event.platform, 'orvel-renderer');
  assert.equal(event.handled, false);
  // One attachment per window of time: on a busy machine an earlier error of this start (no service yet, say) may
  // have taken it, and then that event carries it.
  const granted = event.extra.attachment_id ? event : events.find((item) => item.extra?.attachment_id);
  assert.ok(granted, 'no event carries an attachment');
  const id = granted.extra.attachment_id;
  assert.match(id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  const attachment = await poll(
    'the attachment',
    () => attachments.find((a) => a.headers['x-attachment-id'] === id),
    30_000,
  );
  assert.equal(attachment.headers['x-event-code'], granted.eventCode);
  assert.equal(attachment.headers['x-platform'], 'orvel');
  assert.equal(attachment.headers['content-encoding'], 'gzip');
  const lines = attachment.text
    .trim()
    .split('\n')
    .map((line) => JSON.parse(line));
  assert.ok(lines.some((line) => line.code === 'ORVEL_RENDERER_WINDOW_ERROR' || line.tag === 'host'));
  page.close();
});
