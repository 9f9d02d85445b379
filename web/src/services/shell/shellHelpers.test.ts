// @vitest-environment jsdom
// Desktop notifications: through the shell when it can, else the page's own notification, whose click brings the
// main window back as the shell's toast does.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { failure, installFakeOrvel, reply, type FakeOrvel } from '../../testing/fakeOrvel';
import { sendDesktopNotification } from './shellHelpers';

let fake: FakeOrvel | null = null;
afterEach(() => {
  fake?.uninstall();
  fake = null;
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

class PageNotification {
  static permission = 'granted';
  static shown: PageNotification[] = [];
  onclick: (() => void) | null = null;
  constructor(
    readonly title: string,
    readonly options: { body: string },
  ) {
    PageNotification.shown.push(this);
  }
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('desktop notification', () => {
  it('goes through the shell with its permission and shows no page notification', async () => {
    fake = installFakeOrvel()
      .script('plugin:notification|is_permission_granted', reply(true))
      .script('plugin:notification|notify', reply(null));
    PageNotification.shown = [];
    vi.stubGlobal('Notification', PageNotification);
    await sendDesktopNotification('세션', '본문');
    expect(fake.callsOf('plugin:notification|notify')).toEqual([{ options: { title: '세션', body: '본문' } }]);
    expect(PageNotification.shown).toEqual([]);
  });

  it('falls back to the page notification when the shell fails, and its click restores the main window', async () => {
    fake = installFakeOrvel()
      .script('plugin:notification|is_permission_granted', reply(true))
      .script('plugin:notification|notify', failure('no notification service'));
    PageNotification.shown = [];
    vi.stubGlobal('Notification', PageNotification);
    await sendDesktopNotification('손 들기', '김학생');
    expect(PageNotification.shown.map((n) => [n.title, n.options.body])).toEqual([['손 들기', '김학생']]);
    PageNotification.shown[0].onclick?.();
    await flush();
    expect(fake.windowOperations.map((op) => op.operation)).toEqual(['unminimize', 'setFocus']);
  });

  it('stays silent without permission', async () => {
    fake = installFakeOrvel()
      .script('plugin:notification|is_permission_granted', reply(false))
      .script('plugin:notification|request_permission', reply('denied'));
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    PageNotification.shown = [];
    vi.stubGlobal('Notification', PageNotification);
    await sendDesktopNotification('t', 'b');
    expect(fake.callsOf('plugin:notification|notify')).toEqual([]);
    expect(PageNotification.shown).toEqual([]);
    expect(console.warn).toHaveBeenCalledWith('[OrvelIntegration] Notification permission denied');
  });
});
