import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { appEventBus } from '../services/bridge/appEventBus';
import { createConnectionNotice } from '../services/socket/connectionNotice';
import { FakeTimers } from '../testing/fakeTimers';
import { MemoryKeyValueStore } from '../testing/memoryKeyValueStore';
import { createLocaleState } from '../i18n/localeState';
import { LocaleProvider } from '../providers/LocaleProvider';
import { HalvThemeProvider } from '../providers/ThemeProvider';
import { AlertHost } from './AlertHost';
import { appAlert } from './appAlert';
import { bannerOffset } from './bannerOffset';
import { ConnectionBanner } from './ConnectionBanner';
import { listenForConnectionToasts } from './connectionToasts';
import { installGlobalStyles } from './globalStyles';
import { createNavigationService, type NavigatorRef } from './navigationService';
import { createToastStore } from '../services/notifications/toastStore';

afterEach(() => {
  cleanup();
  appAlert.hide();
  vi.restoreAllMocks();
});

const memoryStore = () => new MemoryKeyValueStore();

function Providers({ children }: { children: React.ReactNode }) {
  return (
    <HalvThemeProvider store={memoryStore()}>
      <LocaleProvider state={createLocaleState(memoryStore())}>{children}</LocaleProvider>
    </HalvThemeProvider>
  );
}

describe('toasts', () => {
  let ids = 0;
  const setup = () => {
    const timers = new FakeTimers();
    return { timers, store: createToastStore(timers, () => `t${++ids}`) };
  };

  it('two identical error toasts within 2 s show one', () => {
    const { timers, store } = setup();
    store.show('error', 'boom');
    timers.advance(1_999);
    expect(store.show('error', 'boom')).toBeNull();
    expect(store.getToasts()).toHaveLength(1);
    store.show('warning', 'boom');
    expect(store.getToasts()).toHaveLength(2);
  });

  it('an identical toast on screen only restarts its timer', () => {
    const { timers, store } = setup();
    const first = store.show('info', 'hello', 3_000);
    timers.advance(2_500);
    expect(store.show('info', 'hello', 3_000)).toBe(first);
    expect(store.getToasts()).toHaveLength(1);
    timers.advance(2_900);
    expect(store.getToasts()).toHaveLength(1);
    timers.advance(100);
    expect(store.getToasts()).toHaveLength(0);
  });

  it('duration 0 stays; hide removes', () => {
    const { timers, store } = setup();
    const id = store.show('success', 'kept', 0)!;
    timers.advance(60_000);
    expect(store.getToasts()).toHaveLength(1);
    store.hide(id);
    expect(store.getToasts()).toHaveLength(0);
  });

  it('the bus connection toasts: texts and durations', () => {
    const { timers, store } = setup();
    const state = createLocaleState(memoryStore());
    const stop = listenForConnectionToasts(store, state.t);
    appEventBus.emit('showReconnectionToast', { type: 'info', messageKey: 'reconnect.connecting' });
    appEventBus.emit('showConnectionErrorToast', { messageKey: 'connection.server_no_response' });
    appEventBus.emit('showConnectionErrorToast', { type: 'error', messageKey: 'anything.else' });
    expect(store.getToasts().map((t) => [t.type, t.message, t.duration])).toEqual([
      ['info', '연결 복구 중...', 4_000],
      ['warning', '서버에 연결할 수 없습니다. 네트워크를 확인해 주세요.', 5_000],
      ['error', '연결 오류가 발생했습니다. 인터넷 연결을 확인해 주세요.', 5_000],
    ]);
    timers.advance(4_000);
    expect(store.getToasts()).toHaveLength(2);
    timers.advance(1_000);
    expect(store.getToasts()).toHaveLength(0);
    stop();
    appEventBus.emit('showReconnectionToast', { messageKey: 'reconnect.success' });
    expect(store.getToasts()).toHaveLength(0);
  });
});

describe('appAlert', { timeout: 20_000 }, () => {
  it('prompt answers the text, or null for cancel', async () => {
    const view = render(
      <Providers>
        <AlertHost />
      </Providers>,
    );
    let answer!: Promise<string | null>;
    act(() => {
      answer = appAlert.prompt('Name', 'Type it', { defaultValue: 'abc', confirmText: 'OK' });
    });
    expect((view.getByTestId('alert-input') as HTMLInputElement).value).toBe('abc');
    fireEvent.change(view.getByTestId('alert-input'), { target: { value: 'typed' } });
    fireEvent.click(view.getByText('OK'));
    await expect(answer).resolves.toBe('typed');
    expect(appAlert.isVisible()).toBe(false);

    act(() => {
      answer = appAlert.prompt('Name', 'Type it');
    });
    expect((view.getByTestId('alert-input') as HTMLInputElement).value).toBe('');
    fireEvent.click(view.getByText('취소'));
    await expect(answer).resolves.toBeNull();
  });

  it('confirm answers by button; the backdrop does not close by default', async () => {
    const view = render(
      <Providers>
        <AlertHost />
      </Providers>,
    );
    let answer!: Promise<boolean>;
    act(() => {
      answer = appAlert.confirm('Leave?', 'Really');
    });
    fireEvent.click(view.getByTestId('alert-overlay'));
    expect(appAlert.isVisible()).toBe(true);
    fireEvent.click(view.getByText('확인'));
    await expect(answer).resolves.toBe(true);
  });

  it('a button runs its action, then hides and calls onDismiss', () => {
    const order: string[] = [];
    appAlert.alert('T', 'M', [{ text: 'Go', onPress: () => order.push('press') }], {
      onDismiss: () => order.push(`dismiss visible=${appAlert.isVisible()}`),
    });
    appAlert.press(appAlert.getState().buttons[0]);
    expect(order).toEqual(['press', 'dismiss visible=false']);
    appAlert.alert('T', 'M');
    expect(appAlert.getState().buttons).toEqual([{ text: '확인', style: 'default' }]);
  });
});

