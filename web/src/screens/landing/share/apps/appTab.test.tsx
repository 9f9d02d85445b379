// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { CatalogApp, FavoriteApp } from '../../../../services/apps/appInfo';
import { FakeTimers } from '../../../../testing/fakeTimers';
import { LandingSharePanel } from '../LandingSharePanel';
import type { ShareSelectionDeps } from '../ShareSelection';
import { AppIcon } from './AppCard';
import { LAUNCH_TEXTS, LAUNCHER_NOT_READY } from './appLaunch';
import { answerLaunchRequest, type StudentLaunchDeps } from './studentLaunch';

type Json = Record<string, unknown>;

afterEach(cleanup);

const t = (key: string, values?: Record<string, unknown>) => (values ? `${key}${JSON.stringify(values)}` : key);
const flush = () => act(async () => undefined);

const calculator: CatalogApp = {
  app_id: 'calc',
  name: 'Calculator',
  name_i18n: { ko: '계산기' },
  icon_url: 'https://cdn.example/calc.svg?v=2',
  windows_config: '{"methods":[{"type":"exe","value":"calc.exe","priority":1}]}',
  linux_config: '{broken',
};
const bare: CatalogApp = { app_id: 'bare', name: 'Bare' };
const favorites: FavoriteApp[] = [
  { id: '1', app_id: 'calc', app_catalog: calculator },
  { id: '2', app_id: 'gone', app_catalog: null },
  { id: '3', app_id: 'bare', custom_name: '빈 앱', app_catalog: bare },
];

function setup(options: { launcher?: boolean; catalog?: CatalogApp[]; focusFails?: boolean } = {}) {
  const timers = new FakeTimers();
  let deliver: (data: Json) => void = () => undefined;
  const launchApp = vi.fn(async (..._args: unknown[]) => ({ targetCount: 2 }));
  const socket = {
    launchApp,
    ensureListenersSetup: vi.fn(),
    onAppLaunchRequested: () => () => undefined,
    onLaunchResult: (callback: (data: Json) => void) => {
      deliver = callback;
      return () => undefined;
    },
  };
  const log = { log: vi.fn(), warn: vi.fn(), error: vi.fn() };
  const deps: ShareSelectionDeps = {
    timers,
    service: <T,>(name: string) => (name === 'appLauncher' ? (socket as T) : null),
    log,
  };
  const setFocusMode = vi.fn(async () => {
    if (options.focusFails) throw new Error('touch control down');
  });
  const notices: [string, string][] = [];
  render(
    <LandingSharePanel
      open
      tab="app"
      clients={{ t1: { type: 'teacher' }, s1: { type: 'student', name: 'A' }, s2: { type: 'student', name: 'B' } }}
      roomCode="R"
      roomId={7}
      groups={{ menu: [], membersOf: () => [] }}
      deps={deps}
      focusModeOf={() => false}
      readImage={async () => new Uint8Array()}
      onClose={() => undefined}
      apps={{
        service: {
          getTeacherFavorites: async () => favorites,
          getAllApps: async () => options.catalog ?? [calculator, bare],
        },
        launcher: () => (options.launcher === false ? null : socket),
        setFocusMode,
        openSettings: () => undefined,
      }}
      t={t}
    />,
  );
  const notice = () => screen.queryByTestId('share-notice')?.textContent ?? null;
  return {
    launchApp,
    setFocusMode,
    listening: socket.ensureListenersSetup,
    deliver: (data: Json) => act(() => deliver(data)),
    notice,
    log,
    notices,
  };
}

const badge = (id: string) => screen.queryByTestId(`share-badge-${id}`)?.textContent ?? null;

