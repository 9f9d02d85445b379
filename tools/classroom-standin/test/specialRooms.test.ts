// Special-room accounts over HTTP: creation by a teacher only, PIN sign-in and the sign-out check, and PINs kept
// only as hashes in the database file.
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { bearer, call, signIn, standinWith } from './helpers.js';
import type { Standin } from '../src/index.js';

const BASE = '/api/v1/license';

async function createRoom(standin: Standin, displayName = '과학실') {
  const { accessToken } = await signIn(standin);
  const reply = await call(standin, 'POST', `${BASE}/special-room-targets`, { displayName }, bearer(accessToken));
  return { reply, teacher: bearer(accessToken) };
}

const login = (standin: Standin, pin: string, userName: string, deviceId: string) =>
  call(standin, 'POST', `${BASE}/special-room/login`, { pin, userName, deviceId });

const folders: string[] = [];
afterEach(() => folders.splice(0).forEach((folder) => rmSync(folder, { recursive: true, force: true })));

// Each PIN check is a deliberately slow hash: a busy machine needs more than the default time.
describe('special-room accounts', { timeout: 20_000 }, () => {
  it('are created by a signed-in teacher of a school only, with unique names and a 10-character PIN', async () => {
    const standin = await standinWith();
    const { reply, teacher } = await createRoom(standin, '  과학실 ');
    expect(reply.status).toBe(201);
    expect(reply.body.data.pin).toMatch(/^[A-Z0-9]{10}$/);
    expect(reply.body.data.target).toMatchObject({ displayName: '과학실', schoolCode: '7011001', status: 'active' });

    const create = (body: unknown, headers: Record<string, string>) =>
      call(standin, 'POST', `${BASE}/special-room-targets`, body, headers);
    const pupil = await call(standin, 'POST', `${BASE}/student/session`, {
      schoolName: '토반타초등학교',
      userName: '박학생',
      studentGrade: '6',
      studentClass: '2',
      studentNumber: '3',
    });
    const student = { 'X-Session-Key': pupil.body.data.sessionKey };
    const refusals: [unknown, Record<string, string>, number, string][] = [
      [{ displayName: '음악실' }, student, 403, 'forbidden'],
      [{ displayName: '음악실' }, {}, 401, 'unauthorized'],
      [{ displayName: '과학실' }, teacher, 409, 'display_name_conflict'],
      [{ displayName: '   ' }, teacher, 400, 'display_name_required'],
      [{ displayName: 'x'.repeat(101) }, teacher, 400, 'display_name_too_long'],
    ];
    for (const [body, headers, status, error] of refusals) {
      const refused = await create(body, headers);
      expect([refused.status, refused.body]).toEqual([status, { success: false, error, message: error }]);
    }
    const list = await call(standin, 'GET', `${BASE}/special-room-targets`, undefined, teacher);
    expect(list.body.data.targets.map((t: { displayName: string }) => t.displayName)).toEqual(['과학실']);
    const other = await call(
      standin,
      'GET',
      `${BASE}/special-room-targets?neisOfficeCode=B10&neisSchoolCode=0000000`,
      undefined,
      teacher,
    );
    expect(other.body.data.targets).toEqual([]);
  });

  it('resolve a PIN in any case, demo access by its own PIN, and refuse wrong, short and deactivated PINs', async () => {
    const standin = await standinWith({ demoAccessPin: 'LETMEIN123' });
    const { pin } = (await createRoom(standin)).reply.body.data;
    const resolve = (value: string) => call(standin, 'POST', `${BASE}/special-room/resolve`, { pin: value });
    const found = await resolve(pin.toLowerCase());
    expect(found.body).toMatchObject({
      success: true,
      type: 'special_room',
      data: { roomName: '과학실', schoolName: '토반타초등학교', schoolCode: '7011001' },
    });
    expect((await resolve('letmein123')).body).toMatchObject({ success: true, type: 'demo_access' });
    expect((await resolve('DEMOACCESS')).body.error).toBe('invalid_pin');
    expect((await resolve('ABC1234')).body.error).toBe('invalid_pin_format');
    expect(standin.control.deactivateSpecialRoom('과학실')).toBe(true);
    expect((await resolve(pin)).body.error).toBe('inactive_special_room');
    expect((await login(standin, pin, '민수', 'dev-1')).body.error).toBe('inactive_special_room');
  });

  it('sign a name in on one machine of the room at a time, and sign out only with the right PIN', async () => {
    const standin = await standinWith();
    const { pin } = (await createRoom(standin)).reply.body.data;
    const first = await login(standin, pin, '민수', 'dev-1');
    expect(first.body.data).toMatchObject({ userName: '민수', roomName: '과학실', deviceId: 'dev-1' });
    const { sessionKey } = first.body.data;
    // The session is a student session like any other.
    const session = await call(standin, 'GET', `${BASE}/student/session/${sessionKey}`);
    expect(session.body.data).toMatchObject({ userName: '민수', accountKind: 'special_room' });

    expect((await login(standin, pin, '민수', 'dev-2')).body).toMatchObject({ error: 'name_already_in_use' });
    expect((await login(standin, pin, '지아', 'dev-2')).status).toBe(200);
    expect((await login(standin, pin, ' ', 'dev-2')).body.error).toBe('name_required');
    expect((await login(standin, pin, '지아', '')).body.error).toBe('device_id_required');

    const verify = (value: string, key = sessionKey, deviceId = 'dev-1') =>
      call(standin, 'POST', `${BASE}/special-room/logout/verify-pin`, { pin: value, sessionKey: key, deviceId });
    expect((await verify('WRONGPIN00')).body.error).toBe('invalid_logout_pin');
    expect((await verify(pin, sessionKey, 'dev-2')).body.error).toBe('invalid_session');
    expect((await call(standin, 'GET', `${BASE}/student/session/${sessionKey}`)).status).toBe(200);
    expect((await verify(pin)).body.success).toBe(true);
    expect((await call(standin, 'GET', `${BASE}/student/session/${sessionKey}`)).status).toBe(404);
    // The name is free again once its session has ended.
    expect((await login(standin, pin, '민수', 'dev-2')).status).toBe(200);
  });

  it('keep no PIN text in the database file', async () => {
    const folder = mkdtempSync(join(tmpdir(), 'standin-special-'));
    folders.push(folder);
    const standin = await standinWith({ dbPath: join(folder, 'standin.db') });
    const { pin } = (await createRoom(standin)).reply.body.data;
    await login(standin, pin, '민수', 'dev-1');
    await standin.close();
    for (const file of readdirSync(folder)) {
      expect(readFileSync(join(folder, file)).includes(Buffer.from(pin)), file).toBe(false);
    }
  });
});
