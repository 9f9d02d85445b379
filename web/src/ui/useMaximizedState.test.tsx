import { act, cleanup, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeOrvel, installFakeOrvel } from '../testing/fakeOrvel';
import { useMaximizedState } from './useMaximizedState';

const settle = () =>
  act(async () => {
    for (let i = 0; i < 5; i += 1) await Promise.resolve();
  });

let fake: FakeOrvel;
let warnings: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  fake = installFakeOrvel();
  warnings = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

afterEach(() => {
  cleanup();
  fake.uninstall();
  vi.restoreAllMocks();
});

describe('the maximized state', () => {
  it('is read at start', async () => {
    fake.window().state.maximized = true;
    const { result } = renderHook(() => useMaximizedState());
    await settle();
    expect(result.current.isMaximized).toBe(true);
  });

  it.each(['orvel://resized', 'orvel://moved', 'orvel://focus'])(
    'is read again after %s, when the window manager changed it behind the page',
    async (event) => {
      const { result } = renderHook(() => useMaximizedState());
      await settle();
      expect(result.current.isMaximized).toBe(false);
      fake.window().state.maximized = true;
      await settle();
      expect(result.current.isMaximized).toBe(false);
      act(() => fake.fireEvent(event, null));
      await settle();
      expect(result.current.isMaximized).toBe(true);
    },
  );

  it('stops listening once unmounted', async () => {
    const { unmount } = renderHook(() => useMaximizedState());
    await settle();
    expect(fake.listenerCount('orvel://resized')).toBe(1);
    unmount();
    expect(['orvel://resized', 'orvel://moved', 'orvel://focus'].map((e) => fake.listenerCount(e))).toEqual([0, 0, 0]);
  });

  it("warns after the caller's tag when a read or a listen fails", async () => {
    const win = fake.window();
    win.isMaximized = () => Promise.reject('gone');
    const listen = fake.global.event.listen;
    fake.global.event.listen = (name, fn) =>
      name === 'orvel://moved' ? Promise.reject('no events') : listen(name, fn);
    renderHook(() => useMaximizedState('[BrowserWindow]'));
    await settle();
    act(() => fake.fireEvent('orvel://resized', null));
    await settle();
    expect(warnings).toHaveBeenCalledWith('[BrowserWindow] Failed to check maximized state:', 'gone');
    expect(warnings).toHaveBeenCalledWith('[BrowserWindow] Failed to sync maximized state:', 'gone');
    expect(warnings).toHaveBeenCalledWith('[BrowserWindow] Failed to listen window state:', 'no events');
  });

  it('the default tag, and nothing to do outside the shell', async () => {
    fake.window().isMaximized = () => Promise.reject('gone');
    renderHook(() => useMaximizedState());
    await settle();
    expect(warnings).toHaveBeenCalledWith('[OrvelWindow] Failed to check maximized state:', 'gone');
    cleanup();
    fake.uninstall();
    const { result } = renderHook(() => useMaximizedState());
    await settle();
    await act(() => result.current.refreshMaximizedState());
    expect(result.current.isMaximized).toBe(false);
  });
});
