import { afterEach, describe, expect, it, vi } from 'vitest';
import { installModulePreload, preloadRequest, type PreloadEnvironment } from './modulePreload';

function preloadLink(href: string, attributes: Record<string, string> = {}): HTMLLinkElement {
  const link = document.createElement('link');
  link.rel = 'modulepreload';
  link.href = href;
  for (const [name, value] of Object.entries(attributes)) link.setAttribute(name, value);
  return link;
}

function environment(): PreloadEnvironment & { fetch: ReturnType<typeof vi.fn> } {
  return { document, fetch: vi.fn(() => Promise.resolve()), MutationObserver };
}

const fetchedUrls = (env: ReturnType<typeof environment>) => env.fetch.mock.calls.map(([url]) => url);
const mutationsDelivered = () => new Promise((resolve) => setTimeout(resolve, 0));

afterEach(() => {
  document.head.innerHTML = '';
  vi.restoreAllMocks();
});

describe('module preloading', () => {
  it('fetches links present at start and links added later, each once', async () => {
    document.head.append(preloadLink('http://app.test/assets/a.js'));
    const env = environment();
    installModulePreload(env);
    expect(fetchedUrls(env)).toEqual(['http://app.test/assets/a.js']);

    const later = preloadLink('http://app.test/assets/b.js');
    const nested = document.createElement('div');
    document.body.append(nested);
    nested.append(later);
    document.head.append(Object.assign(document.createElement('link'), { rel: 'stylesheet', href: '/x.css' }));
    await mutationsDelivered();
    // The same element moved elsewhere is not fetched again.
    document.head.append(later);
    await mutationsDelivered();
    expect(fetchedUrls(env)).toEqual(['http://app.test/assets/a.js', 'http://app.test/assets/b.js']);
    nested.remove();
  });

  it('does nothing where the engine preloads modules itself', async () => {
    const env = environment();
    vi.spyOn(DOMTokenList.prototype, 'supports').mockImplementation((token) => token === 'modulepreload');
    installModulePreload(env);
    document.head.append(preloadLink('http://app.test/assets/c.js'));
    await mutationsDelivered();
    expect(env.fetch).not.toHaveBeenCalled();
  });

  it.each([
    [{}, { credentials: 'same-origin' }],
    [{ crossorigin: '' }, { credentials: 'omit' }],
    [{ crossorigin: 'anonymous' }, { credentials: 'omit' }],
    [{ crossorigin: 'use-credentials' }, { credentials: 'include' }],
    [
      { crossorigin: 'anonymous', integrity: 'sha384-abc', referrerpolicy: 'no-referrer' },
      { credentials: 'omit', integrity: 'sha384-abc', referrerPolicy: 'no-referrer' },
    ],
  ])('link %o is fetched with %o', (attributes, request) => {
    expect(preloadRequest(preloadLink('http://app.test/m.js', attributes))).toEqual(request);
  });
});
