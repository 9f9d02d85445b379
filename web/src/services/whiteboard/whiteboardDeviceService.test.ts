import { describe, expect, it } from 'vitest';
import { HttpError, type HttpResponse, type RequestConfig } from '../http/client';
import {
  isWhiteboardTeacherSessionRequiredError,
  normalizeWhiteboardApprovalCode,
  WHITEBOARD_SESSION_KEY,
  WhiteboardDeviceService,
  type WhiteboardGrant,
} from './whiteboardDeviceService';

const NOW = Date.parse('2026-03-02T09:00:00Z');
const DEVICE = 'dev-1';

type Answer = unknown | ((config: RequestConfig) => unknown);

const httpError = (status: number, data: unknown = {}, config: RequestConfig = { url: '/' }) =>
  new HttpError(`HTTP ${status}`, config, {
    response: { status, data, statusText: '', headers: {}, config } as HttpResponse,
  });

// A requester answering by "METHOD url" from a table; an Error answer is thrown, a promise awaited.
function requester(answers: Record<string, Answer>, calls: RequestConfig[]) {
  return {
    async request<T>(config: RequestConfig): Promise<HttpResponse<T>> {
      calls.push(config);
      const key = `${config.method ?? 'GET'} ${config.url}`;
      if (!(key in answers)) throw new Error(`unexpected ${key}`);
      const answer = answers[key];
      const value = await (typeof answer === 'function' ? (answer as (c: RequestConfig) => unknown)(config) : answer);
      if (value instanceof Error) throw value;
      return { data: value as T, status: 200, statusText: 'OK', headers: {}, config };
    },
  };
}

function setup(answers: Record<string, Answer> = {}, stored: Record<string, unknown> = {}) {
  const calls: RequestConfig[] = [];
  const store = new Map(Object.entries(stored));
  let storeWorks = true;
  const http = requester(answers, calls);
  const service = new WhiteboardDeviceService({
    license: http,
    api: http,
    storage: {
      getItem: async <T>(key: string) => (store.get(key) ?? null) as T | null,
      setItem: async (key, value) => {
        if (storeWorks) store.set(key, value);
        return storeWorks;
      },
      removeItem: async (key) => store.delete(key),
    },
    deviceId: () => DEVICE,
    now: () => NOW,
  });
  return { service, calls, store, failStorage: () => void (storeWorks = false) };
}

const enrolled = (deviceId = DEVICE) => ({
  grantToken: 'wbg_token',
  grant: { id: 'g1', deviceId, displayName: '3층' },
  school: { neisSchoolCode: '7011001', name: '토반타초등학교', id: 1001 },
});

describe('enrolment', () => {
  it.each([
    ['1234-5678', '12345678'],
    [' 12 34 56 78 ', '12345678'],
    ['123456789', '12345678'],
  ])('normalises %j to the 8 digits it sends', async (typed, sent) => {
    const s = setup({ 'POST /whiteboard/enroll': enrolled() });
    expect(normalizeWhiteboardApprovalCode(typed)).toBe(sent);
    await s.service.enroll(typed, ' 3층 ');
    expect(s.calls[0].data).toEqual({ code: sent, deviceId: DEVICE, displayName: '3층' });
    expect(s.store.get(WHITEBOARD_SESSION_KEY)).toMatchObject({ grantToken: 'wbg_token', grant: { id: 'g1' } });
  });

  it.each([
    ['7 digits', '123-4567', '3층'],
    ['a blank name', '12345678', '   '],
  ])('refuses %s without a request', async (_case, code, name) => {
    const s = setup();
    await expect(s.service.enroll(code, name)).rejects.toThrow('invalid_whiteboard_enrollment');
    expect(s.calls).toEqual([]);
  });

  it.each([
    ['a grant of another device', enrolled('dev-other')],
    ['no school code', { ...enrolled(), school: {} }],
    ['no grant token', { ...enrolled(), grantToken: '' }],
  ])('refuses a reply with %s and stores nothing', async (_case, reply) => {
    const s = setup({ 'POST /whiteboard/enroll': reply });
    await expect(s.service.enroll('12345678', '3층')).rejects.toThrow('invalid_whiteboard_session');
    expect(s.store.size).toBe(0);
  });

  it('a clearing while the service answers supersedes the enrolment, which stores nothing', async () => {
    let answer!: (value: unknown) => void;
    const s = setup({ 'POST /whiteboard/enroll': () => new Promise((resolve) => (answer = resolve)) });
    const enrolment = s.service.enroll('12345678', '3층');
    await Promise.resolve();
    await Promise.resolve();
    const clearing = s.service.clearSession();
    answer(enrolled());
    await expect(enrolment).rejects.toThrow('whiteboard_enrollment_superseded');
    await clearing;
    expect(s.store.has(WHITEBOARD_SESSION_KEY)).toBe(false);
  });

  it('a newer enrolment queued behind an older one wins; the older fails as superseded', async () => {
    const s = setup({ 'POST /whiteboard/enroll': enrolled() });
    const older = s.service.enroll('11111111', 'A');
    const newer = s.service.enroll('22222222', 'B');
    await expect(older).rejects.toThrow('whiteboard_enrollment_superseded');
    await expect(newer).resolves.toMatchObject({ grantToken: 'wbg_token' });
    expect(s.calls.map((c) => (c.data as { code: string }).code)).toEqual(['22222222']);
  });

  it('a store that fails is reported', async () => {
    const s = setup({ 'POST /whiteboard/enroll': enrolled() });
    s.failStorage();
    await expect(s.service.enroll('12345678', '3층')).rejects.toThrow('whiteboard_session_storage_failed');
  });
});

