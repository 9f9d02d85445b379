// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeOrvel } from '../../testing/fakeOrvel';
import { getMonitoringPlatform, getPlatformInfo, getPlatformName, isOrvel } from './platform';

afterEach(() => {
  vi.unstubAllGlobals();
  delete window.__ORVEL__;
});

describe('platform facts', () => {
  it('inside the shell', () => {
    installFakeOrvel();
    expect([isOrvel(), getPlatformName(), getMonitoringPlatform()]).toEqual([true, 'orvel', 'orvel-renderer']);
    expect(getPlatformInfo()).toEqual({
      name: 'orvel',
      isDesktop: true,
      isMobile: false,
      isWeb: false,
      supportsNativeSocket: true,
    });
  });

  it('in a plain browser, or with an object that is not the shell', () => {
    for (const global of [undefined, {}, { core: {} }]) {
      (window as { __ORVEL__?: unknown }).__ORVEL__ = global;
      expect([isOrvel(), getPlatformName(), getMonitoringPlatform()]).toEqual([false, 'web', 'web']);
      expect(getPlatformInfo()).toEqual({
        name: 'web',
        isDesktop: false,
        isMobile: false,
        isWeb: true,
        supportsNativeSocket: false,
      });
    }
  });

  it('without a page at all', () => {
    vi.stubGlobal('window', undefined);
    vi.stubGlobal('document', undefined);
    expect(getPlatformName()).toBe('unknown');
    expect(getPlatformInfo().supportsNativeSocket).toBe(true);
  });
});
