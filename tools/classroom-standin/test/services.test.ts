// Student sessions, vault records, avatars, telemetry ingest and CORS over HTTP.
import { gzipSync } from 'node:zlib';
import { describe, expect, it } from 'vitest';
import { bearer, call, signIn, standinWith } from './helpers.js';

const student = {
  schoolName: '토반타초등학교',
  userName: '박학생',
  studentGrade: '6',
  studentClass: '2',
  studentNumber: '3',
};

describe('student sessions', () => {
  it('hands an existing session key only to whoever shows it; public facts alone get a session of their own', async () => {
    const standin = await standinWith();
    const saved = await call(standin, 'POST', '/api/v1/license/student/session', { ...student, deviceId: 'device-1' });
    const key = saved.body.data.sessionKey;
    const byKey = { 'X-Session-Key': key };
    const again = await call(standin, 'POST', '/api/v1/student/session', student, byKey);
    expect(again.body.data.sessionKey).toBe(key);
    expect(again.body.data.hasPinOnServer).toBe(false);
    // Anyone who knows school, grade, class, number and name: no key from lookup, device list or sign-in.
    const lookup = '/api/v1/license/student/session/lookup';
    expect((await call(standin, 'POST', lookup, student)).status).toBe(404);
    expect((await call(standin, 'POST', lookup, student, byKey)).body.data.sessionKey).toBe(key);
    const device = '/api/v1/license/student/session/device/device-1';
    expect((await call(standin, 'GET', device)).body.data).toEqual([]);
    expect((await call(standin, 'GET', device, undefined, byKey)).body.data.map((s: any) => s.sessionKey)).toEqual([
      key,
    ]);
    const stranger = await call(standin, 'POST', '/api/v1/student/session', { ...student, deviceId: 'device-1' });
    expect(stranger.body.data.sessionKey).not.toBe(key);
    expect((await call(standin, 'GET', `/api/v1/license/student/session/${key}`)).body.data.userName).toBe('박학생');
    expect((await call(standin, 'DELETE', `/api/v1/license/student/session/${key}`)).status).toBe(200);
    expect((await call(standin, 'GET', `/api/v1/license/student/session/${key}`)).status).toBe(404);
  });

  it('renews, loses and reclaims the student lease', async () => {
    const standin = await standinWith();
    standin.control.state.leaseLifetimeSeconds = 0; // every lease has run out at once: another device may take it
    const claim = (deviceId: string) =>
      call(standin, 'POST', '/api/v1/license/student/session', { ...student, deviceId, claimActiveLogin: true });
    const first = (await claim('device-1')).body.data;
    const lease = { activeLoginId: first.activeLoginId, leaseId: first.activeLoginLeaseId, deviceId: 'device-1' };
    expect((await call(standin, 'POST', '/api/v1/license/student/session/heartbeat', lease)).status).toBe(200);
    await call(standin, 'POST', '/api/v1/license/student/session/claim', { ...lease, deviceId: 'device-2' });
    const lost = await call(standin, 'POST', '/api/v1/license/student/session/heartbeat', lease);
    expect(lost.body.data.code).toBe('ACTIVE_LOGIN_LOST');
    const reclaimed = await call(standin, 'POST', '/api/v1/license/student/session/claim', lease);
    expect(reclaimed.body.activeLoginLeaseId).not.toBe(first.activeLoginLeaseId);
  });
});

