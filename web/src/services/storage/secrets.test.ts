// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { failure, installFakeOrvel, type FakeOrvel } from '../../testing/fakeOrvel';
import { nativeStoresOf } from '../../testing/fakeNativeStores';
import { resetStorageHelperForTests, StorageHelper } from './storageHelper';

let fake: FakeOrvel;

const localStorageText = () =>
  Array.from({ length: localStorage.length }, (_, i) => {
    const key = localStorage.key(i)!;
    return `${key}=${localStorage.getItem(key)}`;
  }).join('\n');

beforeEach(() => {
  localStorage.clear();
  fake = installFakeOrvel();
  resetStorageHelperForTests({ now: () => Date.now(), sleep: async () => undefined });
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

afterEach(() => {
  fake.uninstall();
  vi.restoreAllMocks();
});

describe('StorageHelper keeps secrets out of local storage', () => {
  it('stores no secret value in local storage while every read returns the value as stored', async () => {
    const profile = {
      accountKind: 'special_room',
      specialRoomAccountId: 'room-7',
      sessionKey: 'SECRET-session-key',
      devices: [{ id: 'd1', grantToken: 'SECRET-grant-in-list' }],
    };
    const runtime = {
      profile: { ...profile, accessToken: 'SECRET-runtime-access' },
      activeLoginId: 'ali_SECRET-session-key',
      activeLoginLeaseId: 'lease-1',
      savedAt: 1,
      expiresAt: null,
    };
    const abnormal = { roomId: 'R1', auth: { accessToken: 'SECRET-abnormal-a', refreshToken: 'SECRET-abnormal-r' } };
    const whiteboard = { deviceId: 'wb-1', grantToken: 'SECRET-whiteboard-grant', expiresAt: 5 };
    const setup = { stableDeviceId: 'ORVEL-ab12', setupCode: '4821', deviceSecret: 'SECRET-device-secret' };

    expect(await StorageHelper.setTeacherAutoLogin('SECRET-teacher-access', 'SECRET-teacher-refresh', 't@x')).toBe(
      true,
    );
    expect(await StorageHelper.setTeacherSessionRecoveryAuth('SECRET-rec-access', 'SECRET-rec-refresh')).toBe(true);
    expect(await StorageHelper.getItem('accessToken')).toBe('SECRET-teacher-access');
    expect(await StorageHelper.setStudentAutoLogin(profile)).toBe(true);
    await StorageHelper.setItem('studentRuntimeSession', runtime);
    await StorageHelper.setItem('abnormal_session', abnormal);
    await StorageHelper.setItem('whiteboardDeviceSessionV1', whiteboard);
    await StorageHelper.setItem('@halvorn:initial-setup:credentials:v1', setup);

    expect(localStorageText()).not.toMatch(/SECRET/);
    expect(await StorageHelper.getItem('studentProfile')).toEqual(profile);
    expect(await StorageHelper.getItem('studentRuntimeSession')).toEqual(runtime);
    expect(await StorageHelper.getItem('abnormal_session')).toEqual(abnormal);
    expect(await StorageHelper.getItem('whiteboardDeviceSessionV1')).toEqual(whiteboard);
    expect(await StorageHelper.getItem('@halvorn:initial-setup:credentials:v1')).toEqual(setup);
    expect(await StorageHelper.getTeacherSessionRecoveryAuth()).toEqual({
      accessToken: 'SECRET-rec-access',
      refreshToken: 'SECRET-rec-refresh',
    });
    // The student save removed the teacher pair, with its secrets.
    expect(await StorageHelper.getItem('accessToken')).toBeNull();
    expect(nativeStoresOf(fake).secrets.has('storage:accessToken')).toBe(false);
  });

  it('a value rewritten without secrets drops them; removeItem and clear remove them from the secret store', async () => {
    await StorageHelper.setItem('whiteboardDeviceSessionV1', { grantToken: 'g1' });
    await StorageHelper.setItem('whiteboardDeviceSessionV1', { deviceId: 'plain' });
    expect(nativeStoresOf(fake).secrets.size).toBe(0);
    expect(await StorageHelper.getItem('whiteboardDeviceSessionV1')).toEqual({ deviceId: 'plain' });

    await StorageHelper.setItem('abnormal_session', { accessToken: 'a' });
    await StorageHelper.removeItem('abnormal_session');
    expect(nativeStoresOf(fake).secrets.size).toBe(0);

    await StorageHelper.setItem('teacherRecoveryAccessToken', 'r');
    expect(await StorageHelper.clear()).toBe(true);
    expect(nativeStoresOf(fake).secrets.size).toBe(0);
    expect(localStorage.length).toBe(0);
  });

  it('a failed secret write stores nothing, and a lost secret reads as absent', async () => {
    fake.scriptOnce('secret_store_set', failure('io'));
    expect(await StorageHelper.setItem('refreshToken', 'r1')).toBe(false);
    expect(localStorage.getItem('refreshToken')).toBeNull();

    await StorageHelper.setItem('abnormal_session', { roomId: 'R', accessToken: 'a' });
    await StorageHelper.setItem('refreshToken', 'r2');
    nativeStoresOf(fake).secrets.clear();
    expect(await StorageHelper.getItem('abnormal_session')).toEqual({ roomId: 'R' });
    expect(await StorageHelper.getItem('refreshToken')).toBeNull();
  });

  it('what an older version left in clear moves to the secret store at the first start', async () => {
    const runtime = { profile: { userName: 'Kim' }, activeLoginId: 'ali_SECRET-key', savedAt: 1, expiresAt: null };
    localStorage.setItem('studentRuntimeSession', JSON.stringify(runtime));
    localStorage.setItem('refreshToken', JSON.stringify('SECRET-refresh'));
    // Any first read starts the move of every key, not only of the one read.
    expect(await StorageHelper.getItem('teacherEmail')).toBeNull();
    expect(localStorageText()).not.toMatch(/SECRET/);
    expect(await StorageHelper.getItem('studentRuntimeSession')).toEqual(runtime);
    expect(await StorageHelper.getItem('refreshToken')).toBe('SECRET-refresh');
  });
});