describe('session validation', () => {
  it('sends the device headers and keeps the reply grant and school', async () => {
    const s = setup(
      {
        'GET /whiteboard/session': {
          valid: true,
          grant: { id: 'g1', deviceId: DEVICE, activeTeacherUserId: '1' },
          school: { neisSchoolCode: '7011001', name: '새이름' },
        },
      },
      { [WHITEBOARD_SESSION_KEY]: enrolled() },
    );
    const session = await s.service.loadValidSession();
    expect(s.calls[0].headers).toEqual({
      Authorization: 'Bearer wbg_token',
      'X-Device-ID': DEVICE,
      'X-Whiteboard-Session-Contract': 'persistent-device-v1',
    });
    expect(session).toMatchObject({
      grantToken: 'wbg_token',
      grant: { activeTeacherUserId: '1' },
      school: { name: '새이름' },
    });
    expect(s.store.get(WHITEBOARD_SESSION_KEY)).toEqual(session);
  });

  it.each([
    ['HTTP 401', httpError(401)],
    ['HTTP 403', httpError(403)],
    ['a reply that is not valid', { valid: false }],
    ['a grant with another id', { valid: true, grant: { id: 'g2', deviceId: DEVICE } }],
    ['a grant of another device', { valid: true, grant: { id: 'g1', deviceId: 'dev-2' } }],
  ])('%s clears the session and gives nothing', async (_case, answer) => {
    const s = setup({ 'GET /whiteboard/session': answer }, { [WHITEBOARD_SESSION_KEY]: enrolled() });
    expect(await s.service.loadValidSession()).toBeNull();
    expect(s.store.has(WHITEBOARD_SESSION_KEY)).toBe(false);
  });

  it('other failures are raised and keep the session', async () => {
    const s = setup({ 'GET /whiteboard/session': httpError(500) }, { [WHITEBOARD_SESSION_KEY]: enrolled() });
    await expect(s.service.loadValidSession()).rejects.toThrow('HTTP 500');
    expect(s.store.has(WHITEBOARD_SESSION_KEY)).toBe(true);
  });

  it('a session stored for another device is cleared without asking the service', async () => {
    const s = setup({}, { [WHITEBOARD_SESSION_KEY]: enrolled('dev-old') });
    expect(await s.service.loadValidSession()).toBeNull();
    expect(s.calls).toEqual([]);
    expect(s.store.size).toBe(0);
  });

  it('lists rooms with the console role, and only a list', async () => {
    const s = setup({ 'GET /proxy/whiteboard/rooms': { data: { rooms: [{ roomCode: '123456' }] } } });
    expect(await s.service.listRooms(enrolled())).toEqual([{ roomCode: '123456' }]);
    expect(s.calls[0].headers).toMatchObject({ 'X-Whiteboard-Role': 'teacher_console', 'X-Device-ID': DEVICE });
    const empty = setup({ 'GET /proxy/whiteboard/rooms': { data: { rooms: 'none' } } });
    expect(await empty.service.listRooms(enrolled())).toEqual([]);
  });
});

