// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { failure, handler, installFakeOrvel, reply, type FakeOrvel } from '../../testing/fakeOrvel';
import { nativeStoresOf } from '../../testing/fakeNativeStores';
import { PrefixedKeyStore } from './prefixedKeyStore';
import { resetStorageHelperForTests, StorageHelper, type StorageClock } from './storageHelper';

const DAY = 86_400_000;
const NOW = Date.UTC(2026, 2, 2, 9, 0, 0);

let fake: FakeOrvel;
let clock: StorageClock & { time: number; slept: number[] };

const student = (extra: Record<string, unknown> = {}) => ({
  schoolCode: 'S100',
  studentGrade: 3,
  studentClass: 2,
  studentNumber: 17,
  UserName: 'Min',
  avatarUrl: 'a.png',
  ...extra,
});

beforeEach(() => {
  localStorage.clear();
  fake = installFakeOrvel();
  clock = {
    time: NOW,
    slept: [],
    now: () => clock.time,
    sleep: async (ms) => {
      clock.slept.push(ms);
      clock.time += ms;
    },
  };
  resetStorageHelperForTests(clock);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

afterEach(() => {
  fake.uninstall();
  vi.restoreAllMocks();
});

describe('StorageHelper: the cases of the auto-login records', () => {
  const cases: { name: string; run: () => Promise<void> }[] = [
    {
      name: 'a native student record beats local teacher tokens on the first read',
      run: async () => {
        localStorage.setItem('accessToken', '"local-access"');
        localStorage.setItem('refreshToken', '"local-refresh"');
        nativeStoresOf(fake).studentAutoLogin = JSON.stringify(student());
        expect(await StorageHelper.getItem('studentProfile')).toEqual(student());
        expect(localStorage.getItem('accessToken')).toBeNull();
        expect(await StorageHelper.getItem('refreshToken')).toBeNull();
        expect(await StorageHelper.getAutoLoginMode()).toBe('student');
      },
    },
    {
      name: 'a native teacher record with an empty refreshToken is ignored through all six attempts',
      run: async () => {
        nativeStoresOf(fake).teacherAutoLogin = JSON.stringify({ accessToken: 'a', refreshToken: '' });
        expect(await StorageHelper.getItem('accessToken')).toBeNull();
        expect(fake.callsOf('load_teacher_autologin')).toHaveLength(6);
        expect(clock.slept).toEqual([50, 100, 150, 200, 250]);
      },
    },
    {
      name: 'setTeacherAutoLogin refuses and leaves storage untouched when the student store cannot be cleared',
      run: async () => {
        await StorageHelper.setItem('studentProfile', student());
        const before = { ...localStorage };
        fake.script('clear_student_autologin', failure('access denied'));
        expect(await StorageHelper.setTeacherAutoLogin('acc', 'ref', 't@example.org')).toBe(false);
        expect({ ...localStorage }).toEqual(before);
        expect(nativeStoresOf(fake).teacherAutoLogin).toBeNull();
      },
    },
    {
      name: 'the same student with a new avatar keeps the device-login expiry, another student clears it',
      run: async () => {
        await StorageHelper.setStudentAutoLogin(student());
        await StorageHelper.setDeviceLoginExpiry('2026-04-01T00:00:00.000Z');
        await StorageHelper.setStudentAutoLogin(student({ avatarUrl: 'b.png' }));
        expect(await StorageHelper.getDeviceLoginExpiry()).toBe('2026-04-01T00:00:00.000Z');
        await StorageHelper.setStudentAutoLogin(student({ studentNumber: 18 }));
        expect(await StorageHelper.getDeviceLoginExpiry()).toBeNull();
      },
    },
    {
      name: 'an expiry of yesterday is "expired" and removes the student profile',
      run: async () => {
        await StorageHelper.setItem('studentProfile', student());
        await StorageHelper.setDeviceLoginExpiry(new Date(NOW - DAY));
        expect(await StorageHelper.checkDeviceLoginExpiry()).toBe('expired');
        expect(await StorageHelper.getItem('studentProfile')).toBeNull();
        expect(await StorageHelper.checkDeviceLoginExpiry()).toBe('none');
      },
    },
    {
      name: 'getAllKeys of the prefixed store lists only prefixed keys, without the prefix',
      run: async () => {
        localStorage.setItem('plain', '1');
        localStorage.setItem('x@tovanta:odd', '1');
        await PrefixedKeyStore.multiSet([
          ['theme', 'dark'],
          ['lang', 'ko'],
        ]);
        expect((await PrefixedKeyStore.getAllKeys()).sort()).toEqual(['lang', 'theme']);
        await PrefixedKeyStore.clear();
        expect(localStorage.getItem('plain')).toBe('1');
        expect(await PrefixedKeyStore.multiGet(['theme'])).toEqual([['theme', null]]);
      },
    },
    {
      name: 'a stored text "undefined", a missing key and an unparsable value read as null',
      run: async () => {
        localStorage.setItem('a', 'undefined');
        localStorage.setItem('b', '{broken');
        expect(await StorageHelper.getItem('a')).toBeNull();
        expect(await StorageHelper.getItem('b')).toBeNull();
        expect(await StorageHelper.getItem('missing')).toBeNull();
      },
    },
  ];
  it.each(cases)('$name', ({ run }) => run());
});

describe('StorageHelper: operations', () => {
  it('hydration runs once per page, shares its result, and runs again after the sidecars are wiped', async () => {
    fake.script(
      'load_student_autologin',
      handler(() => new Promise((resolve) => setTimeout(() => resolve(null), 0))),
    );
    nativeStoresOf(fake).teacherAutoLogin = JSON.stringify({
      accessToken: 'a1',
      refreshToken: 'r1',
      teacherEmail: 't@x',
    });
    const [one, two] = await Promise.all([StorageHelper.getItem('accessToken'), StorageHelper.getItem('teacherEmail')]);
    expect([one, two]).toEqual(['a1', 't@x']);
    expect(fake.callsOf('load_teacher_autologin')).toHaveLength(1);
    await StorageHelper.wipeAutoLoginSidecars();
    await StorageHelper.getItem('accessToken');
    expect(fake.callsOf('load_teacher_autologin')).toHaveLength(7);
  });

  it('a teacher save is mirrored into the teacher store and clears the student store', async () => {
    nativeStoresOf(fake).studentAutoLogin = JSON.stringify(student());
    expect(await StorageHelper.setTeacherAutoLogin('acc', 'ref', 't@example.org')).toBe(true);
    expect(JSON.parse(nativeStoresOf(fake).teacherAutoLogin!)).toEqual({
      accessToken: 'acc',
      refreshToken: 'ref',
      teacherEmail: 't@example.org',
    });
    expect(nativeStoresOf(fake).studentAutoLogin).toBeNull();
    expect(await StorageHelper.getAutoLoginSnapshot()).toEqual({
      mode: 'teacher',
      studentProfile: null,
      accessToken: 'acc',
      refreshToken: 'ref',
    });
  });

  it('a failed sidecar persist refuses the durable save and clears that sidecar', async () => {
    fake.scriptOnce('persist_teacher_autologin', failure('disk full'));
    expect(await StorageHelper.setTeacherAutoLogin('acc', 'ref')).toBe(false);
    expect(console.error).toHaveBeenCalledWith(
      '[StorageHelper] Teacher sidecar persist failed; refusing durable auto-login save',
    );
    expect(fake.callsOf('clear_teacher_autologin')).toHaveLength(1);
    fake.scriptOnce('persist_student_autologin', failure('disk full'));
    expect(await StorageHelper.setStudentAutoLogin(student())).toBe(false);
    expect(console.error).toHaveBeenCalledWith(
      '[StorageHelper] Student sidecar persist failed; refusing durable auto-login save',
    );
  });

  it('clearAllAutoLoginData leaves local storage alone when a sidecar cannot be cleared', async () => {
    await StorageHelper.setTeacherAutoLogin('acc', 'ref');
    fake.scriptOnce('clear_teacher_autologin', failure('busy'));
    expect(await StorageHelper.clearAllAutoLoginData()).toBe(false);
    expect(await StorageHelper.getItem('accessToken')).toBe('acc');
    expect(await StorageHelper.clearAllAutoLoginData()).toBe(true);
    expect(await StorageHelper.getAutoLoginMode()).toBe('none');
  });

  it('a rotated teacher pair replaces a stored recovery pair and reaches the teacher store', async () => {
    await StorageHelper.setTeacherAutoLogin('a1', 'r1', 't@x');
    await StorageHelper.setTeacherSessionRecoveryAuth('a1', 'r1');
    expect(await StorageHelper.persistRotatedTeacherAuth('a2', 'r2')).toBe(true);
    expect(await StorageHelper.getTeacherSessionRecoveryAuth()).toEqual({ accessToken: 'a2', refreshToken: 'r2' });
    expect(JSON.parse(nativeStoresOf(fake).teacherAutoLogin!)).toEqual({
      accessToken: 'a2',
      refreshToken: 'r2',
      teacherEmail: 't@x',
    });
    await StorageHelper.clearTeacherSessionRecoveryAuth();
    expect(await StorageHelper.replaceTeacherSessionRecoveryAuthIfStored('a3', 'r3')).toBe(false);
    expect(await StorageHelper.getTeacherSessionRecoveryAuth()).toEqual({ accessToken: null, refreshToken: null });
  });

  it('the recovery chain runs its steps in order even after a failed step', async () => {
    fake.scriptOnce('secret_store_set', failure('locked'));
    const first = StorageHelper.setTeacherSessionRecoveryAuth('a1', 'r1');
    const second = StorageHelper.setTeacherSessionRecoveryAuth('a2', 'r2');
    const cleared = StorageHelper.clearTeacherSessionRecoveryAuth();
    expect(await Promise.all([first, second, cleared])).toEqual([false, true, true]);
    expect(await StorageHelper.getTeacherSessionRecoveryAuth()).toEqual({ accessToken: null, refreshToken: null });
  });

  it('a student runtime session expires 24 hours after its save unless told otherwise', async () => {
    await StorageHelper.setStudentRuntimeSession(student(), { activeLoginId: 'L1' });
    expect(await StorageHelper.getStudentRuntimeSession()).toEqual({
      profile: student(),
      activeLoginId: 'L1',
      activeLoginLeaseId: null,
      savedAt: NOW,
      expiresAt: NOW + DAY,
    });
    localStorage.setItem('studentRuntimeSession', JSON.stringify({ profile: student(), savedAt: 'x' }));
    expect(await StorageHelper.getStudentRuntimeSession()).toBeNull();
  });

  it('a crash-recovery record lost from local storage is read from the native store, and removed from both', async () => {
    const record = { roomCode: '123456', userType: 'student', timestamp: NOW };
    expect(await StorageHelper.setItem('abnormal_session', record)).toBe(true);
    expect(await StorageHelper.setItem('theme', 'dark')).toBe(true);
    // A process killed before the web engine wrote its local storage to disk.
    localStorage.clear();
    expect(await StorageHelper.getItem('abnormal_session')).toEqual(record);
    expect(await StorageHelper.getItem('theme')).toBeNull();
    expect([...nativeStoresOf(fake).secrets.keys()]).toEqual(['durable:abnormal_session']);

    await StorageHelper.setItem('abnormal_session', record);
    expect(await StorageHelper.removeItem('abnormal_session')).toBe(true);
    expect(await StorageHelper.getItem('abnormal_session')).toBeNull();
    expect(nativeStoresOf(fake).secrets.size).toBe(0);
  });

  it('refuses blank keys and missing values, and answers false or null without storage', async () => {
    expect(await StorageHelper.setItem(' ', 1)).toBe(false);
    expect(await StorageHelper.setItem('k', undefined)).toBe(false);
    expect(console.error).toHaveBeenCalledWith('[StorageHelper] Invalid key');
    expect(console.error).toHaveBeenCalledWith('[StorageHelper] Invalid data');
    const spy = vi.spyOn(window, 'localStorage', 'get').mockImplementation(() => {
      throw new Error('denied');
    });
    expect(StorageHelper.getStorageType()).toBe('none');
    expect(await StorageHelper.setItem('k', 1)).toBe(false);
    expect(await StorageHelper.getItem('k')).toBeNull();
    expect(console.error).toHaveBeenCalledWith('[StorageHelper] No storage available');
    spy.mockRestore();
  });

  it('an unparsable sidecar reply reads as none and is logged under the store tag', async () => {
    fake.script('load_student_autologin', reply('{not json'));
    expect(await StorageHelper.getAutoLoginMode()).toBe('none');
    expect(console.warn).toHaveBeenCalledWith('[OrvelStudentAutoLoginStore] invalid sidecar json');
  });
});
