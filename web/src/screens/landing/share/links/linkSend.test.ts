import { describe, expect, it, vi } from 'vitest';
import { HttpError } from '../../../../services/http/client';
import { FakeTimers } from '../../../../testing/fakeTimers';
import type { SharedUrl } from '../../../../services/sharedLinks/sharedUrlService';
import { DEFAULT_OPTIONS } from './linkRules';
import { LINK_TEXTS, loadOfferedLinks, RETRY_AFTER_401_MS, sendLink, type LinkSendDeps } from './linkSend';

const status = (code: number) =>
  new HttpError(`Request failed with status ${code}`, { url: '/x' }, { response: { status: code, data: {} } as never });
const flush = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

describe('loading the offered links', () => {
  it('tries once more 100 ms after a 401, and only once', async () => {
    const timers = new FakeTimers();
    const favorites = vi
      .fn()
      .mockRejectedValueOnce(status(401))
      .mockResolvedValueOnce([{ id: 4, url: 'https://a.example', name: 'a' }]);
    const loading = loadOfferedLinks({ getSharedUrls: async () => [], getUserFavorites: favorites }, timers, console);
    await flush();
    timers.advance(RETRY_AFTER_401_MS - 1);
    await flush();
    expect(favorites).toHaveBeenCalledTimes(1);
    timers.advance(1);
    expect(await loading).toEqual({ links: [expect.objectContaining({ id: -4 })], favorites: 1 });

    const always401 = vi.fn().mockRejectedValue(status(401));
    const again = loadOfferedLinks({ getSharedUrls: async () => [], getUserFavorites: always401 }, timers, {
      warn: vi.fn(),
    });
    await flush();
    timers.advance(RETRY_AFTER_401_MS);
    expect(await again).toBeNull();
    expect(always401).toHaveBeenCalledTimes(2);
  });

  it('gives up at once on other failures', async () => {
    const favorites = vi.fn().mockRejectedValue(status(500));
    const source = { getSharedUrls: async () => [], getUserFavorites: favorites };
    expect(await loadOfferedLinks(source, new FakeTimers(), { warn: vi.fn() })).toBeNull();
    expect(favorites).toHaveBeenCalledTimes(1);
  });
});

const link: SharedUrl = { id: 3, url: 'https://learn.example', name: '학습', type: 'normal' };

function sendDeps(patch: Partial<LinkSendDeps> = {}) {
  const notices: [string, string][] = [];
  const deps: LinkSendDeps = {
    roomId: 1,
    studentCount: 3,
    share: vi.fn(),
    openOwn: vi.fn(async () => undefined),
    focus: vi.fn(async () => undefined),
    clearResults: vi.fn(),
    setLastInfo: vi.fn(),
    now: () => 1000,
    notify: (type, message) => notices.push([type, message]),
    log: { warn: vi.fn() },
    ...patch,
  };
  return { deps, notices };
}

describe('sending a link', () => {
  it.each([
    ['no link', null, ['a'], DEFAULT_OPTIONS, LINK_TEXTS.noLink],
    [
      'no student and not for the own screen',
      link,
      [],
      DEFAULT_OPTIONS,
      '학생을 선택하거나 "나도 열기"를 활성화해주세요.',
    ],
  ])('refuses with %s', async (_, chosen, targets, options, text) => {
    const { deps, notices } = sendDeps();
    expect(await sendLink(deps, chosen, options, targets)).toBe(false);
    expect(notices).toEqual([['error', text]]);
    expect(deps.share).not.toHaveBeenCalled();
  });

  it('sends to the students, records the share, says how many and switches focus mode on', async () => {
    const { deps, notices } = sendDeps();
    expect(await sendLink(deps, link, DEFAULT_OPTIONS, ['a', 'b'])).toBe(true);
    expect(deps.clearResults).toHaveBeenCalled();
    expect(deps.setLastInfo).toHaveBeenCalledWith({ targetStudentIds: ['a', 'b'], startedAt: 1000 });
    expect(deps.share).toHaveBeenCalledWith(expect.objectContaining({ sharedUrlId: 3, url: link.url }));
    expect(deps.focus).toHaveBeenCalledWith(['a', 'b']);
    expect(deps.openOwn).not.toHaveBeenCalled();
    expect(notices).toEqual([['success', '2명에게 URL을 전송했습니다.']]);
  });

  it('opens only on the own screen without students; a focus failure is ignored; a send failure is told', async () => {
    const own = sendDeps();
    expect(await sendLink(own.deps, link, { ...DEFAULT_OPTIONS, openOwn: true }, [])).toBe(true);
    expect(own.deps.openOwn).toHaveBeenCalledWith({ kind: 'inapp', url: link.url, name: link.name });
    expect(own.deps.setLastInfo).not.toHaveBeenCalled();
    expect(own.deps.share).not.toHaveBeenCalled();

    const focusFails = sendDeps({ focus: vi.fn(async () => Promise.reject(new Error('no'))) });
    expect(await sendLink(focusFails.deps, link, DEFAULT_OPTIONS, ['a'])).toBe(true);

    const failing = sendDeps({
      share: () => {
        throw new Error('');
      },
    });
    expect(await sendLink(failing.deps, link, DEFAULT_OPTIONS, ['a'])).toBe(false);
    expect(failing.notices).toEqual([['error', LINK_TEXTS.failed]]);
  });
});
