// @vitest-environment jsdom
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { nativeStoresOf } from '../../testing/fakeNativeStores';
import { eventually } from '../../testing/fakeTimers';
import { installFakeOrvel, type FakeOrvel } from '../../testing/fakeOrvel';
import { appEventBus } from '../bridge/appEventBus';
import type { MonitoringEventInput } from '../monitoring/monitoringLogger';
import { resetDeviceIdForTests } from '../storage/deviceId';
import { resetStorageHelperForTests, StorageHelper } from '../storage/storageHelper';
import { apiDelete, apiGet, apiPost, serviceFetch } from './api';
import { isHttpError, type HttpError } from './client';
import { registerAuthTokenSource } from '../contracts/authTokenSource';
import { setInstanceDepsForTests } from './instances';
import { realTimers } from './timers';
import { createShellTransport } from './transport';

// ---- a local service: the classroom service under /api/v1, the account fallback under /account/api/v1

interface Seen {
  method: string;
  path: string;
  headers: IncomingMessage['headers'];
  body: Buffer;
}

type Answer = { status: number; json?: unknown; text?: string } | 'hang-up';
type Route = (seen: Seen) => Answer | Promise<Answer>;

let server: Server;
let base = '';
let route: Route = () => ({ status: 404, text: 'no route' });
const seen: Seen[] = [];
const seenAt = (path: string) => seen.filter((request) => request.path === path);

