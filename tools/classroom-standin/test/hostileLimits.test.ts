// What members and anonymous callers cannot make the stand-in do: keep whatever they send, enrol devices without
// end, stall the service with PIN checks, guess codes fast, lock a school out, or relay to a whole class.
import { request as httpRequest } from 'node:http';
import { expect, it } from 'vitest';
import { MAX_KEPT_REPORTS } from '../src/bounds.js';
import { MAX_CONFIRMATIONS, SETUP_CODE_LIFETIME_MS } from '../src/deviceSetup.js';
import { MsgType, type Standin } from '../src/index.js';
import { bearer, call, ManualClock, signIn, standinWith } from './helpers.js';
import { classroom, settled } from './socketClients.js';

const BASE = '/api/v1/license';
const SCHOOL = { school_name: '토반타초등학교', neis_office_code: 'B10', neis_school_code: '7011001' };
const MIB = 1024 * 1024;

// A JSON request from another loopback address, as a second machine of the school would send it.
function callFrom(standin: Standin, localAddress: string, path: string, body: unknown): Promise<number> {
  return new Promise((resolve, reject) => {
    const request = httpRequest(
      `${standin.url}${path}`,
      { method: 'POST', localAddress, headers: { 'Content-Type': 'application/json' } },
      (response) => {
        response.resume();
        response.on('end', () => resolve(response.statusCode ?? 0));
      },
    );
    request.on('error', reject);
    request.end(JSON.stringify(body));
  });
}

it('keeps the newest reports and summarises large bodies, and one consent per device and document', async () => {
  const standin = await standinWith();
  const { host, students } = await classroom(standin, ['student-1']);
  const [member] = students;
  for (let i = 0; i < MAX_KEPT_REPORTS; i++) member.send(75, { kind: 'path-failure', serial: i });
  member.send(75, { kind: 'path-failure', padding: 'x'.repeat(500_000) });
  member.send(31, { roomId: 1, success: false, padding: 'x'.repeat(200_000) });
  await settled(member, [host]);
  const reports = standin.control.pathFailureReports();
  expect(reports).toHaveLength(MAX_KEPT_REPORTS);
  expect(reports[0].body).toMatchObject({ serial: 1 });
  expect(reports.at(-1)!.body).toMatchObject({ truncated: true, keys: ['kind', 'padding', 'clientId'] });
  const shares = standin.control.screenShareReports();
  expect(shares.at(-1)!.body).toMatchObject({ truncated: true, keys: ['roomId', 'success', 'padding', 'fromId'] });

  const consent = (extra: Record<string, unknown>) =>
    call(standin, 'POST', '/api/v1/admin/legal/consents/record', {
      deviceId: 'device-1',
      documentType: 'privacy_policy',
      versionId: 'privacy-2026-01',
      consented: true,
      ...extra,
    });
  const versionId = (await call(standin, 'POST', '/api/v1/admin/legal/consents/check-pending', { deviceId: 'd' })).body
    .data.privacyPolicy.versionId as string;
  for (const deviceInfo of ['a', 'b', 'x'.repeat(100_000)]) {
    expect((await consent({ versionId, deviceInfo })).status).toBe(200);
  }
  expect(standin.legal.consents).toHaveLength(1);
  expect(standin.legal.consents[0].deviceInfo.length).toBeLessThanOrEqual(256);
  expect((await consent({ versionId, deviceId: 'd'.repeat(100_000) })).status).toBe(400);
});

it('budgets enrolments per address, bounds profiles and confirmations, and frees setup codes that expired', async () => {
  const clock = new ManualClock();
  const standin = await standinWith({ clock });
  const enrol = (stableDeviceId: string, extra: Record<string, unknown> = {}) =>
    call(standin, 'POST', `${BASE}/setup/devices/enroll`, { stableDeviceId, platform: 'ORVEL', ...extra });
  expect((await enrol('big', { deviceName: 'x'.repeat(100_000) })).status).toBe(400);
  expect((await enrol('odd', { permissions: { sound: 'x'.repeat(1000) } })).status).toBe(400);

  const first = await enrol('device-0');
  const secret = first.body.deviceSecret as string;
  const code = first.body.device.setupCode as string;
  const auth = { 'X-Setup-Device-ID': 'device-0', 'X-Setup-Device-Secret': secret };
  for (let i = 0; i < MAX_CONFIRMATIONS + 5; i++)
    await call(standin, 'POST', `${BASE}/setup/devices/teacher-confirmation`, {}, auth);
  expect(standin.control.setupConfirmations()).toHaveLength(MAX_CONFIRMATIONS);

  const statuses: number[] = [];
  for (let i = 1; i <= 200; i++) statuses.push((await enrol(`device-${i}`)).status);
  // device-0 was the first of the hour's budget: the last one is refused.
  expect(statuses.filter((status) => status !== 200)).toEqual([429]);
  expect(statuses.at(-1)).toBe(429);
  expect((await enrol('device-0', { existingSecret: secret })).body.device.setupCode).toBe(code);

  clock.advance(SETUP_CODE_LIFETIME_MS + 1);
  expect((await enrol('device-late')).status).toBe(200);
  const renewed = await enrol('device-0', { existingSecret: secret });
  expect(renewed.body.device.setupCode).toMatch(/^\d{6}$/);
  expect(renewed.body.device.setupCode).not.toBe(code);
});

