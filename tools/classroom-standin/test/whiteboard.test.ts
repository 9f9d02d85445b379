// Whiteboards over HTTP: an approval code enrols a device once, its grant validates with the device headers, a
// teacher takes it over (a second teacher only with takeover), ends the session and revokes it, after which the
// grant no longer validates.
import { describe, expect, it } from 'vitest';
import { APPROVAL_CODE_LIFETIME_MS } from '../src/whiteboard.js';
import { bearer, call, ManualClock, PASSWORD, signIn, standinWith } from './helpers.js';

const WB = '/api/v1/license/whiteboard';
const SECOND = 'second@demo.tovanta.example';

async function school(clock = new ManualClock()) {
  const standin = await standinWith({ clock, seed: { teacherPassword: PASSWORD, otherTeacherEmails: [SECOND] } });
  const first = bearer((await signIn(standin)).accessToken);
  const second = bearer((await signIn(standin, { email: SECOND })).accessToken);
  const code = async () => (await call(standin, 'POST', `${WB}/approval-codes`, undefined, first)).body.code as string;
  const enrol = (approval: string, deviceId = 'board-1') =>
    call(standin, 'POST', `${WB}/enroll`, { code: approval, deviceId, displayName: '3층 전자칠판' });
  return { standin, clock, first, second, code, enrol };
}

const deviceHeaders = (token: string, deviceId = 'board-1') => ({
  ...bearer(token),
  'X-Device-ID': deviceId,
  'X-Whiteboard-Session-Contract': 'persistent-device-v1',
});

describe('whiteboard devices', () => {
  it('enrols with a code once; a used, expired or malformed code is refused', async () => {
    const { clock, code, enrol } = await school();
    const approval = await code();
    expect(approval).toMatch(/^\d{8}$/);
    const enrolled = await enrol(approval);
    expect(enrolled.status).toBe(201);
    expect(enrolled.body.grantToken).toMatch(/^wbg_/);
    expect(enrolled.body.grant).toMatchObject({ deviceId: 'board-1', activeTeacherUserId: '', issuedByTeacherId: 1 });
    expect(enrolled.body.school).toMatchObject({ neisSchoolCode: '7011001' });
    const late = await code();
    clock.advance(APPROVAL_CODE_LIFETIME_MS);
    const refused = await Promise.all([enrol(approval, 'board-2'), enrol(late, 'board-2'), enrol('1234567')]);
    expect(refused.map((r) => [r.status, r.body.error])).toEqual([
      [400, 'invalid_approval_code'],
      [400, 'invalid_approval_code'],
      [400, 'invalid_whiteboard_enrollment'],
    ]);
  });

  it('validates the grant only with its own device id and the session contract', async () => {
    const { standin, code, enrol } = await school();
    const { grantToken } = (await enrol(await code())).body;
    const session = await call(standin, 'GET', `${WB}/session`, undefined, deviceHeaders(grantToken));
    expect(session.body).toMatchObject({ valid: true, grant: { deviceId: 'board-1' } });
    const otherDevice = await call(standin, 'GET', `${WB}/session`, undefined, deviceHeaders(grantToken, 'board-9'));
    expect(otherDevice.status).toBe(401);
    const { 'X-Whiteboard-Session-Contract': _, ...noContract } = deviceHeaders(grantToken);
    expect((await call(standin, 'GET', `${WB}/session`, undefined, noContract)).status).toBe(400);
  });

  it('a teacher session gates the rooms; a second teacher needs takeover; revoking ends the grant', async () => {
    const { standin, first, second, code, enrol } = await school();
    const { grantToken, grant } = (await enrol(await code())).body;
    const rooms = () =>
      call(standin, 'GET', '/api/v1/proxy/whiteboard/rooms', undefined, {
        ...deviceHeaders(grantToken),
        'X-Whiteboard-Role': 'teacher_console',
      });
    const gated = await rooms();
    expect([gated.status, gated.body.error]).toEqual([403, 'whiteboard_teacher_session_required']);
    const path = `${WB}/devices/${grant.id}/teacher-session`;
    expect((await call(standin, 'POST', path, { forceTakeover: false }, first)).status).toBe(200);
    expect((await rooms()).body).toEqual({ success: true, data: { rooms: [] } });
    expect((await call(standin, 'POST', path, { forceTakeover: false }, second)).status).toBe(409);
    expect((await call(standin, 'DELETE', path, undefined, first)).status).toBe(200);
    expect((await call(standin, 'POST', path, { forceTakeover: true }, first)).status).toBe(200);
    expect((await call(standin, 'POST', path, { forceTakeover: true }, second)).body.activeTeacherUserId).toBe('2');

    const listed = await call(standin, 'GET', `${WB}/devices`, undefined, first);
    expect(listed.body.devices).toEqual([
      expect.objectContaining({ id: grant.id, activeTeacherUserId: '2', revokedAt: null }),
    ]);
    expect((await call(standin, 'DELETE', `${WB}/devices/${grant.id}`, undefined, first)).status).toBe(200);
    expect((await call(standin, 'DELETE', `${WB}/devices/${grant.id}`, undefined, first)).status).toBe(409);
    expect((await call(standin, 'POST', path, { forceTakeover: true }, first)).status).toBe(404);
    expect((await call(standin, 'GET', `${WB}/session`, undefined, deviceHeaders(grantToken))).status).toBe(401);
    expect(standin.control.whiteboardGrants()).toEqual([expect.objectContaining({ revokedAt: expect.any(String) })]);
  });

  it('refuses the device list and revocation to callers without a teacher token', async () => {
    const { standin, code, enrol } = await school();
    const { grant } = (await enrol(await code())).body;
    expect((await call(standin, 'GET', `${WB}/devices`)).status).toBe(401);
    expect((await call(standin, 'DELETE', `${WB}/devices/${grant.id}`)).status).toBe(401);
  });
});
