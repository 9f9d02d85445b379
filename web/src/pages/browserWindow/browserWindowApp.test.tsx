// The browser window's page and the main view's moves over a fake tab service, a fake event channel and fake time.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { DocumentHub } from '../../browser/collections/documentHub';
import { CollectionFileStore } from '../../browser/collections/collectionFileStore';
import { LocalCollectionService } from '../../browser/collections/localCollectionService';
import { FakeCollectionFiles, sharedStorageWindows } from '../../testing/collectionFakes';
import { BrowserWindowEvents } from '../../browser/window/browserWindowService';
import { HalvThemeProvider } from '../../providers/ThemeProvider';
import { FakeOverlayHost } from '../../testing/fakeOverlayHost';
import { FakeTabService } from '../../testing/fakeTabService';
import { FakeTimers } from '../../testing/fakeTimers';
import { MemoryKeyValueStore } from '../../testing/memoryKeyValueStore';
import type { PinPromptProps } from '../../ui/appServices/appServices';
import type { BrowserViewDeps } from '../../ui/browser/browserViewDeps';
import { OrvelBrowserView } from '../../ui/browser/OrvelBrowserView';
import { BrowserWindowApp, type BrowserWindowPort } from './BrowserWindowApp';

let service: FakeTabService;
let timers: FakeTimers;
let bus: FakeOverlayHost;
let calls: string[];

function deps(windows: BrowserViewDeps['windows']): BrowserViewDeps {
  const files = new FakeCollectionFiles();
  const [main] = sharedStorageWindows(1, () => 1_000);
  const store = new CollectionFileStore(files.fs);
  return {
    service,
    timers,
    favorites: { getAllFavorites: async () => [], addFavorite: async () => null, deleteFavorite: async () => true },
    collections: new LocalCollectionService({ ...main!.deps, files: store }),
    files: store,
    hub: new DocumentHub(),
    pickFile: async () => null,
    openFile: () => ({ ok: true }),
    vault: { restoreSessionPin: async () => true, syncWithServer: async () => true },
    isSignedIn: () => false,
    confirm: vi.fn(),
    log: { log: vi.fn(), warn: vi.fn(), error: vi.fn() },
    windows,
  };
}

