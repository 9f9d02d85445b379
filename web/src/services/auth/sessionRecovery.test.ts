// @vitest-environment jsdom
// Crash-recovery records on a fake clock over the page's storage (secrets in the fake native secret store): ages,
// markers per room, the teacher's recovery pair, and the room check through the HTTP layer.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { nativeStoresOf } from '../../testing/fakeNativeStores';
import { installFakeOrvel, type FakeOrvel } from '../../testing/fakeOrvel';
import { FakeTimers } from '../../testing/fakeTimers';
import { settle } from '../../testing/serviceFailures';
import { apiGet } from '../http/api';
import { setInstanceDepsForTests } from '../http/instances';
import { createShellTransport } from '../http/transport';
import type { MonitoringEventInput } from '../monitoring/monitoringLogger';
import { resetStorageHelperForTests, StorageHelper, type TokenPair } from '../storage/storageHelper';
import { isHardFailure, SessionRecoveryHelper } from './sessionRecoveryHelper';

let fake: FakeOrvel;
let clock: FakeTimers;
let tokenStore: TokenPair;
let recorded: { severity: string; event: MonitoringEventInput }[];
let checkCode: (code: string) => Promise<unknown>;
let helper: SessionRecoveryHelper;

const HOUR = 3_600_000;
const MINUTE = 60_000;

beforeEach(() => {
  localStorage.clear();
  fake = installFakeOrvel();
  clock = new FakeTimers();
  resetStorageHelperForTests({ now: clock.now, sleep: async () => undefined });
  tokenStore = { accessToken: null, refreshToken: null };
  recorded = [];
  checkCode = async () => ({ success: true, data: { available: false } });
  helper = new SessionRecoveryHelper({
    now: clock.now,
    store: StorageHelper,
    tokenPair: async () => tokenStore,
    checkCode: (code) => checkCode(code),
    record: (severity, event) => recorded.push({ severity, event }),
    log: { warn: () => undefined, error: () => undefined },
  });
});

afterEach(() => {
  setInstanceDepsForTests(null);
  fake.uninstall();
  vi.restoreAllMocks();
});

const teacherRecord = { roomCode: '123456', roomId: 'room-1', userType: 'teacher' as const, clientId: 'teacher-1' };
const recoveryPair = () => StorageHelper.getTeacherSessionRecoveryAuth();

describe('the record', () => {
  it('is stored with the time and without the pair, and is gone 24 h later', async () => {
    expect(
      await helper.saveSession({ ...teacherRecord, teacherRecoveryAuth: { accessToken: 'a1', refreshToken: 'r1' } }),
    ).toBe(true);
    const stored = JSON.parse(localStorage.getItem('abnormal_session') ?? 'null');
    expect(stored).toEqual({ ...teacherRecord, timestamp: clock.now() });
    expect(await recoveryPair()).toEqual({ accessToken: 'a1', refreshToken: 'r1' });
    // The pair is a secret: local storage holds only markers.
    expect(localStorage.getItem('teacherRecoveryRefreshToken')).not.toContain('r1');
    expect(nativeStoresOf(fake).secrets.size).toBeGreaterThan(0);

    clock.advance(24 * HOUR);
    expect(await helper.getSession()).toMatchObject(teacherRecord);
    clock.advance(1 * HOUR);
    expect(await helper.getSession()).toBeNull();
    expect(localStorage.getItem('abnormal_session')).toBeNull();
  });

  it('a pair the token store rotated meanwhile becomes the recovery pair', async () => {
    tokenStore = { accessToken: 'a2', refreshToken: 'r2' };
    await helper.saveSession({ ...teacherRecord, teacherRecoveryAuth: { accessToken: 'a1', refreshToken: 'r1' } });
    expect(await recoveryPair()).toEqual({ accessToken: 'a2', refreshToken: 'r2' });

    tokenStore = { accessToken: 'a3', refreshToken: 'r3' };
    await helper.saveSession({ ...teacherRecord, teacherRecoveryAuth: { accessToken: 'a3', refreshToken: 'r3' } });
    expect(await recoveryPair()).toEqual({ accessToken: 'a3', refreshToken: 'r3' });
  });

  it('a student record or a teacher record without both tokens writes no pair', async () => {
    tokenStore = { accessToken: 'a2', refreshToken: 'r2' };
    await helper.saveSession({
      ...teacherRecord,
      userType: 'student',
      teacherRecoveryAuth: { accessToken: 'a', refreshToken: 'r' },
    });
    await helper.saveSession({ ...teacherRecord, teacherRecoveryAuth: { accessToken: 'a1' } });
    expect(await recoveryPair()).toEqual({ accessToken: null, refreshToken: null });
  });

  it('clearSession keeps the pair only when asked to', async () => {
    await helper.saveSession({ ...teacherRecord, teacherRecoveryAuth: { accessToken: 'a1', refreshToken: 'r1' } });
    expect(await helper.clearSession({ preserveTeacherRecoveryAuth: true })).toBe(true);
    expect(await helper.getSession()).toBeNull();
    expect((await recoveryPair()).refreshToken).toBe('r1');
    await helper.clearSession();
    expect((await recoveryPair()).refreshToken).toBeNull();
  });
});

