// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeOrvel, installFakeOrvel } from '../../testing/fakeOrvel';
import {
  emitQuickBarAction,
  emitQuickBarReady,
  emitQuickBarState,
  listenQuickBarAction,
  listenQuickBarReady,
  listenQuickBarState,
  type QuickBarState,
} from './quickBarBridge';

const STATE: QuickBarState = {
  visible: true,
  isFocusActive: false,
  isTouchControlActive: true,
  isSharing: false,
  isPresenting: false,
  isShareRequesting: false,
  compact: false,
};

const flush = async () => {
  for (let i = 0; i < 5; i += 1) await Promise.resolve();
};

let warnings: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  warnings = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});
afterEach(() => vi.restoreAllMocks());

describe('inside the shell', () => {
  let fake: FakeOrvel;
  beforeEach(() => {
    fake = installFakeOrvel();
  });
  afterEach(() => fake.uninstall());

  it('sends the three events to every window with their payloads', async () => {
    await emitQuickBarState(STATE);
    await emitQuickBarAction('share');
    await emitQuickBarReady();
    expect(fake.emitted).toEqual([
      { name: 'quickbar:state', payload: STATE, target: null },
      { name: 'quickbar:action', payload: { type: 'share' }, target: null },
      { name: 'quickbar:ready', payload: {}, target: null },
    ]);
  });

  it('hears each event until unsubscribed; unknown actions are dropped', async () => {
    const heard: unknown[] = [];
    const stops = await Promise.all([
      listenQuickBarState((state) => heard.push(['state', state.isTouchControlActive])),
      listenQuickBarAction((type) => heard.push(['action', type])),
      listenQuickBarReady(() => heard.push(['ready'])),
    ]);
    fake.fireEvent('quickbar:state', STATE);
    fake.fireEvent('quickbar:action', { type: 'attention' });
    fake.fireEvent('quickbar:action', { type: 'formatDisk' });
    fake.fireEvent('quickbar:action', null);
    fake.fireEvent('quickbar:ready', {});
    for (const stop of stops) stop();
    fake.fireEvent('quickbar:ready', {});
    expect(heard).toEqual([['state', true], ['action', 'attention'], ['ready']]);
    expect(fake.listenerCount('quickbar:ready')).toBe(0);
  });

  it('logs failures under the operation and answers a no-op unsubscribe', async () => {
    fake.global.event.emit = () => Promise.reject('emit refused');
    fake.global.event.listen = () => Promise.reject('listen refused');
    await emitQuickBarState(STATE);
    const stop = await listenQuickBarAction(() => undefined);
    expect(() => stop()).not.toThrow();
    expect(warnings).toHaveBeenCalledWith('[quickBarBridge] emitQuickBarState failed:', 'emit refused');
    expect(warnings).toHaveBeenCalledWith('[quickBarBridge] listenQuickBarAction failed:', 'listen refused');
  });

  it('a window that announces itself after the state was sent gets it within one round trip', async () => {
    // The main window's side: the current state again on every ready.
    await listenQuickBarReady(() => void emitQuickBarState(STATE));
    // The late window's side: the state listener first, then the announcement.
    const received: QuickBarState[] = [];
    await listenQuickBarState((state) => received.push(state));
    await emitQuickBarReady();
    await flush();
    expect(received).toEqual([STATE]);
  });
});

it('outside the shell nothing is sent or heard, quietly', async () => {
  await emitQuickBarReady();
  const stop = await listenQuickBarState(() => undefined);
  stop();
  expect(warnings).not.toHaveBeenCalled();
});