describe('vault records', () => {
  it('keeps PINs and credentials per account, under "/license" and without it', async () => {
    const standin = await standinWith();
    const { accessToken } = await signIn(standin);
    const teacher = bearer(accessToken);
    expect((await call(standin, 'GET', '/api/v1/license/user/autologin-pin', undefined, teacher)).body.data).toEqual({
      hasPinSet: false,
      pinHash: null,
      pinSalt: null,
    });
    await call(
      standin,
      'POST',
      '/api/v1/license/user/autologin-pin',
      { pinHash: 'v2:100000:aGFzaA==', pinSalt: 'c2FsdA==' },
      teacher,
    );
    expect((await call(standin, 'GET', '/api/v1/user/autologin-pin', undefined, teacher)).body.data.hasPinSet).toBe(
      true,
    );

    const saved = await call(
      standin,
      'POST',
      '/api/v1/license/user/browser-credential',
      { domain: 'portal.school.test', username: 'kim', encryptedPassword: '{"version":1}' },
      teacher,
    );
    const id = saved.body.data.id;
    expect((await call(standin, 'PUT', `/api/v1/license/user/browser-credential/${id}/used`, {}, teacher)).status).toBe(
      200,
    );
    const forSite = await call(
      standin,
      'GET',
      '/api/v1/user/browser-credentials/domain/portal.school.test',
      undefined,
      teacher,
    );
    expect(forSite.body.data).toMatchObject([{ id, domain: 'portal.school.test', username: 'kim' }]);

    // A student's records are the student's own; the teacher's id means nothing to the student.
    const key = (await call(standin, 'POST', '/api/v1/license/student/session', student)).body.data.sessionKey;
    const studentAuth = { 'X-Session-Key': key };
    expect(
      (await call(standin, 'GET', '/api/v1/license/student/browser-credentials', undefined, studentAuth)).body.data,
    ).toEqual([]);
    expect(
      (await call(standin, 'DELETE', `/api/v1/license/student/browser-credential/${id}`, undefined, studentAuth))
        .status,
    ).toBe(404);
    expect((await call(standin, 'GET', '/api/v1/license/student/browser-credentials')).status).toBe(401);
    expect((await call(standin, 'DELETE', `/api/v1/user/browser-credential/${id}`, undefined, teacher)).status).toBe(
      200,
    );
  });

  it('stores an uploaded avatar and serves it back', async () => {
    const standin = await standinWith();
    const key = (await call(standin, 'POST', '/api/v1/license/student/session', student)).body.data.sessionKey;
    const form = new FormData();
    form.append(
      'avatar',
      new Blob([Buffer.from([0x89, 0x50, 0x4e, 0x47, 1, 2, 3])], { type: 'image/png' }),
      'avatar.png',
    );
    form.append('sessionKey', key);
    const uploaded = await fetch(`${standin.url}/api/v1/license/student/profile/avatar`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${key}`, 'X-Session-Key': key },
      body: form,
    });
    const url = ((await uploaded.json()) as { data: { avatarUrl: string } }).data.avatarUrl;
    expect(url.startsWith(standin.url)).toBe(true);
    const served = await fetch(url);
    expect(served.headers.get('content-type')).toBe('image/png');
    expect([...new Uint8Array(await served.arrayBuffer())]).toEqual([0x89, 0x50, 0x4e, 0x47, 1, 2, 3]);
    expect((await call(standin, 'GET', `/api/v1/license/student/session/${key}`)).body.data.avatarUrl).toBe(url);
  });
});

describe('telemetry', () => {
  const batch = (count: number) => ({ events: Array.from({ length: count }, (_, i) => ({ eventCode: `E${i}` })) });

  it('accepts batches, answers 413 above the limit and the unavailable modes with their statuses', async () => {
    const standin = await standinWith();
    const ingest = '/api/v1/admin/monitoring/ingest';
    expect((await call(standin, 'POST', ingest, batch(3))).status).toBe(202);
    standin.control.setIngest({ maxEvents: 2 });
    expect((await call(standin, 'POST', ingest, batch(3))).status).toBe(413);
    for (const mode of ['404', '405', '429'] as const) {
      standin.control.setIngest({ mode });
      expect((await call(standin, 'POST', ingest, batch(1))).status).toBe(Number(mode));
    }
    expect(standin.control.state.ingested.map((event) => event.eventCode)).toEqual(['E0', 'E1', 'E2']);
  });

  it('keeps a gzipped attachment with its headers', async () => {
    const standin = await standinWith();
    const reply = await fetch(`${standin.url}/api/v1/admin/monitoring/attachments`, {
      method: 'POST',
      headers: {
        'Content-Type': 'application/x-ndjson',
        'Content-Encoding': 'gzip',
        'X-Attachment-Id': 'a-1',
        'X-Event-Code': 'ROOM_JOIN_FAILED',
        'X-Platform': 'orvel',
      },
      body: gzipSync('{"level":"warn"}\n'),
    });
    expect(reply.status).toBe(202);
    expect(standin.control.state.attachments).toEqual([
      { id: 'a-1', eventCode: 'ROOM_JOIN_FAILED', platform: 'orvel', encoding: 'gzip', text: '{"level":"warn"}\n' },
    ]);
  });
});

describe('CORS', () => {
  it("admits the application's origin and no other", async () => {
    const standin = await standinWith();
    const preflight = (origin: string) =>
      fetch(`${standin.url}/api/v1/license/user/get-profile`, {
        method: 'OPTIONS',
        headers: { Origin: origin, 'Access-Control-Request-Method': 'GET' },
      });
    const admitted = await preflight('tovanta://localhost');
    expect(admitted.status).toBe(204);
    expect(admitted.headers.get('access-control-allow-origin')).toBe('tovanta://localhost');
    expect(admitted.headers.get('access-control-allow-headers')).toContain('X-Refresh-Token');
    expect((await preflight('https://elsewhere.test')).headers.get('access-control-allow-origin')).toBeNull();
  });
});