describe('connection banner', () => {
  it('follows the notice and publishes its offset', async () => {
    const timers = new FakeTimers();
    const notice = createConnectionNotice(timers);
    const view = render(
      <Providers>
        <ConnectionBanner notice={notice} />
      </Providers>,
    );
    expect(view.queryByTestId('connection-banner')).toBeNull();
    expect(bannerOffset.get()).toBe(0);
    act(() => {
      notice.setInRoom(true);
      notice.setSocketDegraded(true);
      timers.advance(1_000);
    });
    const banner = view.getByTestId('connection-banner');
    expect(banner.getAttribute('role')).toBe('alert');
    expect(banner.getAttribute('aria-live')).toBe('polite');
    expect(banner.textContent).toContain('현재 연결이 지연되고 있습니다.');
    expect(bannerOffset.get()).toBe(56); // jsdom lays nothing out: 48 + 0 + 8
    act(() => notice.setInRoom(false));
    expect(view.queryByTestId('connection-banner')).toBeNull();
    expect(bannerOffset.get()).toBe(0);
  });
});

describe('NavigationService', () => {
  function navigator(ready = true) {
    const calls: unknown[] = [];
    const ref: NavigatorRef = {
      isReady: () => ready,
      navigate: (name, params) => calls.push(['navigate', name, params]),
      goBack: () => calls.push(['goBack']),
      canGoBack: () => true,
      reset: (state) => calls.push(['reset', state]),
      getCurrentRoute: () => ({ name: 'Landing', params: { a: 1 } }),
    };
    return { ref, calls };
  }
  function service() {
    const timers = new FakeTimers();
    const log = { log: vi.fn(), warn: vi.fn(), error: vi.fn() };
    const frames: (() => void)[] = [];
    const nav = createNavigationService({ timers, log, nextFrame: (fn) => frames.push(fn), doc: () => document });
    return { nav, timers, log, frames };
  }

  it('a reset to WaitingRoom before the navigator exists runs when it appears', () => {
    const { nav, timers, log } = service();
    expect(nav.resetToWaitingRoom({ room: 7 })).toBe(false);
    expect(log.warn).toHaveBeenCalledWith('[NavigationService] Navigation not ready for reset to', 'WaitingRoom');
    timers.advance(10_000);
    const { ref, calls } = navigator();
    nav.setNavigationRef(ref);
    expect(calls).toEqual([['reset', { index: 0, routes: [{ name: 'WaitingRoom', params: { room: 7 } }] }]]);
    expect(nav.hasPendingReset()).toBe(false);
  });

  it('a pending reset runs on a later retry when the navigator becomes ready', () => {
    const { nav, timers } = service();
    let ready = false;
    const { ref, calls } = navigator();
    nav.setNavigationRef({ ...ref, isReady: () => ready });
    nav.resetToLanding();
    nav.resetToClassSelection(); // a newer reset replaces the queued one
    ready = true;
    timers.advance(250);
    expect(calls).toEqual([['reset', { index: 0, routes: [{ name: 'ClassSelection', params: undefined }] }]]);
  });

  it('a pending reset is dropped after 60 s', () => {
    const { nav, timers, log } = service();
    nav.resetToWaitingRoom();
    timers.advance(60_000);
    expect(log.warn).toHaveBeenCalledWith('[NavigationService] Pending reset expired for', 'WaitingRoom');
    const { ref, calls } = navigator();
    nav.setNavigationRef(ref);
    expect(calls).toEqual([]);
    expect(timers.count()).toBe(0);
  });

  it('navigate: guarded function first, else the navigator with the focus fix, else false', () => {
    const { nav, log, frames } = service();
    expect(nav.navigate('Settings')).toBe(false);
    expect(log.warn).toHaveBeenCalledWith('[NavigationService] Navigation not ready');
    const { ref, calls } = navigator();
    nav.setNavigationRef(ref);
    document.body.innerHTML = '<button id="b">b</button><input id="i" />';
    (document.getElementById('b') as HTMLButtonElement).focus();
    expect(nav.navigate('Settings', { x: 1 })).toBe(true);
    expect(calls).toEqual([['navigate', 'Settings', { x: 1 }]]);
    expect(document.activeElement).toBe(document.body);
    frames.forEach((fn) => fn());
    expect(document.activeElement?.id).toBe('i');
    const guarded = vi.fn();
    nav.setSafeNavigate(guarded);
    nav.navigate('Quiz');
    expect(guarded).toHaveBeenCalledWith('Quiz', undefined);
    expect(nav.getCurrentRouteParams()).toEqual({ a: 1 });
    document.body.innerHTML = '';
  });
});

describe('global style', () => {
  it('is added once', () => {
    installGlobalStyles();
    installGlobalStyles();
    expect(document.querySelectorAll('#halv-global-styles')).toHaveLength(1);
  });
});