describe('markers', () => {
  it('dismissing room A leaves B offered, and the dismissal is gone after 61 minutes', async () => {
    await helper.dismissReconnect('A');
    expect(await helper.isReconnectDismissed('A')).toBe(true);
    expect(await helper.isReconnectDismissed('B')).toBe(false);
    clock.advance(60 * MINUTE);
    expect(await helper.isReconnectDismissed('A')).toBe(true);
    clock.advance(1 * MINUTE);
    expect(await helper.isReconnectDismissed('A')).toBe(false);
    expect(localStorage.getItem('reconnect_dismissed')).toBeNull();
  });

  it('a reconnect attempt counts for 30 s and for its own room only', async () => {
    await helper.markReconnectAttempting('A');
    expect([await helper.isReconnectAttempting('A'), await helper.isReconnectAttempting('B')]).toEqual([true, false]);
    clock.advance(30_001);
    expect(await helper.isReconnectAttempting('A')).toBe(false);
    await helper.markReconnectAttempting('A');
    await helper.clearReconnectAttempting();
    expect(await helper.isReconnectAttempting('A')).toBe(false);
  });
});

describe('checkRecoverableSession', () => {
  it.each([
    [{ success: true, data: { available: false } }, true],
    [{ available: false }, true],
    [{ success: true, data: { available: true } }, false],
    [{ success: true, data: {} }, false],
    ['<html>', false],
  ])('the room check reply %j means the room exists: %s', async (reply, exists) => {
    checkCode = async () => reply;
    expect(await helper.checkRoomExists('123456')).toBe(exists);
  });

  it('offers a record whose room exists', async () => {
    await helper.saveSession(teacherRecord);
    expect(await helper.checkRecoverableSession()).toMatchObject(teacherRecord);
    expect(recorded).toEqual([
      {
        severity: 'info',
        event: expect.objectContaining({
          eventCode: 'SESSION_RECOVERY_CANDIDATE',
          module: 'network',
          message: 'Recoverable crash session found; recovery flow offered',
          context: { extra: { roomCode: '123456', userType: 'teacher' } },
        }),
      },
    ]);
  });

  it('a room check that times out drops the record and the markers, keeping a teacher pair', async () => {
    // The real HTTP layer: a request that never gets an answer ends at the instance's 30 s limit.
    setInstanceDepsForTests({
      transport: createShellTransport({
        isOrvel: () => false,
        fetch: () => new Promise(() => undefined),
        timers: clock,
        warn: () => undefined,
      }),
      record: () => undefined,
      endpoints: () => ({ serviceUrl: 'http://127.0.0.1:9', accountUrl: 'http://127.0.0.1:9', schoolInfoUrl: '' }),
      endpointsReady: async () => undefined,
    });
    checkCode = (code) => apiGet('api', '/admin/rooms/check-code', { code });
    await helper.saveSession({ ...teacherRecord, teacherRecoveryAuth: { accessToken: 'a1', refreshToken: 'r1' } });
    await helper.dismissReconnect('123456');
    await helper.markReconnectAttempting('123456');

    let result: unknown = 'pending';
    void helper.checkRecoverableSession().then((value) => (result = value));
    await settle(200);
    expect(result).toBe('pending');
    clock.advance(30_000);
    await settle(200);
    expect(result).toBeNull();
    expect(recorded).toEqual([
      {
        severity: 'warn',
        event: expect.objectContaining({
          eventCode: 'SESSION_RECOVERY_ABANDONED',
          message: 'Crash-recovery session dropped: room no longer exists on server',
          context: expect.objectContaining({
            tags: { failure_reason: 'room_not_found' },
            extra: { roomCode: '123456', userType: 'teacher' },
          }),
        }),
      },
    ]);
    expect(localStorage.getItem('abnormal_session')).toBeNull();
    expect(localStorage.getItem('reconnect_dismissed')).toBeNull();
    expect(localStorage.getItem('reconnect_attempting')).toBeNull();
    expect(await recoveryPair()).toEqual({ accessToken: 'a1', refreshToken: 'r1' });
  });

  it('a student record whose room is gone takes the recovery pair with it', async () => {
    await StorageHelper.setTeacherSessionRecoveryAuth('a1', 'r1');
    await helper.saveSession({ ...teacherRecord, userType: 'student' });
    checkCode = async () => Promise.reject(new Error('Network Error'));
    expect(await helper.checkRecoverableSession()).toBeNull();
    expect(await recoveryPair()).toEqual({ accessToken: null, refreshToken: null });
  });
});

describe('isHardFailure', () => {
  const withServiceMessage = (message: string) =>
    Object.assign(new Error('Request failed with status 404'), { response: { data: { message } } });
  it.each([
    [new Error('Room not found'), true],
    [new Error('ROOM_EXPIRED'), true],
    [new Error('방을 찾을 수 없습니다'), true],
    ['이미 존재하지 않는 방입니다', true],
    [withServiceMessage('Invalid room code'), true],
    [withServiceMessage('This class ended'), true],
    [{ message: 'Access Denied' }, true],
    [new Error('Request failed with status 403'), false],
    [new Error('timeout of 30000ms exceeded'), false],
    [withServiceMessage('temporarily unavailable'), false],
    [null, false],
  ])('%s → %s', (error, hard) => {
    expect(isHardFailure(error)).toBe(hard);
  });
});