beforeEach(() => {
  service = new FakeTabService();
  timers = new FakeTimers();
  bus = new FakeOverlayHost();
  calls = [];
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(
    () =>
      ({
        x: 0,
        y: 80,
        left: 0,
        top: 80,
        width: 800,
        height: 600,
        right: 800,
        bottom: 680,
        toJSON: () => ({}),
      }) as DOMRect,
  );
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const settle = async (ms = 0) => {
  await act(async () => {
    for (let t = 0; t < Math.max(ms, 1); t += 50) {
      timers.advance(Math.min(50, ms - t));
      for (let i = 0; i < 10; i++) await Promise.resolve();
    }
  });
};

const NoPin = (_: PinPromptProps) => null;
const link = () => ({
  listen: <T,>(event: string, handler: (payload: T) => void) => bus.listen(event, handler),
  main: {
    emit: (event: string, payload?: unknown) => bus.emit(event, payload),
    showMain: async () => void calls.push('show main'),
  },
});

function showWindow() {
  const closeHandlers: Array<() => void> = [];
  let quickBarState: ((state: never) => void) | null = null;
  const port: BrowserWindowPort = {
    hideTabs: () => bus.emit(BrowserWindowEvents.hideTabs),
    hide: async () => void calls.push('hide'),
    destroy: async () => void calls.push('destroy'),
    minimize: async () => void calls.push('minimize'),
    toggleMaximize: async () => void calls.push('maximize'),
    onCloseRequested: async (handler) => (closeHandlers.push(handler), () => undefined),
    listenQuickBarState: async (callback) => (
      (quickBarState = callback),
      calls.push('quickbar listen'),
      () => undefined
    ),
    quickBarReady: async () => void calls.push('quickbar ready'),
    quickBarAction: async (type) => void calls.push(`quickbar ${type}`),
  };
  const onCleanup = vi.fn();
  render(
    <HalvThemeProvider store={new MemoryKeyValueStore()}>
      <BrowserWindowApp deps={deps(link())} port={port} PinPrompt={NoPin} onCleanup={onCleanup} />
    </HalvThemeProvider>,
  );
  return {
    closeRequested: () => closeHandlers.forEach((fn) => fn()),
    quickBar: (s: object) => quickBarState!(s as never),
    onCleanup,
  };
}

describe('the browser window page', () => {
  test('addresses take the first blank tab; hidden and shown with the window; the system close only hides', async () => {
    const { closeRequested } = showWindow();
    await settle();
    expect(calls.slice(0, 2)).toEqual(['quickbar listen', 'quickbar ready']);

    act(() => bus.fire(BrowserWindowEvents.hideTabs));
    await settle();
    act(() => bus.fire(BrowserWindowEvents.showTabs));
    act(() => bus.fire(BrowserWindowEvents.navigate, { url: 'https://a.test/', name: 'A' }));
    await settle(300);
    expect(service.opened.map((request) => [request.id, request.url])).toEqual([
      ['standalone-browser-tab', 'https://a.test/'],
    ]);

    closeRequested();
    await settle();
    expect(calls).toContain('hide');
    expect(calls).not.toContain('destroy');
    expect(bus.emittedOf(BrowserWindowEvents.hideTabs)).toHaveLength(1);
    expect(service.callsOf('close')).toEqual([]);
  });

  test('the quick bar shows once its state comes; its buttons go to the main window', async () => {
    const { quickBar } = showWindow();
    await settle();
    act(() =>
      quickBar({
        visible: true,
        isFocusActive: false,
        isTouchControlActive: false,
        isSharing: false,
        isPresenting: false,
        isShareRequesting: false,
        compact: false,
      }),
    );
    await settle();
    expect(screen.getByRole('button', { name: 'Hide browser window' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Maximize browser window' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Minimize browser window' }));
    expect(calls).toContain('minimize');

    act(() => bus.fire(BrowserWindowEvents.navigate, { url: 'https://school.test/', name: 'School' }));
    await settle(200);
    const buttons = ['focus', 'attention', 'touch-control', 'share', 'student-control'];
    for (const button of buttons) fireEvent.click(screen.getByTestId(`quick-bar-${button}`));
    expect(
      calls.filter((call) => call.startsWith('quickbar ') && call !== 'quickbar listen' && call !== 'quickbar ready'),
    ).toEqual([
      'quickbar focus',
      'quickbar attention',
      'quickbar touchControl',
      'quickbar share',
      'quickbar studentControl',
    ]);
  });

  test('an adopted tab shows; "↙" sends it back to the main window; the last tab closing destroys the window', async () => {
    const { onCleanup } = showWindow();
    await settle();
    const payload = {
      id: 'tab-x',
      url: 'https://school.test/',
      title: 'School',
      webviewLabel: 'view-x',
      zoomPercent: 150,
      nativeMessageChannelRegistered: true,
    };
    act(() => bus.fire(BrowserWindowEvents.adoptTab, payload));
    await settle();
    expect(service.calls).toContain('adopt tab-x 0,80,1200x700');
    expect(screen.getByTestId('browser-zoom').textContent).toBe('150%');
    expect(screen.getByTestId('browser-move-tab').textContent).toBe('↙ school.test');

    fireEvent.click(screen.getByTestId('browser-move-tab'));
    await settle(100);
    expect(service.calls).toContain('reparent tab-x main');
    expect(bus.emittedOf(BrowserWindowEvents.mainAdoptTab)).toEqual([expect.objectContaining({ id: 'tab-x' })]);
    expect(calls).toContain('show main');
    expect(calls.filter((call) => call === 'destroy')).toEqual(['destroy']);
    expect(onCleanup).toHaveBeenCalled();
    expect(screen.queryByRole('tab')).toBeNull();
  });
});

describe('the main window’s view and the browser window', () => {
  test('"↗" moves the host’s page live; a tab sent back is adopted and the layer asked to show', async () => {
    const windows = {
      ensureBrowserWindow: vi.fn(async () => 'browser-window'),
      sendAdoptTabEvent: vi.fn(async () => undefined),
      focusBrowserWindow: vi.fn(async () => undefined),
      openBrowserWindow: vi.fn(async () => true),
    };
    const onReattachReceived = vi.fn();
    render(
      <HalvThemeProvider store={new MemoryKeyValueStore()}>
        <OrvelBrowserView
          visible
          onClose={vi.fn()}
          isHost
          onReattachReceived={onReattachReceived}
          deps={deps({ listen: (event, handler) => bus.listen(event, handler), service: windows })}
        />
      </HalvThemeProvider>,
    );
    await settle();
    const address = screen.getByTestId('browser-address');
    fireEvent.change(address, { target: { value: 'https://a.test/' } });
    fireEvent.submit(address.closest('form')!);
    await settle(100);
    const id = service.opened.at(-1)!.id;
    act(() => service.emit('navigation', id, 'https://a.test/'));
    await settle();
    expect(screen.getByTestId('browser-move-tab').textContent).toBe('↗ a.test');
    fireEvent.click(screen.getByTestId('browser-move-tab'));
    await settle();
    expect(windows.sendAdoptTabEvent).toHaveBeenCalledWith(expect.objectContaining({ id }));
    expect(windows.openBrowserWindow).not.toHaveBeenCalled();

    const payload = {
      id: 'tab-back',
      url: 'https://b.test/',
      title: 'B',
      webviewLabel: 'view-b',
      nativeMessageChannelRegistered: true,
    };
    act(() => bus.fire(BrowserWindowEvents.mainAdoptTab, payload));
    await settle();
    expect(service.calls).toContain('adopt tab-back 0,80,800x600');
    expect(onReattachReceived).toHaveBeenCalled();
  });
});