it('checks special-room PINs off the event loop within a budget per address and per room', async () => {
  const standin = await standinWith();
  const teacher = bearer((await signIn(standin)).accessToken);
  const pins: string[] = [];
  for (const name of ['1반', '2반', '3반']) {
    const created = await call(standin, 'POST', `${BASE}/special-room-targets`, { displayName: name }, teacher);
    pins.push(created.body.data.pin as string);
  }
  // A wrong PIN is checked against every room; the service answers others meanwhile.
  const order: string[] = [];
  const wrong = call(standin, 'POST', `${BASE}/special-room/resolve`, { pin: 'WRONGPIN00' }).then(() =>
    order.push('pin'),
  );
  await call(standin, 'GET', '/api/v1/proxy/health').then(() => order.push('health'));
  await wrong;
  expect(order).toEqual(['health', 'pin']);

  const statuses: number[] = [];
  for (let i = 0; i < 10; i++)
    statuses.push((await call(standin, 'POST', `${BASE}/special-room/resolve`, { pin: `WRONGPIN${i}` })).status);
  expect(statuses).toEqual([...Array(9).fill(401), 429]);
  expect((await call(standin, 'POST', `${BASE}/special-room/resolve`, { pin: pins[0] })).status).toBe(429);
  expect(await callFrom(standin, '127.0.0.2', `${BASE}/special-room/resolve`, { pin: pins[0] })).toBe(200);
});

it('limits guesses of the settings QR code, the approval code and the settings password per address only', async () => {
  const standin = await standinWith();
  standin.control.setSettingsPassword('7011001', '482913');
  const verifyFrom = (address: string, password: string) =>
    callFrom(standin, address, `${BASE}/student/verify-settings-password`, { ...SCHOOL, password });
  for (let i = 0; i < 5; i++) expect(await verifyFrom('127.0.0.2', '000000')).toBe(200);
  expect(await verifyFrom('127.0.0.2', '482913')).toBe(429);
  // The rest of the school is not locked out.
  expect(await verifyFrom('127.0.0.3', '482913')).toBe(200);

  const qr = (token: string) => call(standin, 'POST', `${BASE}/student/verify-settings-qr`, { ...SCHOOL, token });
  const qrStatuses: number[] = [];
  for (let i = 0; i < 11; i++) qrStatuses.push((await qr(`GUESS${i}`)).status);
  expect(qrStatuses).toEqual([...Array(10).fill(200), 429]);

  const approval = (code: string) =>
    call(standin, 'POST', `${BASE}/whiteboard/enroll`, { code, deviceId: 'board-1', displayName: '칠판' });
  const approvalStatuses: number[] = [];
  for (let i = 0; i < 11; i++) approvalStatuses.push((await approval(String(10_000_000 + i))).status);
  expect(approvalStatuses).toEqual([...Array(10).fill(400), 429]);
});

it('relays share restarts and link sessions from the host only, drawings only to a partner, within size limits', async () => {
  const standin = await standinWith();
  const { host, students } = await classroom(standin, ['student-1', 'student-2']);
  const [liar, classmate] = students;
  await settled(liar, [host, classmate]);
  const from = [host.received.length, classmate.received.length];
  const refusals: [number, Record<string, unknown>, string][] = [
    [33, { roomId: 1, tag: 'restart' }, 'forbidden'],
    [86, { sessionId: 's', tag: 'untargeted' }, 'forbidden'],
    [88, { sessionId: 's', targetClientId: 'student-2', tag: 'ended' }, 'forbidden'],
    [85, { targetClientId: 'student-2', tag: 'stroke' }, 'no_drawing_session'],
    [74, { toId: 'student-2', tag: 'huge', padding: 'x'.repeat(2 * MIB) }, 'message_too_large'],
    [52, { tag: 'status', padding: 'x'.repeat(MIB) }, 'message_too_large'],
  ];
  for (const [msgType, body, code] of refusals) {
    liar.send(msgType, body, `liar-${msgType}`);
    const answer = await liar.next((e) => e.requestId === `liar-${msgType}`);
    expect({ msgType, message: answer.message }).toEqual({ msgType, message: code });
  }
  await settled(liar, [host, classmate]);
  const heard = [host, classmate].map((client, index) =>
    client.received.slice(from[index]).filter((e) => e.msgType !== MsgType.HEARTBEAT),
  );
  expect(heard).toEqual([[], []]);
  // The host still restarts a share and ends a link session for the class.
  host.send(33, { roomId: 1, tag: 'host-restart' });
  host.send(87, { sessionId: 's', reason: 'teacher_closed', tag: 'host-end' });
  await classmate.next((e) => e.data?.tag === 'host-end');
  expect(classmate.received.some((e) => e.data?.tag === 'host-restart')).toBe(true);
});
