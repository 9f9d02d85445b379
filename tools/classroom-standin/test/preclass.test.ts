// The pre-class services: tokens, the rooms bound to a student's class and the room to join.
import { describe, expect, it } from 'vitest';
import { MsgType } from '../src/index.js';
import { bearer, call, ManualClock, standinWith } from './helpers.js';
import { teacher } from './socketClients.js';

const student = {
  schoolName: '토반타초등학교',
  neisSchoolCode: '7011001',
  userName: '박학생',
  studentGrade: '6',
  studentClass: '2',
  studentNumber: '3',
  deviceId: 'device-1',
};

async function tokensFor(standin: Awaited<ReturnType<typeof standinWith>>) {
  const session = await call(standin, 'POST', '/api/v1/license/student/session', student);
  const issued = await call(
    standin,
    'POST',
    '/api/v1/license/student/preclass/token',
    { sessionKey: session.body.data.sessionKey, deviceId: 'device-1', scopes: ['preclass-banner'] },
    { 'X-Device-ID': 'device-1' },
  );
  expect(issued.status).toBe(200);
  const byAudience = Object.fromEntries(
    (issued.body.data.tokens as { audience: string; token: string }[]).map((t) => [t.audience, t.token]),
  );
  return { banner: byAudience['preclass-banner'], autoConnect: byAudience['preclass-autoconnect'] };
}

describe('pre-class services', () => {
  it('lists and targets an open room bound to the class, moves the revision with the list and refuses bad tokens', async () => {
    const standin = await standinWith({ clock: new ManualClock() });
    expect((await call(standin, 'GET', '/api/v1/proxy/health')).status).toBe(200);
    const tokens = await tokensFor(standin);
    const rooms = (lastRevision?: string, token = tokens.banner) =>
      call(
        standin,
        'GET',
        `/api/v1/proxy/preclass/rooms${lastRevision ? `?lastRevision=${lastRevision}` : ''}`,
        undefined,
        bearer(token),
      );
    const target = (token = tokens.autoConnect) =>
      call(standin, 'GET', '/api/v1/proxy/preclass/target', undefined, bearer(token));

    const empty = await rooms();
    expect(empty.body).toMatchObject({ status: 'success', data: { rooms: [], unchanged: false } });
    expect((await target()).body.data).toMatchObject({ shouldJoin: false, target: null });

    const host = await teacher(standin);
    const created = await host.ask(MsgType.CREATE_ROOM, { profile: { type: 'teacher', userName: '김데모' } });
    const roomCode = created.data!.roomCode as string;
    // Open but bound elsewhere, then bound to another class of the school: still not this student's.
    expect((await rooms()).body.data.rooms).toEqual([]);
    await host.ask(MsgType.BIND_CLASS, { roomId: created.data!.roomId, schoolCode: '7011001', targetClasses: ['6-1'] });
    expect((await rooms()).body.data.rooms).toEqual([]);
    await host.ask(MsgType.BIND_CLASS, { roomId: created.data!.roomId, schoolCode: '7011001', targetClasses: ['6-2'] });

    const listed = await rooms(empty.body.data.revision);
    expect(listed.body.data).toMatchObject({
      unchanged: false,
      rooms: [{ roomCode, hostName: '김데모', clientCount: 1 }],
    });
    expect(listed.body.data.revision).not.toBe(empty.body.data.revision);
    expect((await rooms(listed.body.data.revision)).body.data).toMatchObject({ unchanged: true });
    expect((await target()).body.data).toMatchObject({ shouldJoin: true, target: { roomCode } });

    // Each audience's token serves its own path only; a forged or missing one is 401.
    expect((await rooms(undefined, tokens.autoConnect)).status).toBe(401);
    expect((await target(tokens.banner)).status).toBe(401);
    expect((await target(`${tokens.autoConnect}x`)).status).toBe(401);
    expect((await call(standin, 'GET', '/api/v1/proxy/preclass/target')).status).toBe(401);
  }, 20_000);

  it('issues tokens only for a known session and keeps them valid across a restart on the same database', async () => {
    const dbPath = `/tmp/standin-preclass-${process.pid}-${Date.now()}.db`;
    const first = await standinWith({ dbPath });
    const unknown = await call(first, 'POST', '/api/v1/student/preclass/token', {
      sessionKey: 'ss_nobody',
      deviceId: 'device-1',
    });
    expect(unknown.status).toBe(401);
    const tokens = await tokensFor(first);
    await first.close();
    const second = await standinWith({ dbPath, seed: false });
    const reply = await call(second, 'GET', '/api/v1/proxy/preclass/target', undefined, bearer(tokens.autoConnect));
    expect(reply.status).toBe(200);
  });
});