describe('app tab', () => {
  it('lists favourites with their catalogue entries and logs the others', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    setup();
    await flush();
    expect(screen.getByTestId('share-app-calc-name').textContent).toBe('계산기');
    expect(screen.getByTestId('share-app-bare-name').textContent).toBe('빈 앱');
    expect(screen.queryByTestId('share-app-gone')).toBeNull();
    expect(warn).toHaveBeenCalledWith('[useFavoriteApps] Favorite without catalog entry skipped:', 'gone');
    warn.mockRestore();
  });

  it('launches with the parsed configuration, then turns focus mode on and returns to the picker', async () => {
    const { launchApp, setFocusMode, notice, deliver, listening } = setup();
    await flush();
    // Results reach the tab only once the launcher socket listens.
    expect(listening).toHaveBeenCalled();
    fireEvent.click(screen.getByTestId('share-app-calc'));
    expect((screen.getByTestId('share-app-focus') as HTMLInputElement).checked).toBe(true);
    expect(screen.getByText('touchControl.focusModeDescription')).toBeTruthy();
    fireEvent.click(screen.getByTestId('share-app-launch'));
    await flush();
    expect(launchApp).toHaveBeenCalledWith(7, 'calc', ['s1', 's2'], {
      windows: { methods: [{ type: 'exe', value: 'calc.exe', priority: 1 }] },
    });
    expect(notice()).toBe(`2${LAUNCH_TEXTS.requestedSuffix}`);
    expect(setFocusMode).toHaveBeenCalledWith(7, ['s1', 's2']);
    expect(screen.getByTestId('share-app-tab')).toBeTruthy();
    expect([badge('s1'), badge('s2')]).toEqual([
      'shareModal.sidebar.status.noResponse',
      'shareModal.sidebar.status.noResponse',
    ]);
    await deliver({ fromId: 's1', appId: 'calc', success: true });
    expect(badge('s1')).toBe('✓');
  });

  it.each([
    ['all five platform fields empty', { catalog: [calculator, bare] }, 'bare', LAUNCH_TEXTS.noConfig],
    ['the app gone from the catalogue', { catalog: [bare] }, 'calc', LAUNCH_TEXTS.appGone],
    ['the launcher not ready', { launcher: false }, 'calc', LAUNCHER_NOT_READY],
  ])('%s: shows the notice and sends nothing', async (_, options, appId, text) => {
    const { launchApp, setFocusMode, notice } = setup(options);
    await flush();
    fireEvent.click(screen.getByTestId(`share-app-${appId}`));
    fireEvent.click(screen.getByTestId('share-app-launch'));
    await flush();
    expect(notice()).toBe(text);
    expect(launchApp).not.toHaveBeenCalled();
    expect(setFocusMode).not.toHaveBeenCalled();
  });

  it('launch without students is refused; a focus-mode failure after a launch is ignored', async () => {
    const { launchApp, notice } = setup({ focusFails: true });
    await flush();
    fireEvent.click(screen.getByTestId('share-select-all'));
    fireEvent.click(screen.getByTestId('share-app-calc'));
    fireEvent.click(screen.getByTestId('share-app-launch'));
    await flush();
    expect(notice()).toBe(LAUNCH_TEXTS.noStudents);
    fireEvent.click(screen.getByTestId('share-student-s2'));
    fireEvent.click(screen.getByTestId('share-app-launch'));
    await flush();
    expect(launchApp).toHaveBeenCalledTimes(1);
    expect(notice()).toBe(`1${LAUNCH_TEXTS.requestedSuffix}`);
  });

  it('calls the chosen students back with the return-to-app id and no configuration', async () => {
    const { launchApp, notice, deliver } = setup();
    await flush();
    fireEvent.click(screen.getByTestId('share-app-return-action'));
    await flush();
    expect(launchApp).toHaveBeenCalledWith(7, 'tovanta-self', ['s1', 's2'], null);
    expect(notice()).toBe('remoteLauncher.returnToApp.success{"count":2}');
    await deliver({ fromId: 's2', appId: 'tovanta-self', success: true });
    expect([badge('s1'), badge('s2')]).toEqual(['shareModal.sidebar.status.noResponse', '✓']);
    fireEvent.click(screen.getByTestId('share-select-all'));
    expect((screen.getByTestId('share-app-return-action') as HTMLButtonElement).disabled).toBe(true);
  });
});

describe('app icon', () => {
  it.each([
    ['https://cdn.example/x.svg?v=2', 'svg'],
    ['https://cdn.example/x.png', 'image'],
    ['', 'placeholder'],
  ])('%s is drawn as %s', (url, kind) => {
    const { container } = render(<AppIcon iconUrl={url} name="Atlas" />);
    expect(container.firstElementChild?.getAttribute('data-icon-kind')).toBe(kind);
    if (kind === 'image') expect(container.querySelector('img')?.getAttribute('referrerpolicy')).toBe('no-referrer');
  });

  it('falls back to the app’s own icon when the picture fails', () => {
    const { container } = render(<AppIcon iconUrl="https://cdn.example/x.png" icon="🧮" name="Calc" />);
    fireEvent.error(container.querySelector('img')!);
    expect(container.textContent).toBe('🧮');
  });
});

describe('student side', () => {
  function student(failing = false) {
    const calls: string[] = [];
    const step = (name: string) => async () => {
      calls.push(name);
      if (failing && name === 'focus') throw new Error('no window');
    };
    const deps: StudentLaunchDeps = {
      window: { unminimize: step('unminimize'), show: step('show'), focus: step('focus') },
      sendLaunchResult: vi.fn(async () => undefined),
      notify: vi.fn(),
      log: { warn: vi.fn(), error: vi.fn() },
      t: (key) => key,
      hostId: () => 'teacher-1',
    };
    return { deps, calls };
  }

  it('comes to the front and reports success for the return-to-app request', async () => {
    const { deps, calls } = student();
    await answerLaunchRequest(deps, { roomId: 7, appId: 'tovanta-self', fromId: 'teacher-1' });
    expect(calls).toEqual(['unminimize', 'show', 'focus']);
    expect(deps.sendLaunchResult).toHaveBeenCalledWith(7, 'tovanta-self', true, undefined);
  });

  it('reports a failed return with its error', async () => {
    const { deps } = student(true);
    await answerLaunchRequest(deps, { roomId: 7, appId: 'tovanta-self', fromId: 'teacher-1' });
    expect(deps.sendLaunchResult).toHaveBeenCalledWith(7, 'tovanta-self', false, 'no window');
    expect(deps.notify).toHaveBeenCalledWith('error', 'remoteLauncher.student.returnFailed');
  });

  it('refuses a catalogue app with the notice and sends no result', async () => {
    const { deps, calls } = student();
    await answerLaunchRequest(deps, { roomId: 7, appId: 'calc', appConfig: { windows: {} }, fromId: 'teacher-1' });
    expect(deps.notify).toHaveBeenCalledWith('info', 'remoteLauncher.student.webUnsupported');
    expect(deps.sendLaunchResult).not.toHaveBeenCalled();
    expect(calls).toEqual([]);
  });
});
