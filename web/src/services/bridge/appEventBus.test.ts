// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { appEventBus } from './appEventBus';

afterEach(() => vi.restoreAllMocks());

describe('appEventBus', () => {
  it('hands only the detail to listeners until they are taken off', () => {
    const heard: unknown[] = [];
    const callback = (detail: unknown) => heard.push(detail);
    expect(appEventBus.on('navigate', callback)).toBe(true);
    expect(appEventBus.emit('navigate', { routeName: 'Home', params: {} })).toBe(true);
    expect(appEventBus.emit('auth-logout', { reason: 'x' })).toBe(true);
    expect(appEventBus.off('navigate', callback)).toBe(true);
    appEventBus.emit('navigate', { routeName: 'Other' });
    expect(heard).toEqual([{ routeName: 'Home', params: {} }]);
  });

  it('is a DOM event on the page window', () => {
    const seen = vi.fn();
    window.addEventListener('auth-login-success', seen);
    appEventBus.emit('auth-login-success');
    expect(seen).toHaveBeenCalledTimes(1);
    window.removeEventListener('auth-login-success', seen);
  });

  it('cannot remove all listeners at once, and says so', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const heard = vi.fn();
    appEventBus.on('navigate', heard);
    expect(appEventBus.removeAllListeners('navigate')).toBe(false);
    expect(warn).toHaveBeenCalledTimes(1);
    appEventBus.emit('navigate', 1);
    expect(heard).toHaveBeenCalledWith(1);
    appEventBus.off('navigate', heard);
  });
});
