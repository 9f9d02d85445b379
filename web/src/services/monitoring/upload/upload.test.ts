// @vitest-environment jsdom
import { createServer, type IncomingMessage, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { gunzipSync } from 'node:zlib';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { eventually, FakeTimers } from '../../../testing/fakeTimers';
import { installFakeOrvel, reply, type FakeOrvel } from '../../../testing/fakeOrvel';
import { gate, monitoringHarness } from '../../../testing/monitoringHarness';
import { invoke } from '../../bridge/invoke';
import { serviceFetch } from '../../http/api';
import { monitoringLogger } from '../monitoringLogger';
import type { UploadEvent } from '../uploader';
import { createAttachments, gzipText, type AttachmentDeps, type NativeLogEntry } from './attachments';
import { createCrashCapture } from './crashCapture';
import { createIngestClient } from './ingest';
import { createMonitoringUpload } from './monitoringUpload';
import { clearPendingFatals, removePendingFatal, replayPendingFatals, storePendingFatal } from '.';
import { createPendingFatals, PENDING_FATALS_KEY } from './pendingFatals';

type IngestClient = ReturnType<typeof createIngestClient>;

// ---- the local service: ingest and attachments

interface Post {
  at: number;
  headers: IncomingMessage['headers'];
  events: Record<string, unknown>[];
}
interface Attachment {
  headers: IncomingMessage['headers'];
  lines: Record<string, unknown>[];
}

let server: Server;
let base = '';
const INGEST = '/api/v1/admin/monitoring/ingest';
const ATTACHMENTS = '/api/v1/admin/monitoring/attachments';
const posts: Post[] = [];
const attachments: Attachment[] = [];
let ingestStatuses: number[] = [];
let attachmentStatuses: number[] = [];
let timers: FakeTimers;

beforeAll(async () => {
  server = createServer((request, response) => {
    const chunks: Buffer[] = [];
    request.on('data', (chunk: Buffer) => chunks.push(chunk));
    request.on('end', () => {
      const body = Buffer.concat(chunks);
      if (request.url === INGEST) {
        posts.push({ at: timers.now(), headers: request.headers, events: JSON.parse(body.toString()).events });
        response.writeHead(ingestStatuses.shift() ?? 200).end();
      } else if (request.url === ATTACHMENTS) {
        const text = request.headers['content-encoding'] === 'gzip' ? gunzipSync(body).toString() : body.toString();
        const lines = text
          .split('\n')
          .filter(Boolean)
          .map((line) => JSON.parse(line));
        attachments.push({ headers: request.headers, lines });
        response.writeHead(attachmentStatuses.shift() ?? 202).end();
      } else {
        response.writeHead(404).end();
      }
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});

afterAll(() => new Promise<void>((resolve) => server.close(() => resolve())));

let fake: FakeOrvel;
let warnings: string[];

beforeEach(() => {
  localStorage.clear();
  posts.length = 0;
  attachments.length = 0;
  ingestStatuses = [];
  attachmentStatuses = [];
  warnings = [];
  timers = new FakeTimers();
  fake = installFakeOrvel();
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

afterEach(() => {
  fake.uninstall();
  vi.restoreAllMocks();
});

const ingestDeps = () => ({
  post: (url: string, init: RequestInit) => serviceFetch(url, init),
  serviceUrl: () => base,
  accessToken: async () => 'A1',
  warn: (message: string) => void warnings.push(message),
});

const warning = (i: number, severity: UploadEvent['severity'] = 'warn'): UploadEvent => ({
  severity,
  eventCode: 'ROOM_TEST_EVENT',
  message: `event ${i}`,
  platform: 'orvel-renderer',
  origin: 'js-router',
  context: { tags: {} },
});

function ingestClient(): IngestClient {
  const client = createIngestClient({ ...ingestDeps(), timers });
  client.configure({ url: base + INGEST, release: 'r', environment: 'production', platform: 'orvel-renderer' });
  client.setEnabled(true);
  return client;
}

// Waits for the post in flight to be answered and handled.
const answered = async (client: IngestClient, count: number) => {
  await eventually(() => posts.length >= count, `${count} posts`);
  await eventually(() => !client.state().inFlight, 'the post to settle');
};

describe('ingest client', () => {
  it('sends 60 warnings as batches of 50 and 10, with the bearer on the service origin', async () => {
    const client = ingestClient();
    for (let i = 0; i < 60; i++) client.logEvent(warning(i));
    await answered(client, 1);
    timers.advance(5_000);
    await answered(client, 2);
    expect(posts.map((post) => post.events.length)).toEqual([50, 10]);
    expect(posts[1].events[9].message).toBe('event 59');
    // Keys in the ingest's order; missing members are left out.
    expect(Object.keys(posts[0].events[0])).toEqual([
      'eventCode',
      'message',
      'severity',
      'platform',
      'origin',
      'tags',
      'timestamp',
    ]);
    expect(posts[0].headers.authorization).toBe('Bearer A1');
    expect(posts[0].headers['content-type']).toBe('application/json');
  });

  it('halves the batch after 413 and retries at once; drops a single record refused with 413', async () => {
    ingestStatuses = [413];
    const client = ingestClient();
    for (let i = 0; i < 50; i++) client.logEvent(warning(i));
    await answered(client, 2);
    expect(posts.map((post) => post.events.length)).toEqual([50, 25]);
    timers.advance(5_000);
    await answered(client, 3);
    expect(posts.map((post) => post.events.length)).toEqual([50, 25, 25]);

    ingestStatuses = [413];
    client.logEvent(warning(99, 'fatal'));
    await answered(client, 4);
    expect(client.getDropCounts()).toEqual({ unserializable: 0, tooLarge: 1 });
    expect(client.state().queued).toBe(0);
  });

  it('keeps the records after 404 and retries after 60 s', async () => {
    ingestStatuses = [404];
    const client = ingestClient();
    const accepted = vi.fn();
    client.logEvent(warning(1, 'fatal'), accepted);
    await answered(client, 1);
    timers.advance(59_999);
    expect(client.state().inFlight).toBe(false);
    timers.advance(1);
    await answered(client, 2);
    expect(posts[1].events.map((event) => event.message)).toEqual(['event 1']);
    expect(accepted).toHaveBeenCalledTimes(1);
  });

  it('backs off 5, 10, 15 ... 30 s after 429 and 5xx', async () => {
    ingestStatuses = [429, 500, 503, 500, 502, 500, 500, 200];
    const client = ingestClient();
    client.logEvent(warning(1, 'fatal'));
    await answered(client, 1);
    const delays = [5_000, 10_000, 15_000, 20_000, 25_000, 30_000, 30_000];
    for (const [i, delay] of delays.entries()) {
      timers.advance(delay - 1);
      expect(client.state().inFlight, `before retry ${i + 1}`).toBe(false);
      timers.advance(1);
      await answered(client, i + 2);
    }
    expect(posts.map((post, i) => (i === 0 ? 0 : post.at - posts[i - 1].at))).toEqual([0, ...delays]);
    expect(client.state()).toMatchObject({ queued: 0, streak: 0 });
  });
});

// ---- attachments

function attachmentsOver(overrides: Partial<AttachmentDeps> = {}) {
  let uuid = 0;
  return createAttachments({
    timers,
    ingestUrl: () => base + INGEST,
    logRecords: () => [{ ts: timers.now() - 1_000, level: 'info', tag: 'Room', msg: 'joined room' }],
    routedEvents: () => [],
    nativeRecent: async () => [
      { timestamp: new Date(timers.now() - 2_000).toISOString(), level: 'WARNING', source: 'capture', message: 'slow' },
    ],
    consentFloor: () => null,
    consentFloorRestored: async () => undefined,
    post: (url, init) => serviceFetch(url, init),
    bearer: async () => 'A1',
    platform: () => 'orvel-renderer',
    gzip: gzipText,
    uuid: () => `0000000${++uuid}-AAAA-4000-8000-000000000000`,
    warn: (message) => void warnings.push(message),
    ...overrides,
  });
}

const problem = (code: string, severity: UploadEvent['severity']) => ({ ...warning(0, severity), eventCode: code });

describe('log attachments', () => {
  it('an error and a fatal a minute apart both get one, a second fatal does not', async () => {
    const subject = attachmentsOver();
    const error = subject.prepareLocalLogAttachment(problem('ROOM_JOIN_FAILED', 'error'));
    timers.advance(60_000); // the error's own delivery fires after 5 s
    const fatal = subject.prepareLocalLogAttachment(problem('ORVEL_RENDERER_WINDOW_ERROR', 'fatal'));
    fatal?.deliver();
    timers.advance(60_000);
    expect(subject.prepareLocalLogAttachment(problem('ORVEL_RENDERER_WINDOW_ERROR', 'fatal'))).toBeNull();
    expect(subject.prepareLocalLogAttachment(problem('SOMETHING', 'info'))).toBeNull();
    await eventually(() => attachments.length === 2, 'two attachments');
    expect(error?.attachmentId).toBe('00000001-aaaa-4000-8000-000000000000');
    expect(attachments.map((sent) => sent.headers['x-attachment-id']).sort()).toEqual([
      error?.attachmentId,
      fatal?.attachmentId,
    ]);
    const first = attachments.find((sent) => sent.headers['x-attachment-id'] === error?.attachmentId)!;
    expect(first.headers).toMatchObject({
      'x-event-code': 'ROOM_JOIN_FAILED',
      'x-platform': 'orvel',
      'content-type': 'application/x-ndjson',
      'content-encoding': 'gzip',
      authorization: 'Bearer A1',
    });
    // Native entries and the page's lines, in time order.
    expect(first.lines.map((line) => [line.tag, line.level, line.msg])).toEqual([
      ['host', 'warn', '[capture] slow'],
      ['Room', 'info', 'joined room'],
    ]);
    // Delivered once even though both the acceptance and the timer asked.
    timers.advance(10_000);
    await new Promise((resolve) => setTimeout(resolve, 30));
    expect(attachments).toHaveLength(2);
  });

  it('a warning gets one only with an attachment code; a 5xx is retried once, then reported once', async () => {
    attachmentStatuses = [503, 503];
    const subject = attachmentsOver();
    expect(subject.prepareLocalLogAttachment(problem('ROOM_TEST_EVENT', 'warn'))).toBeNull();
    subject.prepareLocalLogAttachment(problem('SOCKET_CONNECT_FAILED', 'warn'))?.deliver();
    await eventually(() => attachments.length === 1, 'the first try');
    await new Promise((resolve) => setTimeout(resolve, 20));
    timers.advance(5_000);
    await eventually(() => attachments.length === 2, 'the retry');
    await eventually(() => warnings.length === 1, 'the report');
    expect(warnings).toEqual([
      '[monitoring-selfdiag] MONITORING_ATTACHMENT_UPLOAD_FAILED reason=status=503 the event row is unaffected',
    ]);
  });
});

describe('attachments while the consent floor is restored', () => {
  it('wait for the stored grant time and leave out what came before it', async () => {
    const page = monitoringHarness({ serviceUrl: base });
    await page.logger.initialize({ release: 'tovanta@0.7.0', platform: 'orvel-renderer' });
    const grantedAt = page.clock.now - 10_000;
    Object.assign(page.store, { consent: true, grantedAt });
    const stored = gate();
    page.gates.grantedAt = stored.promise;
    const subject = attachmentsOver({
      logRecords: () => [
        { ts: grantedAt - 1_000, level: 'info', tag: 'Room', msg: 'before the consent' },
        { ts: grantedAt + 1_000, level: 'info', tag: 'Room', msg: 'after the consent' },
      ],
      nativeRecent: async () => [],
      consentFloor: () => page.logger.getConsentFloor(),
      consentFloorRestored: () => page.logger.whenConsentFloorRestored(),
    });
    const restoring = page.logger.refreshConsent();
    await eventually(() => page.logger.isConsentGranted(), 'the stored consent read');

    subject.prepareLocalLogAttachment(problem('ROOM_JOIN_FAILED', 'error'));
    timers.advance(5_000); // the delivery is due, the floor is not known yet
    await new Promise((resolve) => setTimeout(resolve, 30));
    expect(attachments).toHaveLength(0);

    stored.open();
    await restoring;
    expect(page.logger.getConsentFloor()).toBe(grantedAt);
    await eventually(() => attachments.length === 1, 'the attachment');
    expect(attachments[0].lines.map((line) => line.msg)).toEqual(['after the consent']);
  });

  it('go at once when nothing is being restored', async () => {
    const page = monitoringHarness({ serviceUrl: base });
    await expect(page.logger.whenConsentFloorRestored()).resolves.toBeUndefined();
    const subject = attachmentsOver({ consentFloorRestored: () => page.logger.whenConsentFloorRestored() });
    subject.prepareLocalLogAttachment(problem('ROOM_JOIN_FAILED', 'error'))?.deliver();
    await eventually(() => attachments.length === 1, 'the attachment');
  });
});

// ---- crash capture and the replay of fatal reports, through the facade and the real upload

async function pageWithUpload() {
  const page = monitoringHarness({ serviceUrl: base });
  const fatals = createPendingFatals({
    now: timers.now,
    random: () => 0.5,
    consentGranted: () => page.logger.isConsentGranted(),
  });
  const upload = createMonitoringUpload({
    timers,
    fatals,
    ingest: ingestDeps(),
    attachments: {
      logRecords: () => [],
      routedEvents: () => [],
      nativeRecent: () => invoke<NativeLogEntry[]>('logging_get_recent', { count: 1000 }),
      consentFloor: () => page.logger.getConsentFloor(),
      consentFloorRestored: () => page.logger.whenConsentFloorRestored(),
      post: (url, init) => serviceFetch(url, init),
      bearer: async () => 'A1',
      gzip: gzipText,
      uuid: () => crypto.randomUUID(),
      warn: (message) => void warnings.push(message),
    },
  });
  page.logger.setUploader(upload.uploader);
  await page.logger.initialize({ release: 'tovanta@0.7.0', platform: 'orvel-renderer' });
  await page.logger.setConsent(true);
  const crashes = createCrashCapture({ logger: page.logger, fatals, now: timers.now, target: window });
  return { page, fatals, upload, crashes };
}

const storedFatals = () => JSON.parse(localStorage.getItem(PENDING_FATALS_KEY) ?? '[]') as { id: string }[];

describe('crash capture', () => {
  it('replays two stored fatal reports, each deleted once its upload is accepted', async () => {
    fake.script('logging_get_recent', reply([]));
    const { fatals, crashes, upload } = await pageWithUpload();
    fatals.storePendingFatal({
      eventCode: 'ORVEL_RENDERER_WINDOW_ERROR',
      message: 'boom',
      timestamp: 't1',
      extra: { lineno: 3 },
    });
    timers.advance(1);
    fatals.storePendingFatal({ eventCode: 'UNHANDLED_REJECTION', message: 'nope', timestamp: 't2', extra: {} });
    expect(storedFatals()).toHaveLength(2);
    ingestStatuses = [500];
    crashes.replayPendingFatals();
    timers.advance(5_000);
    await answered(upload.ingest, 1);
    expect(storedFatals()).toHaveLength(2); // refused: both kept
    timers.advance(5_000);
    await answered(upload.ingest, 2);
    const replayed = posts[1].events;
    expect(replayed.map((event) => event.eventCode)).toEqual([
      'ORVEL_RENDERER_FATAL_REPLAY',
      'ORVEL_RENDERER_FATAL_REPLAY',
    ]);
    expect(replayed[0]).toMatchObject({
      message: 'Recovered previous Orvel renderer fatal: boom',
      module: 'bootstrap',
      handled: false,
      extra: {
        replayed_after_restart: true,
        original_event_code: 'ORVEL_RENDERER_WINDOW_ERROR',
        original_timestamp: 't1',
        lineno: 3,
      },
    });
    expect(storedFatals()).toEqual([]);
  });

  it('a window error is uploaded with its attachment and kept as a pending report', async () => {
    fake.script(
      'logging_get_recent',
      reply([
        { timestamp: new Date(timers.now()).toISOString(), level: 'error', source: 'shell', message: 'native line' },
      ]),
    );
    const { crashes, upload } = await pageWithUpload();
    crashes.install();
    window.dispatchEvent(new ErrorEvent('error', { message: 'kaput', filename: 'app.js', lineno: 7, colno: 2 }));
    expect(storedFatals()).toHaveLength(1);
    timers.advance(5_000);
    await answered(upload.ingest, 1);
    const [event] = posts[0].events;
    expect(event).toMatchObject({ eventCode: 'ORVEL_RENDERER_WINDOW_ERROR', message: 'kaput', handled: false });
    const extra = event.extra as Record<string, unknown>;
    // Look for this event's own attachment: a late one of an earlier test can reach the server first on a busy machine.
    const own = () => attachments.find((attachment) => attachment.headers['x-attachment-id'] === extra.attachment_id);
    await eventually(() => own() !== undefined, 'the attachment');
    expect(own()!.lines.map((line) => line.msg)).toContain('[shell] native line');
  });

  it('stores nothing and drops what is pending without consent', async () => {
    const { page, fatals, crashes } = await pageWithUpload();
    fatals.storePendingFatal({ eventCode: 'X', message: 'm', timestamp: 't', extra: {} });
    await page.logger.setConsent(false);
    expect(storedFatals()).toEqual([]);
    expect(fatals.storePendingFatal({ eventCode: 'X', message: 'm', timestamp: 't', extra: {} })).toBeNull();
    localStorage.setItem(
      PENDING_FATALS_KEY,
      JSON.stringify([{ id: 'a', eventCode: 'X', message: 'm', timestamp: 't', extra: {} }]),
    );
    crashes.replayPendingFatals();
    expect(storedFatals()).toEqual([]);
    expect(page.uploaded).toEqual([]);
  });
});

describe('the page-level fatal-report functions', () => {
  it('store, remove and clear the page’s reports, and a replay without consent deletes them', async () => {
    const report = (message: string) => ({
      eventCode: 'ORVEL_RENDERER_WINDOW_ERROR',
      message,
      timestamp: new Date(timers.now()).toISOString(),
      extra: { filename: 'app.js' },
    });
    await monitoringLogger.setConsent(true);
    const first = storePendingFatal(report('first'));
    const second = storePendingFatal(report('second'));
    expect(storedFatals().map((stored) => stored.id)).toEqual([first, second]);
    removePendingFatal(first!);
    expect(storedFatals().map((stored) => stored.id)).toEqual([second]);
    clearPendingFatals();
    expect(localStorage.getItem(PENDING_FATALS_KEY)).toBeNull();

    storePendingFatal(report('left by a crash'));
    await monitoringLogger.setConsent(false);
    expect(storePendingFatal(report('after the withdrawal'))).toBeNull();
    replayPendingFatals();
    expect(localStorage.getItem(PENDING_FATALS_KEY)).toBeNull();
  });
});
