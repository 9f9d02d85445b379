import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import type { AppServices } from '../../ui/appServices/appServices';
import { onScreenLockChanged } from './App';
import { createGuardedNavigation, type GuardedNavigationDeps } from './guardedNavigation';
import { createNetworkStatusCheck } from './networkStatus';
import { MIGRATION_MARKER, migrateStorageKeys, RELEASE_PROBE_KEY, sendReleaseProbe, userUuidOfToken } from './startup';
import { markOnce, whenMarked } from './startupMarks';

afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
  sessionStorage.clear();
});

describe('storage-key migration', () => {
  it('moves old prefixes once; a key under both prefixes keeps the new value and loses the old key', () => {
    localStorage.setItem('@halvorn:theme', 'old-theme');
    localStorage.setItem('@tovanta:theme', 'new-theme');
    localStorage.setItem('@halvorn:language', 'en');
    localStorage.setItem('@halv_class_groups_7', '[1]');
    localStorage.setItem('@halv_shared_url_x', 'a');
    localStorage.setItem('@halvorn_shared_url_x', 'b');
    localStorage.setItem('unrelated', 'kept');
    migrateStorageKeys(localStorage);
    expect({ ...localStorage }).toEqual({
      '@tovanta:theme': 'new-theme',
      '@tovanta:language': 'en',
      '@tovanta_groups_7': '[1]',
      '@tovanta_shared_url_x': 'b',
      unrelated: 'kept',
      [MIGRATION_MARKER]: 'true',
    });
    // Once done, later old keys stay where they are.
    localStorage.setItem('@halvorn:late', '1');
    migrateStorageKeys(localStorage);
    expect(localStorage.getItem('@halvorn:late')).toBe('1');
  });
});

describe('release probe', () => {
  it('goes once per browser session, also across reloads', () => {
    const logger = { info: vi.fn(async () => undefined) };
    expect(sendReleaseProbe(sessionStorage, logger)).toBe(true);
    // A reload keeps the session storage and runs the script again.
    expect(sendReleaseProbe(sessionStorage, logger)).toBe(false);
    expect(sessionStorage.getItem(RELEASE_PROBE_KEY)).toBe('sent');
    expect(logger.info).toHaveBeenCalledTimes(1);
    expect(logger.info.mock.calls[0]).toEqual([
      expect.objectContaining({
        module: 'index.web',
        eventCode: 'ORVEL_RENDERER_RELEASE_PROBE',
        message: 'Orvel renderer release probe after logger initialization',
        origin: 'js-router',
        context: expect.objectContaining({ handled: true, extra: { release_probe: true, phase: 'post-logger-init' } }),
      }),
    ]);
  });
});

describe('user id of a token', () => {
  const encode = (claims: object) =>
    btoa(String.fromCharCode(...new TextEncoder().encode(JSON.stringify(claims))))
      .replace(/\+/g, '-')
      .replace(/\//g, '_')
      .replace(/=+$/, '');

  it('reads user_uuid from the base64url payload, also with characters that differ from base64', () => {
    // "??>" encodes to "Pz8-" in base64url: a plain base64 decoder fails on it.
    const token = `h.${encode({ user_uuid: 'u-42', note: '??>', name: '김선생' })}.s`;
    expect(token.split('.')[1]).toMatch(/[-_]/);
    expect(userUuidOfToken(token)).toBe('u-42');
  });

  it.each([['not-a-token'], ['a.!!!.c'], [`a.${btoa('{"sub":1}')}.c`], [null]])('%s has none', (token) => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    expect(userUuidOfToken(token)).toBeNull();
  });
});