describe('teacher side', () => {
  const grant = (over: Partial<WhiteboardGrant>): WhiteboardGrant => ({
    id: 'g',
    deviceId: DEVICE,
    createdAt: '2026-03-01T00:00:00Z',
    expiresAt: '2027-01-01T00:00:00Z',
    revokedAt: null,
    activeTeacherUserId: '',
    ...over,
  });

  it('the newest grant of the device that is neither revoked nor expired wins', async () => {
    const s = setup({
      'GET /whiteboard/devices': {
        devices: [
          grant({ id: 'old', createdAt: '2026-01-01T00:00:00Z' }),
          grant({ id: 'newest-revoked', createdAt: '2026-03-02T00:00:00Z', revokedAt: '2026-03-02T01:00:00Z' }),
          grant({ id: 'newest-expired', createdAt: '2026-03-02T00:00:00Z', expiresAt: '2026-03-02T08:00:00Z' }),
          grant({ id: 'other-device', deviceId: 'dev-9', createdAt: '2026-03-02T00:00:00Z' }),
          grant({ id: 'winner', createdAt: '2026-02-01T00:00:00Z' }),
        ],
      },
    });
    expect((await s.service.findActiveGrantByDevice(` ${DEVICE} `))?.id).toBe('winner');
    expect(await s.service.findActiveGrantByDevice('  ')).toBeNull();
  });

  it('a conflict gives "conflict", and a forced takeover activates', async () => {
    const s = setup({
      'GET /whiteboard/devices': { devices: [grant({ id: 'g/1' })] },
      'POST /whiteboard/devices/g%2F1/teacher-session': (config: RequestConfig) =>
        (config.data as { forceTakeover: boolean }).forceTakeover ? { success: true } : httpError(409),
    });
    expect(await s.service.activateTeacherSessionForDevice(DEVICE, { forceTakeover: false }, 'tok')).toEqual({
      status: 'conflict',
      grantId: 'g/1',
    });
    expect(await s.service.activateTeacherSessionForDevice(DEVICE, { forceTakeover: true }, 'tok')).toEqual({
      status: 'activated',
      grantId: 'g/1',
    });
    expect(s.calls.at(-1)?.headers).toEqual({ Authorization: 'Bearer tok' });
  });

  it.each([
    ['without the field, 404', {}, 404, 'unsupported'],
    ['without the field, 405', {}, 405, 'unsupported'],
    ['with the field, 404 is raised', { activeTeacherUserId: '' }, 404, null],
    ['without the field, 500 is raised', {}, 500, null],
  ])('activation %s', async (_case, field, status, expected) => {
    const { activeTeacherUserId: _omit, ...bare } = grant({});
    const s = setup({
      'GET /whiteboard/devices': { devices: [{ ...bare, ...field }] },
      'POST /whiteboard/devices/g/teacher-session': httpError(status),
    });
    const result = s.service.activateTeacherSessionForDevice(DEVICE);
    if (expected) await expect(result).resolves.toMatchObject({ status: expected });
    else await expect(result).rejects.toThrow(`HTTP ${status}`);
  });

  it('ending: no grant, an inactive grant, an ended session', async () => {
    const none = setup({ 'GET /whiteboard/devices': { devices: [] } });
    expect((await none.service.endTeacherSessionForDevice(DEVICE)).status).toBe('device_not_found');
    const idle = setup({ 'GET /whiteboard/devices': { devices: [grant({})] } });
    expect((await idle.service.endTeacherSessionForDevice(DEVICE)).status).toBe('inactive');
    const held = setup({
      'GET /whiteboard/devices': { devices: [grant({ activeTeacherUserId: '1' })] },
      'DELETE /whiteboard/devices/g/teacher-session': { success: true },
    });
    expect((await held.service.endTeacherSessionForDevice(DEVICE)).status).toBe('ended');
  });

  it.each([
    [httpError(403, 'whiteboard_teacher_session_required\n'), true],
    [httpError(403, { error: 'whiteboard_teacher_session_required' }), true],
    [httpError(401, { error: 'whiteboard_teacher_session_required' }), false],
    [httpError(403, { error: 'forbidden' }), false],
    [new Error('whiteboard_teacher_session_required'), false],
  ])('teacher-session-required recognition %#', (error, expected) => {
    expect(isWhiteboardTeacherSessionRequiredError(error)).toBe(expected);
  });
});