beforeAll(async () => {
  server = createServer((request: IncomingMessage, response: ServerResponse) => {
    const chunks: Buffer[] = [];
    request.on('data', (chunk: Buffer) => chunks.push(chunk));
    request.on('end', async () => {
      const entry = {
        method: request.method ?? '',
        path: request.url ?? '',
        headers: request.headers,
        body: Buffer.concat(chunks),
      };
      seen.push(entry);
      const answer = await route(entry);
      if (answer === 'hang-up') {
        request.socket.destroy();
        return;
      }
      if (answer.json !== undefined) {
        response.writeHead(answer.status, { 'Content-Type': 'application/json; charset=utf-8' });
        response.end(JSON.stringify(answer.json));
      } else {
        response.writeHead(answer.status, { 'Content-Type': 'text/plain' });
        response.end(answer.text ?? '');
      }
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});

afterAll(() => new Promise<void>((resolve) => server.close(() => resolve())));

let fake: FakeOrvel;
let recorded: MonitoringEventInput[];

beforeEach(async () => {
  localStorage.clear();
  seen.length = 0;
  recorded = [];
  fake = installFakeOrvel();
  resetStorageHelperForTests();
  resetDeviceIdForTests();
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  setInstanceDepsForTests({
    transport: createShellTransport({
      isOrvel: () => true,
      fetch: () => Promise.reject(new Error('the page fetch is not used inside the shell')),
      timers: realTimers,
      warn: () => undefined,
    }),
    record: (_severity, event) => void recorded.push(event),
    endpoints: () => ({ serviceUrl: base, accountUrl: `${base}/account`, schoolInfoUrl: `${base}/neis` }),
    endpointsReady: async () => undefined,
  });
  await StorageHelper.setTeacherAutoLogin('A1', 'R1', 'teacher@example.org');
});

afterEach(() => {
  setInstanceDepsForTests(null);
  fake.uninstall();
  vi.restoreAllMocks();
});

const REFRESH = '/api/v1/license/token/refresh';
const failureOf = async (request: Promise<unknown>): Promise<HttpError> => {
  const error = await request.then(
    () => null,
    (thrown: unknown) => thrown,
  );
  if (!isHttpError(error)) throw new Error(`expected an HTTP error, got ${String(error)}`);
  return error;
};

describe('token refresh after 401', () => {
  it('a 401 arriving after the shared refresh ended is sent again with the new token, no second refresh', async () => {
    let releaseLate!: () => void;
    const lateAnswer = new Promise<void>((resolve) => (releaseLate = resolve));
    route = async (request) => {
      if (request.path === REFRESH) return { status: 200, json: { accessToken: 'A2', refreshToken: 'R2' } };
      if (request.headers.authorization === 'Bearer A2') return { status: 200, json: { path: request.path } };
      if (request.path === '/api/v1/rooms/late') await lateAnswer;
      return { status: 401, json: { success: false } };
    };
    const late = apiGet('api', '/rooms/late');
    await eventually(() => seenAt('/api/v1/rooms/late').length === 1, 'the late request at the server');
    expect(await apiGet('api', '/rooms/early')).toEqual({ path: '/api/v1/rooms/early' });
    releaseLate();
    expect(await late).toEqual({ path: '/api/v1/rooms/late' });
    expect(seenAt(REFRESH)).toHaveLength(1);
  });

  it('two requests answered 401 at once share one refresh and are both sent again with the new token', async () => {
    let answered401 = 0;
    let bothRefused!: () => void;
    const bothRefusedNow = new Promise<void>((resolve) => (bothRefused = resolve));
    route = async (request) => {
      if (request.path === REFRESH) {
        expect(request.headers['x-refresh-token']).toBe('Bearer R1');
        await bothRefusedNow;
        return { status: 200, json: { access_token: { accessToken: 'A2' }, refreshToken: 'R2' } };
      }
      if (request.headers.authorization === 'Bearer A2') return { status: 200, json: { path: request.path } };
      if (++answered401 === 2) bothRefused();
      return { status: 401, json: { success: false, code: 'TOKEN_EXPIRED' } };
    };
    const [first, second] = await Promise.all([apiGet('api', '/rooms/one'), apiGet('license', '/user/autologin-pin')]);
    expect(first).toEqual({ path: '/api/v1/rooms/one' });
    expect(second).toEqual({ path: '/api/v1/license/user/autologin-pin' });
    expect(seenAt(REFRESH)).toHaveLength(1);
    expect(seen.filter((request) => request.headers.authorization === 'Bearer A2')).toHaveLength(2);
    expect(await StorageHelper.getItem('accessToken')).toBe('A2');
    expect(await StorageHelper.getItem('refreshToken')).toBe('R2');
  });

  it('stores the rotated pair only for a teacher who chose to stay signed in', async () => {
    route = async (request) => {
      if (request.path === REFRESH) return { status: 200, json: { accessToken: 'A2', refreshToken: 'R2' } };
      if (request.headers.authorization === 'Bearer A2') return { status: 200, json: { path: request.path } };
      return { status: 401, json: { success: false } };
    };
    let memory = { accessToken: 'A1', refreshToken: 'R1' };
    const unregister = registerAuthTokenSource({
      currentPair: async () => memory,
      studentProfile: async () => null,
      putRefreshedPair: (accessToken, refreshToken) => void (memory = { accessToken, refreshToken }),
      getFreshAuthToken: async () => memory.accessToken,
      storesRotatedPair: () => false,
    });
    try {
      expect(await apiGet('api', '/rooms/one')).toEqual({ path: '/api/v1/rooms/one' });
      expect(memory).toEqual({ accessToken: 'A2', refreshToken: 'R2' });
      expect(await StorageHelper.getItem('refreshToken')).toBe('R1');
      expect(await StorageHelper.getItem('accessToken')).toBe('A1');
    } finally {
      unregister();
    }
  });

  it('is not attempted for sign-in, whiteboard-grant requests, the refresh itself and the MFA status', async () => {
    route = () => ({ status: 401, json: { success: false } });
    await StorageHelper.setItem('whiteboardDeviceSessionV1', {
      grantToken: 'wbg_grant',
      grant: { deviceId: ' wb-7 ' },
    });
    const cases: { name: string; send: () => Promise<unknown>; path: string }[] = [
      {
        name: 'sign-in',
        send: () => apiPost('api', '/license/user/sign-in', { email: 'a' }),
        path: '/api/v1/license/user/sign-in',
      },
      { name: 'refresh', send: () => apiGet('api', '/license/token/refresh'), path: REFRESH },
      {
        name: 'mfa status',
        send: () => apiGet('api', '/license/user/teacher-autologin-mfa/status'),
        path: '/api/v1/license/user/teacher-autologin-mfa/status',
      },
    ];
    for (const { name, send, path } of cases) {
      seen.length = 0;
      expect((await failureOf(send())).response?.status, name).toBe(401);
      expect(
        seen.map((request) => request.path),
        name,
      ).toEqual([path]);
    }
    expect(seen[0].headers.authorization).toBe('Bearer A1');

    // Without teacher tokens a whiteboard device signs grant paths with its grant; a 401 there is final.
    await StorageHelper.removeItem('accessToken');
    await StorageHelper.removeItem('refreshToken');
    seen.length = 0;
    expect((await failureOf(apiGet('api', '/students/42'))).response?.status).toBe(401);
    expect(seen).toHaveLength(1);
    expect(seen[0].headers.authorization).toBe('Bearer wbg_grant');
    expect(seen[0].headers['x-device-id']).toBe('wb-7');
  });

  it('a refresh refused with 401 ends the session; one answered 503 keeps the tokens', async () => {
    const logouts: unknown[] = [];
    const onLogout = (detail: unknown) => void logouts.push(detail);
    appEventBus.on('auth-logout', onLogout);
    try {
      route = (request) => (request.path === REFRESH ? { status: 503, text: 'busy' } : { status: 401, json: {} });
      expect((await failureOf(apiGet('api', '/rooms'))).response?.status).toBe(401);
      expect(await StorageHelper.getItem('accessToken')).toBe('A1');
      expect(await StorageHelper.getItem('refreshToken')).toBe('R1');
      expect(logouts).toEqual([]);

      route = (request) =>
        request.path === REFRESH ? { status: 401, json: { success: false } } : { status: 401, json: {} };
      expect((await failureOf(apiGet('api', '/rooms'))).response?.status).toBe(401);
      expect(logouts).toEqual([{ reason: 'token_refresh_failed' }]);
      expect(await StorageHelper.getItem('accessToken')).toBeNull();
      expect(await StorageHelper.getItem('refreshToken')).toBeNull();
      expect(nativeStoresOf(fake).teacherAutoLogin).toBeNull();
      expect(nativeStoresOf(fake).secrets.size).toBe(0);
    } finally {
      appEventBus.off('auth-logout', onLogout);
    }
  });
});

describe('account fallback of the license instance', () => {
  const primary = (path: string) => `/api/v1/license${path}`;
  const fallback = (path: string) => `/account/api/v1${path}`;

  it.each([
    { name: '404 {success:false}', primary: { status: 404, json: { success: false } }, fallbackTries: 0, status: 404 },
    { name: 'plain-text 404', primary: { status: 404, text: 'Not Found' }, fallbackTries: 1, status: 200 },
    { name: '403 without success', primary: { status: 403, json: { message: 'edge' } }, fallbackTries: 1, status: 200 },
    { name: '429', primary: { status: 429, text: 'slow down' }, fallbackTries: 0, status: 429 },
    { name: '500', primary: { status: 500, text: 'down' }, fallbackTries: 1, status: 200 },
  ])('$name', async (row) => {
    route = (request) =>
      request.path.startsWith('/account/') ? { status: 200, json: { from: 'fallback' } } : (row.primary as Answer);
    const sending = apiPost('license', '/user/browser-credential', { domain: 'example.org' });
    if (row.status === 200) expect(await sending).toEqual({ from: 'fallback' });
    else expect((await failureOf(sending)).response?.status).toBe(row.status);
    const tries = seenAt(fallback('/user/browser-credential'));
    expect(tries).toHaveLength(row.fallbackTries);
    // The fallback gets the same request: method, bearer and body.
    for (const attempt of tries) {
      expect(attempt.method).toBe('POST');
      expect(attempt.headers.authorization).toBe('Bearer A1');
      expect(JSON.parse(attempt.body.toString())).toEqual({ domain: 'example.org' });
    }
  });

  it('503 on /user/browser-credentials is tried once on the fallback, then the first 503 surfaces', async () => {
    route = (request) =>
      request.path.startsWith('/account/')
        ? { status: 503, json: { from: 'fallback' } }
        : { status: 503, json: { from: 'primary' } };
    const error = await failureOf(apiGet('license', '/user/browser-credentials'));
    expect(error.response?.status).toBe(503);
    expect(error.response?.data).toEqual({ from: 'primary' });
    expect(seenAt(primary('/user/browser-credentials'))).toHaveLength(1);
    expect(seenAt(fallback('/user/browser-credentials'))).toHaveLength(1);
  });
});

describe('network telemetry', () => {
  it('records failures with the session key redacted and leaves 404 alone', async () => {
    route = (request) => {
      if (request.path.endsWith('/gone')) return { status: 404, text: 'gone' };
      if (request.method === 'DELETE') return 'hang-up';
      return { status: 500, text: 'boom' };
    };
    await failureOf(apiGet('license', '/student/session/SECRETKEY123'));
    await failureOf(apiDelete('license', '/student/profile/avatar/SECRETKEY123'));
    await failureOf(apiGet('api', '/rooms/gone'));
    expect(recorded.map((event) => event.eventCode)).toEqual(['NETWORK_HTTP_5XX', 'NETWORK_NO_RESPONSE']);
    expect(recorded[0].message).toMatch(
      /^HTTP 500 Internal Server Error GET http:\/\/127\.0\.0\.1:\d+\/api\/v1\/license\/student\/session\/<redacted 12ch #[0-9a-f]{8}>$/,
    );
    expect(recorded[0].context?.extra).toMatchObject({ method: 'GET', status: 500, platform: 'orvel-renderer' });
    expect(JSON.stringify(recorded)).not.toContain('SECRETKEY123');
    // The key itself still reached the service.
    expect(seen[0].path).toBe('/api/v1/license/student/session/SECRETKEY123');
  });

  it('never records the school-information service key', async () => {
    route = () => ({ status: 500, text: 'boom' });
    await failureOf(apiGet('neis', '/hub/schoolInfo', { Key: 'SERVICEKEY42', Type: 'json', SCHUL_NM: '학교' }));
    expect(recorded).toHaveLength(1);
    expect(JSON.stringify(recorded)).not.toContain('SERVICEKEY42');
    expect(recorded[0].message).toContain('Key=[redacted]&Type=json');
  });
});

describe('serviceFetch inside the shell', () => {
  it('sends form data through http_post_multipart with the exact parts and no page Content-Type', async () => {
    route = () => ({ status: 200, json: { ok: true } });
    const form = new FormData();
    form.append('kind', 'avatar');
    form.append('file', new Blob([new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0, 255])], { type: 'image/png' }), 'me.png');
    const response = await serviceFetch(`${base}/api/v1/license/user/upload-avatar`, {
      method: 'POST',
      body: form,
      headers: { 'Content-Type': 'multipart/form-data', Authorization: 'Bearer A1' },
    });
    expect(await response.json()).toEqual({ ok: true });
    const [call] = fake.callsOf('http_post_multipart') as Record<string, unknown>[];
    expect(call.headers).toEqual([['authorization', 'Bearer A1']]);
    expect(call.textParts).toEqual([{ name: 'kind', value: 'avatar' }]);
    expect(call.fileParts).toEqual([
      { name: 'file', filename: 'me.png', mimeType: 'image/png', bodyBase64: btoa('\x89PNG\x00\xff') },
    ]);
    const [upload] = seen;
    const boundary = String(upload.headers['content-type']).split('boundary=')[1];
    const text = upload.body.toString('latin1');
    expect(text).toContain(`--${boundary}\r\nContent-Disposition: form-data; name="kind"\r\n\r\navatar\r\n`);
    expect(text).toContain(
      'Content-Disposition: form-data; name="file"; filename="me.png"\r\nContent-Type: image/png\r\n\r\n\x89PNG\x00\xff\r\n',
    );
  });

  it('sends bytes through http_post_raw and gives 204 no body', async () => {
    route = (request) =>
      request.method === 'PUT' ? { status: 204 } : { status: 200, text: request.body.toString('hex') };
    const bytes = new Uint8Array(70_000).map((_, i) => i % 251);
    const posted = await serviceFetch(`${base}/upload`, { body: bytes });
    expect(await posted.text()).toBe(Buffer.from(bytes).toString('hex'));
    expect((fake.callsOf('http_post_raw')[0] as Record<string, unknown>).method).toBe('POST');
    const empty = await serviceFetch(`${base}/thing`, { method: 'put', body: 'x' });
    expect(empty.status).toBe(204);
    expect(empty.body).toBeNull();
    route = () => ({ status: 204 });
    expect(await apiDelete('license', '/student/session/KEY')).toBe('');
  });
});
