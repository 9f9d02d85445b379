// The browser-window service over a fake page API on fake time.
import { describe, expect, test, vi } from 'vitest';
import { FakeOverlayHost } from '../../testing/fakeOverlayHost';
import { FakeTimers, runOnFakeTime } from '../../testing/fakeTimers';
import { BRIDGE_REQUEST, BRIDGE_RESPONSE, type BridgeVault } from './autoLoginBridge';
import { BROWSER_WINDOW_LABEL, BrowserWindowEvents, BrowserWindowService } from './browserWindowService';

const flush = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

function setup(host: FakeOverlayHost | null = new FakeOverlayHost()) {
  const timers = new FakeTimers();
  const log = { log: vi.fn(), warn: vi.fn(), error: vi.fn() };
  const vault = { isPinSet: vi.fn(async () => true) } as unknown as BridgeVault;
  const service = new BrowserWindowService({ host: () => host, vault, timers, log });
  return { host: host!, timers, log, service };
}

describe('the browser-window service', () => {
  test('the window opens beside the main window, the address follows its page, the bridge answers', async () => {
    const { host, timers, service } = setup();
    host.scale = 2;
    host.main.position = { x: 100, y: 80 };
    await expect(service.openBrowserWindow('https://a.test/', 'A')).resolves.toBe(true);
    expect(host.created).toHaveLength(1);
    expect(host.created[0]).toMatchObject({
      label: BROWSER_WINDOW_LABEL,
      options: {
        url: '/src/orvel/ui/browserWindow.html',
        width: 1280,
        height: 862,
        minWidth: 800,
        minHeight: 600,
        x: 156,
        y: 136,
        decorations: false,
      },
    });
    // The address goes once 500 ms have passed and the page has said it listens, not before.
    host.fire('quickbar:ready', {});
    await flush();
    expect(host.emittedOf(BrowserWindowEvents.navigate)).toEqual([]);
    timers.advance(500);
    await flush();
    expect(host.emittedOf(BrowserWindowEvents.navigate)).toEqual([{ url: 'https://a.test/', name: 'A' }]);

    host.fire(BRIDGE_REQUEST, { requestId: 'r1', method: 'isPinSet', args: [] });
    await flush();
    expect(host.emittedOf(BRIDGE_RESPONSE)).toEqual([{ requestId: 'r1', result: true }]);

    // Destroyed: forgotten, the bridge stops listening.
    host.windows.get(BROWSER_WINDOW_LABEL)!.destroy();
    expect(service.isWindowOpen()).toBe(false);
    expect(host.listenerCount(BRIDGE_REQUEST)).toBe(0);
  });

  test('two quick opens make one window; the second call is false', async () => {
    const { host, service } = setup();
    host.autoCreate = false;
    const first = service.openBrowserWindow();
    const second = service.openBrowserWindow('https://b.test/');
    await expect(second).resolves.toBe(false);
    await flush();
    host.settleCreation();
    await expect(first).resolves.toBe(true);
    expect(host.created).toHaveLength(1);
  });

  test('opening with an address while hidden shows the window and its tabs and sends the address', async () => {
    const { host, service } = setup();
    await service.openBrowserWindow();
    await service.hideBrowserWindow();
    expect(service.isBrowserWindowHidden()).toBe(true);
    expect(host.emittedOf(BrowserWindowEvents.hideTabs)).toHaveLength(1);

    await expect(service.openBrowserWindow('https://c.test/', 'C')).resolves.toBe(true);
    const window = host.windows.get(BROWSER_WINDOW_LABEL)!;
    expect(window.visible).toBe(true);
    expect(service.isBrowserWindowHidden()).toBe(false);
    const order = host.emitted.map((e) => e.event).filter((e) => e.startsWith('browser-window:'));
    expect(order).toEqual([BrowserWindowEvents.hideTabs, BrowserWindowEvents.showTabs, BrowserWindowEvents.navigate]);
    expect(host.emittedOf(BrowserWindowEvents.navigate)).toEqual([{ url: 'https://c.test/', name: 'C' }]);
    expect(host.created).toHaveLength(1);
  });

  test('a window that no longer answers is forgotten and made again', async () => {
    const { host, service } = setup();
    await service.openBrowserWindow();
    host.windows.get(BROWSER_WINDOW_LABEL)!.isVisible = () => Promise.reject(new Error('gone'));
    await expect(service.openBrowserWindow()).resolves.toBe(true);
    expect(host.created).toHaveLength(2);
  });

  test('creation failures: refused, no answer within 5 s, no shell', async () => {
    const refused = setup();
    refused.host.autoCreate = false;
    const opening = refused.service.openBrowserWindow();
    await flush();
    refused.host.settleCreation('no display');
    await expect(opening).resolves.toBe(false);
    expect(refused.log.error).toHaveBeenCalledWith(
      '[BrowserWindow] Failed to create window:',
      expect.objectContaining({ message: expect.stringContaining('Window creation failed') }),
    );
    expect(refused.service.isWindowOpen()).toBe(false);

    const silent = setup();
    silent.host.autoCreate = false;
    await expect(runOnFakeTime(silent.timers, silent.service.openBrowserWindow())).resolves.toBe(false);
    expect(silent.log.error).toHaveBeenCalledWith(
      '[BrowserWindow] Failed to create window:',
      expect.objectContaining({ message: 'Window creation timeout' }),
    );
    // The flag is cleared: the next call creates again.
    silent.host.autoCreate = true;
    await expect(silent.service.openBrowserWindow()).resolves.toBe(true);

    const none = setup(null);
    await expect(none.service.openBrowserWindow()).resolves.toBe(false);
    expect(none.log.warn).toHaveBeenCalledWith('[BrowserWindow] Orvel API not available');
  });

  test('ensure shows an open window or makes one once its page listens; the tab events go to their windows', async () => {
    const { host, timers, service } = setup();
    let label: string | null | undefined;
    void service.ensureBrowserWindow().then((value) => (label = value));
    await flush();
    timers.advance(600);
    await flush();
    expect(label).toBeUndefined();
    host.fire('quickbar:ready', {});
    await flush();
    expect(label).toBe(BROWSER_WINDOW_LABEL);
    await service.hideBrowserWindow();
    await expect(service.ensureBrowserWindow()).resolves.toBe(BROWSER_WINDOW_LABEL);
    expect(host.windows.get(BROWSER_WINDOW_LABEL)!.visible).toBe(true);
    expect(host.created).toHaveLength(1);

    const payload = {
      id: 't',
      url: 'https://d.test/',
      title: 'D',
      webviewLabel: 'w',
      nativeMessageChannelRegistered: true,
    };
    await service.sendAdoptTabEvent(payload);
    await service.sendReattachTabEvent(payload);
    expect(host.emittedOf(BrowserWindowEvents.adoptTab)).toEqual([payload]);
    expect(host.emittedOf(BrowserWindowEvents.mainAdoptTab)).toEqual([payload]);
  });
});