describe('guarded navigation', () => {
  function guarded(ready = true) {
    const timers = new FakeTimers();
    const events: string[] = [];
    const deps: GuardedNavigationDeps = {
      timers,
      isReady: () => ready,
      navigate: (route) => events.push(`navigate ${route}`),
      transition: {
        startTransition: (target, message, sub, kind) => events.push(`start ${target} ${message} ${sub} ${kind}`),
        endTransition: () => events.push(`end at ${timers.now() - start}`),
      },
      applyDesktopFocusFix: () => events.push('focus'),
      log: { warn: (...args: unknown[]) => events.push(`warn ${args.join(' ')}`), error: () => undefined },
    };
    const start = timers.now();
    return { navigation: createGuardedNavigation(deps), timers, events };
  }

  const flush = async (timers: FakeTimers, ms: number, step = 50) => {
    for (let t = 0; t < ms; t += step) {
      timers.advance(step);
      await Promise.resolve();
      await Promise.resolve();
    }
  };

  it('is refused before the navigator is ready', async () => {
    const { navigation, events } = guarded(false);
    expect(await navigation.navigate('JoinClass')).toBe(false);
    expect(events).toEqual(['warn [DEBUG] Navigation not ready, cannot navigate to JoinClass']);
  });

  it('runs one at a time and ends once the screen is ready, after the minimum loading time', async () => {
    const { navigation, timers, events } = guarded();
    const first = navigation.navigate('JoinClass');
    expect(await navigation.navigate('Landing')).toBe(false);
    navigation.markReady('JoinClass');
    await flush(timers, 200);
    expect(await first).toBe(true);
    expect(events).toEqual([
      'start JoinClass loading.joiningClass loading.joiningClassSub simple',
      'navigate JoinClass',
      'focus',
      'end at 150',
    ]);
  });

  it('enters a screen that never reports ready after 3 s; settings report under another name and wait the full 3 s', async () => {
    const { navigation, timers, events } = guarded();
    const result = navigation.navigate('GeneralSettings', { fromMonitoring: true });
    navigation.markReady('Settings');
    await flush(timers, 2_950);
    expect(events).not.toContain('focus');
    await flush(timers, 100);
    expect(await result).toBe(true);
    expect(events[0]).toBe('start GeneralSettings loading.default loading.defaultMessage simple');
    expect(events.slice(-2)).toEqual(['focus', 'end at 3000']);
  });

  it('a stale ready flag does not count: the flag is cleared when navigation starts', async () => {
    const { navigation, timers, events } = guarded();
    navigation.markReady('Landing');
    const result = navigation.navigate('Landing', undefined, { minLoadingTime: 0 });
    await flush(timers, 1_000);
    expect(events).not.toContain('focus');
    navigation.markReady('Landing');
    await flush(timers, 100);
    expect(await result).toBe(true);
  });
});

describe('screen lock', () => {
  function services(sharing: boolean) {
    const calls: string[] = [];
    return {
      calls,
      services: {
        vault: { lockSession: async () => void calls.push('lock vault') },
        screenShare: { isSharing: () => sharing, stopScreenShare: async () => void calls.push('stop share') },
      } as unknown as AppServices,
    };
  }

  it('without a share only locks the vault; with one it also stops the share; an unlock does nothing', async () => {
    const idle = services(false);
    await onScreenLockChanged(idle.services, { locked: true, source: 'windows-session-notification' });
    expect(idle.calls).toEqual(['lock vault']);
    const sharing = services(true);
    await onScreenLockChanged(sharing.services, { locked: false, source: 'windows-session-notification' });
    expect(sharing.calls).toEqual([]);
    await onScreenLockChanged(sharing.services, { locked: true, source: 'windows-session-notification' });
    expect(sharing.calls).toEqual(['lock vault', 'stop share']);
  });
});

describe('network status check', () => {
  it('alerts once when the connection is lost, and hides its own alert when it returns', async () => {
    const timers = new FakeTimers();
    const answers = [
      { isConnected: false, status: 'offline', message: '네트워크에 연결되어 있지 않습니다.' },
      { isConnected: false, status: 'offline', message: '네트워크에 연결되어 있지 않습니다.' },
      { isConnected: true, status: 'service_ready', message: '' },
    ];
    let visible = false;
    const shown: string[] = [];
    const check = createNetworkStatusCheck({
      timers,
      connectivity: { checkConnectivityChecked: async () => answers.shift()! },
      alert: {
        isVisible: () => visible,
        show: (title, message) => ((visible = true), shown.push(`${title}: ${message}`)),
        hide: () => void (visible = false),
      },
    });
    await check.check();
    visible = false; // the user closed it
    await check.check();
    expect(shown).toEqual(['네트워크 연결 확인: 네트워크에 연결되어 있지 않습니다.']);
    visible = true;
    await check.check();
    expect(visible).toBe(false);
  });
});

describe('start-up marks', () => {
  it('set a mark once and settle what waits for it, before and after it is set', async () => {
    const order: string[] = [];
    const early = whenMarked('test-mark-a').then(() => order.push('early'));
    await Promise.resolve();
    expect(order).toEqual([]);
    markOnce('test-mark-a');
    markOnce('test-mark-a');
    await early;
    await whenMarked('test-mark-a').then(() => order.push('late'));
    expect(order).toEqual(['early', 'late']);
    expect(performance.getEntriesByName('test-mark-a')).toHaveLength(1);
  });
});
