import { describe, expect, it, vi } from 'vitest';
import { DocumentHub } from '../../browser/collections/documentHub';
import { flushPromises } from '../../testing/landingFakes';
import { createTeacherUrlRoute, type TeacherUrlDeps } from './teacherUrls';

interface World {
  windowOpen: boolean;
  mainHasTabs: boolean;
  preference: unknown;
  windowWorks: boolean;
}

// A hub with the route installed; `events` lists where each address went, in order.
function setUp(world: World, overrides: Partial<TeacherUrlDeps> = {}) {
  const events: string[] = [];
  const hub = new DocumentHub();
  hub.onOpenUrlInTab(({ url }) => events.push(`main ${url}`));
  hub.onRequestBrowserOpen(() => events.push('main shown'));
  const warn = vi.fn();
  const stop = hub.routeUrls(
    createTeacherUrlRoute({
      windowOpen: () => world.windowOpen,
      mainHasTabs: () => world.mainHasTabs,
      readPreference: async () => world.preference,
      openWindow: async (url, name) => {
        events.push(`window ${url} ${name}`);
        if (world.windowWorks) world.windowOpen = true;
        return world.windowWorks;
      },
      showMain: () => hub.requestBrowserOpen(),
      log: { warn },
      ...overrides,
    }),
  );
  return { hub, events, warn, stop };
}

const world = (fields: Partial<World>): World => ({
  windowOpen: false,
  mainHasTabs: false,
  preference: null,
  windowWorks: true,
  ...fields,
});

describe('a teacher address', () => {
  it.each([
    ['window open, main empty', world({ windowOpen: true }), ['window https://a.test/ A']],
    [
      'window open, main with tabs',
      world({ windowOpen: true, mainHasTabs: true }),
      ['main shown', 'window https://a.test/ A'],
    ],
    [
      'only main with tabs, preference on',
      world({ mainHasTabs: true, preference: true }),
      ['main https://a.test/', 'main shown'],
    ],
    ['nothing open, preference never stored', world({}), ['window https://a.test/ A']],
    ['nothing open, preference on', world({ preference: true }), ['window https://a.test/ A']],
    ['nothing open, preference off', world({ preference: false }), ['main https://a.test/', 'main shown']],
    [
      'window unavailable',
      world({ windowWorks: false }),
      ['window https://a.test/ A', 'main https://a.test/', 'main shown'],
    ],
  ])('%s', async (_, state, expected) => {
    const { hub, events } = setUp(state);
    hub.openUrlInTab('https://a.test/', 'A');
    await flushPromises();
    expect(events).toEqual(expected);
  });

  it('an unreadable preference counts as on; a rejected window opening leaves the address to the main browser', async () => {
    const unreadable = setUp(world({}), { readPreference: async () => Promise.reject(new Error('storage gone')) });
    unreadable.hub.openUrlInTab('https://a.test/', 'A');
    await flushPromises();
    expect(unreadable.events).toEqual(['window https://a.test/ A']);
    expect(unreadable.warn).toHaveBeenCalledWith(
      '[TeacherUrls] Failed to read browser_open_new_window:',
      expect.any(Error),
    );

    const broken = setUp(world({}), { openWindow: async () => Promise.reject(new Error('no shell')) });
    broken.hub.openUrlInTab('https://a.test/', 'A');
    await flushPromises();
    expect(broken.events).toEqual(['main https://a.test/', 'main shown']);
  });

  it('two quick addresses both reach the window, in order, the second once the first made it', async () => {
    const state = world({});
    const opens: string[] = [];
    let finish: (ok: boolean) => void = () => undefined;
    const { hub, events } = setUp(state, {
      openWindow: (url) => {
        opens.push(`${url} with the window ${state.windowOpen ? 'open' : 'closed'}`);
        if (opens.length > 1) return Promise.resolve(true);
        return new Promise((resolve) => (finish = resolve));
      },
    });
    hub.openUrlInTab('https://a.test/', 'A');
    hub.openUrlInTab('https://b.test/', 'B');
    await flushPromises();
    expect(opens).toEqual(['https://a.test/ with the window closed']);
    state.windowOpen = true;
    finish(true);
    await flushPromises();
    expect(opens).toEqual(['https://a.test/ with the window closed', 'https://b.test/ with the window open']);
    expect(events).toEqual([]);
  });

  it('once the route is removed the main browser takes every address', async () => {
    const { hub, events, stop } = setUp(world({ windowOpen: true }));
    stop();
    hub.openUrlInTab('https://a.test/', 'A');
    expect(events).toEqual(['main https://a.test/', 'main shown']);
    // A removal does not take away a route installed after it.
    const again = setUp(world({ windowOpen: true }));
    const second = vi.fn();
    again.hub.routeUrls(second);
    again.stop();
    again.hub.openUrlInTab('https://b.test/', 'B');
    expect(second).toHaveBeenCalledTimes(1);
  });
});
