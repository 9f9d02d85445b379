import { describe, expect, it, vi } from 'vitest';
import type { SharedUrlEntry } from '../../../../services/featureSockets/shareUrlSocket';
import { FakeTimers } from '../../../../testing/fakeTimers';
import {
  FIRST_LOOKUP_MS,
  GIVE_UP_TEXT,
  LOOKUP_INTERVAL_MS,
  reopenFromNotice,
  startStudentLinks,
  type StudentLinkDeps,
  type StudentLinkSocket,
} from './studentLinks';

const entry = (patch: Partial<SharedUrlEntry> = {}): SharedUrlEntry => ({
  sharedUrlId: 3,
  url: 'https://learn.example/',
  name: '학습',
  type: 'normal',
  faviconUrl: null,
  autoLoginConfig: null,
  smartLoginConfig: null,
  pinRoomConfig: null,
  browserType: 'inapp',
  sharedBy: 'teacher-1',
  sharedByProfile: { userName: '김선생' },
  sharedAt: '',
  ...patch,
});

function fakeSocket() {
  let listener: ((e: SharedUrlEntry) => void) | null = null;
  const socket: StudentLinkSocket & { deliver(e: SharedUrlEntry): void } = {
    onUrlShared: (callback) => {
      listener = callback;
      return () => (listener = null);
    },
    sendUrlResult: vi.fn(),
    deliver: (e) => listener?.(e),
  };
  return socket;
}

function deps(patch: Partial<StudentLinkDeps> = {}) {
  const base = {
    lookup: (): StudentLinkSocket | null => null,
    timers: new FakeTimers(),
    roomId: () => 7,
    hostId: (): string | null => 'teacher-1',
    openExternal: vi.fn<StudentLinkDeps['openExternal']>(async () => undefined),
    openInApp: vi.fn<StudentLinkDeps['openInApp']>(),
    announce: vi.fn<StudentLinkDeps['announce']>(),
    log: { warn: vi.fn(), error: vi.fn() },
  };
  return Object.assign(base, patch) as typeof base;
}

const flush = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

describe('a student receiving links', () => {
  it('looks the service up 100 ms after start, then every 500 ms, and gives up after ten tries', () => {
    const lookup = vi.fn(() => null);
    const d = deps({ lookup: lookup as StudentLinkDeps['lookup'] });
    startStudentLinks(d);
    d.timers.advance(FIRST_LOOKUP_MS - 1);
    expect(lookup).not.toHaveBeenCalled();
    d.timers.advance(1);
    expect(lookup).toHaveBeenCalledTimes(1);
    d.timers.advance(LOOKUP_INTERVAL_MS * 8);
    expect(d.log.warn).not.toHaveBeenCalled();
    d.timers.advance(LOOKUP_INTERVAL_MS);
    expect(lookup).toHaveBeenCalledTimes(10);
    expect(d.log.warn).toHaveBeenCalledWith(GIVE_UP_TEXT);
    d.timers.advance(LOOKUP_INTERVAL_MS * 10);
    expect(lookup).toHaveBeenCalledTimes(10);
  });

  it('announces each link with the teacher name and reports where it opened', async () => {
    const socket = fakeSocket();
    const d = deps({ lookup: () => socket });
    const stop = startStudentLinks(d);
    d.timers.advance(FIRST_LOOKUP_MS);
    socket.deliver(entry());
    socket.deliver(entry({ browserType: 'default', sharedByProfile: null, name: '' }));
    await flush();
    expect(d.announce.mock.calls.map(([, name, teacher]) => [name, teacher])).toEqual([
      ['학습', '김선생'],
      ['URL', '선생님'],
    ]);
    expect(d.openInApp).toHaveBeenCalledWith({ kind: 'inapp', url: 'https://learn.example/', name: '학습' });
    expect(d.openExternal).toHaveBeenCalledWith('https://learn.example/');
    expect(socket.sendUrlResult).toHaveBeenCalledWith(7, 3, 'https://learn.example/', true, null, 'inapp');
    expect(socket.sendUrlResult).toHaveBeenCalledWith(7, 3, 'https://learn.example/', true, null, 'default');
    stop();
    socket.deliver(entry());
    expect(d.announce).toHaveBeenCalledTimes(2);
  });

  it('opens the student sign-in page, and reports a system browser failure', async () => {
    const socket = fakeSocket();
    const d = deps({ lookup: () => socket, openExternal: vi.fn(async () => Promise.reject(new Error('no browser'))) });
    startStudentLinks(d);
    d.timers.advance(FIRST_LOOKUP_MS);
    const studentConfig = { enabled: true, loginPageUrl: 'https://portal.example/login', username: 's' };
    socket.deliver(entry({ type: 'auto_login', autoLoginConfig: { studentConfig } }));
    socket.deliver(entry({ browserType: 'default' }));
    await flush();
    expect(d.openInApp).toHaveBeenCalledWith(
      expect.objectContaining({ signIn: expect.objectContaining({ loginPageUrl: studentConfig.loginPageUrl }) }),
    );
    expect(socket.sendUrlResult).toHaveBeenLastCalledWith(
      7,
      3,
      'https://learn.example/',
      false,
      'no browser',
      'default',
    );
  });

  it('opens again from the notice: the system browser first for "default" links, else in-app', async () => {
    const failing = deps({ openExternal: vi.fn(async () => Promise.reject(new Error('no'))) });
    await reopenFromNotice(failing, entry({ browserType: 'default' }));
    expect(failing.openExternal).toHaveBeenCalled();
    expect(failing.openInApp).toHaveBeenCalledTimes(1);
    const working = deps();
    await reopenFromNotice(working, entry({ browserType: 'default' }));
    expect(working.openInApp).not.toHaveBeenCalled();
    await reopenFromNotice(working, entry());
    expect(working.openInApp).toHaveBeenCalledTimes(1);
  });
});
