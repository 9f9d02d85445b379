import { act, cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createLocaleState } from '../../i18n/localeState';
import ko from '../../i18n/ko.json';
import { LocaleProvider } from '../../providers/LocaleProvider';
import { appEventBus } from '../../services/bridge/appEventBus';
import { AuthMode } from '../../services/auth/provider/profiles';
import { FakeTimers } from '../../testing/fakeTimers';
import { HalvThemeProvider } from '../../providers/ThemeProvider';
import { appAlert } from '../../ui/appAlert';
import { createNavigationService } from '../../ui/navigationService';
import { createTransitionController, TransitionProvider } from '../../ui/transitions';
import { AppServicesProvider, type AppServices } from '../../ui/appServices/appServices';
import type { ConsentDialogs, ConsentManager, ConsentModalProps } from '../../ui/appServices/consent';
import type { ConnectivityCheck, DeviceSetupOverlay } from '../../ui/appServices/defaults';

const readyConnectivity: ConnectivityCheck = {
  checkConnectivityChecked: async () => ({ isConnected: true, status: 'service_ready', message: '' }),
};
import { AppContent, type AppContentProps } from './AppContent';
import { CLASS_ENDED_EVENT } from '../../screens/landing/classHandlers';

// Nothing waits for consent and no dialog shows, unless a test says otherwise.
const defaultConsent: ConsentManager = {
  checkPendingConsents: async () => ({ needsConsent: false }),
  linkDeviceToUser: async () => undefined,
  lastKnownUserId: async () => null,
};
const defaultConsentDialogs: ConsentDialogs = { ConsentModal: () => null, ThemeSelection: () => null };

const passThroughDeviceSetupOverlay: DeviceSetupOverlay = { Overlay: ({ children }) => <>{children}</> };

// The root's navigation is under test here, not the class-selection screen (it has its own tests and needs the
// sign-in and socket providers): a stand-in with the screen's test id takes its place.
vi.mock('../../screens/classSelection/ClassSelection', () => ({
  ClassSelection: () => <div data-testid="screen-ClassSelection" />,
}));

// The waiting room's code arrives only when a test lets it: until then its screen is still loading.
const waitingRoomCode = vi.hoisted(() => {
  let release: () => void = () => undefined;
  const arrived = new Promise<void>((resolve) => (release = resolve));
  return { arrived, release };
});
vi.mock('../../screens/waitingRoom/WaitingRoom', async () => {
  await waitingRoomCode.arrived;
  return { WaitingRoom: () => <div data-testid="screen-WaitingRoom" /> };
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

const memory = () => ({ get: async () => null, set: async () => undefined, remove: async () => undefined });

function testServices(timers: FakeTimers, overrides: Partial<AppServices> = {}) {
  const shellEvents: string[] = [];
  const disconnections: unknown[] = [];
  const services = {
    vault: { lockSession: async () => undefined },
    sessionRecovery: { clearSession: async () => undefined },
    restartCleanup: { performAppRestartCleanup: async () => undefined },
    screenShare: { isSharing: () => false, stopScreenShare: async () => undefined },
    keyframeListener: { register: () => undefined },
    updateManager: { UpdateManager: ({ children }) => <>{children}</>, initialize: async () => undefined },
    overlayWindows: { register: () => undefined, onTimerCompletion: () => true },
    connectivity: readyConnectivity,
    deviceSetupOverlay: passThroughDeviceSetupOverlay,
    disconnection: {
      handleDisconnection: async (reason: string, options: unknown) => void disconnections.push([reason, options]),
    },
    consent: defaultConsent,
    consentDialogs: defaultConsentDialogs,
    QuitConfirmation: () => null,
    navigation: createNavigationService({ timers, nextFrame: (fn) => fn(), doc: () => document, log: console }),
    restart: {
      restart: async () => ({ success: true, platform: 'web', method: 'page_reload' }),
      isRestartingNow: () => false,
    },
    notifications: {} as AppServices['notifications'],
    reportComponentError: () => undefined,
    emitShellEvent: async (name: string) => void shellEvents.push(`${name}@${timers.now() - start}`),
    ...overrides,
  } as AppServices;
  const start = timers.now();
  return { services, shellEvents, disconnections };
}

const teacher = { authMode: AuthMode.Teacher, hasTeacherToken: true, profile: { UserName: 'Kim' } };
const nobody = { authMode: AuthMode.Student, hasTeacherToken: false, profile: { UserName: '' } };

function mount(services: AppServices, timers: FakeTimers, props: Partial<AppContentProps> = {}) {
  const element = (extra: Partial<AppContentProps>) => (
    <HalvThemeProvider store={memory()}>
      <LocaleProvider state={createLocaleState(memory())}>
        <AppServicesProvider services={services}>
          <TransitionProvider controller={createTransitionController(timers)}>
            <AppContent
              identity={nobody}
              isInitialized
              accessToken={null}
              timers={timers}
              splash={() => undefined}
              {...props}
              {...extra}
            />
          </TransitionProvider>
        </AppServicesProvider>
      </LocaleProvider>
    </HalvThemeProvider>
  );
  const view = render(element({}));
  return { view, rerender: (extra: Partial<AppContentProps>) => view.rerender(element(extra)) };
}

async function run(timers: FakeTimers, ms: number, step = 50) {
  for (let t = 0; t < ms; t += step) {
    await act(async () => {
      timers.advance(step);
    });
  }
}

// The notice waits for its language catalogue, loaded asynchronously: on a busy test run past the one-second default.
const LANGUAGE_LOAD = { timeout: 10_000 };

const route = (view: ReturnType<typeof render>) => view.getByTestId('navigation-box').dataset.route;

describe('application content', () => {
  it('sends app-ready inside the splash and starts on sign-in without a known identity', async () => {
    const timers = new FakeTimers();
    const { services, shellEvents } = testServices(timers);
    const { view } = mount(services, timers);
    await run(timers, 600);
    expect(shellEvents).toEqual(['app-ready@500']);
    expect(route(view)).toBe('AuthStack');
    expect(view.getByTestId('app-content').dataset.startupStep).toBe('complete');
  });

  it('the start-up splash covers the page from the first render until it has faded after its minimum time', async () => {
    const timers = new FakeTimers();
    const { services } = testServices(timers);
    const { view } = mount(services, timers);
    const overlay = () => view.queryByTestId('loading-overlay');
    // Shown from the content's own mount effect, before the overlay had subscribed.
    expect(overlay()?.dataset.kind).toBe('video-splash');
    await run(timers, 3_400);
    expect(overlay()?.style.opacity).toBe('1');
    await run(timers, 200);
    expect(overlay()?.style.opacity).toBe('0');
    await run(timers, 600);
    expect(overlay()).toBeNull();
  });

  it.each([
    [false, true],
    [true, false],
  ])('the splash video under reduced motion %s plays by itself: %s', (reduced, autoplay) => {
    vi.stubGlobal('matchMedia', (query: string) => ({ matches: reduced && query.includes('reduced-motion') }));
    const timers = new FakeTimers();
    const { view } = mount(testServices(timers).services, timers);
    const video = view.getByTestId('loading-overlay').querySelector('video');
    expect(video?.autoplay).toBe(autoplay);
  });

  it('an auth-finish before the navigator is ready is carried out once, when it becomes ready', async () => {
    const timers = new FakeTimers();
    const { services } = testServices(timers);
    const { view, rerender } = mount(services, timers, { isInitialized: false, identity: teacher });
    await act(async () => void appEventBus.emit('auth-finish', { routeName: 'JoinClass', params: { code: 'A1' } }));
    expect(view.queryByTestId('navigation-box')).toBeNull();
    rerender({ isInitialized: true });
    await run(timers, 400);
    await vi.waitFor(() => expect(route(view)).toBe('JoinClass'), { timeout: 10_000 });
    expect(services.navigation.getCurrentRoute()).toEqual({ name: 'JoinClass', params: { code: 'A1' } });
    await run(timers, 3_500);
    services.navigation.goBack();
    await run(timers, 200);
    expect(route(view)).toBe('ClassSelection');
  });

  it('keeps the current screen on show while the code of the next one loads', async () => {
    const timers = new FakeTimers();
    const { services } = testServices(timers);
    const { view } = mount(services, timers, { identity: teacher });
    await run(timers, 600);
    expect(view.getByTestId('screen-ClassSelection')).toBeTruthy();
    await act(async () => services.navigation.navigate('WaitingRoom'));
    await run(timers, 500);
    // No blank frame: class selection stays until the waiting room can be drawn.
    expect(services.navigation.getCurrentRoute()?.name).toBe('WaitingRoom');
    expect(view.getByTestId('screen-ClassSelection')).toBeTruthy();
    expect(route(view)).toBe('ClassSelection');
    await act(async () => waitingRoomCode.release());
    await vi.waitFor(() => expect(view.getByTestId('screen-WaitingRoom')).toBeTruthy(), { timeout: 10_000 });
    expect(view.queryByTestId('screen-ClassSelection')).toBeNull();
  }, 20_000);

  it('a second login success while class selection shows causes no navigation', async () => {
    const timers = new FakeTimers();
    const { services } = testServices(timers);
    const { view } = mount(services, timers, { identity: teacher });
    await run(timers, 4_500);
    expect(route(view)).toBe('ClassSelection');
    expect(view.queryByTestId('loading-overlay')).toBeNull();
    await act(async () => void appEventBus.emit('auth-login-success'));
    await run(timers, 50);
    // No transition started and the stack did not grow.
    expect(view.queryByTestId('loading-overlay')).toBeNull();
    services.navigation.goBack();
    await run(timers, 50);
    expect(services.navigation.getCurrentRoute()).toEqual({ name: 'ClassSelection' });
    expect(view.getAllByTestId('screen-ClassSelection')).toHaveLength(1);
    expect(view.queryByRole('button', { name: ko['common.back'] })).toBeNull();
  });

  it('a login success from sign-in goes to class selection; a sign-out goes back', async () => {
    const timers = new FakeTimers();
    const { services } = testServices(timers);
    const { view } = mount(services, timers);
    await run(timers, 100);
    await act(async () => void appEventBus.emit('auth-login-success'));
    await run(timers, 400);
    expect(route(view)).toBe('ClassSelection');
    await act(async () => void appEventBus.emit('auth-logout-completed', { reason: 'user' }));
    // The move is a transition: class selection stays on show until the sign-in screen's code has loaded.
    await vi.waitFor(() => expect(route(view)).toBe('AuthStack'), { timeout: 10_000 });
  });

  it('a closed room goes to the disconnection handler', async () => {
    const timers = new FakeTimers();
    const { services, disconnections } = testServices(timers);
    mount(services, timers, { identity: teacher });
    await act(async () => void appEventBus.emit('room-closed', {}));
    expect(disconnections).toEqual([['ROOM_CLOSED', { showNotification: true, navigateToClassSelection: true }]]);
    expect(appAlert.isVisible()).toBe(false);
    // A host that left also gets its notice, in the stored language (Korean without one).
    await act(async () => void appEventBus.emit('room-closed', { reason: 'host_left' }));
    await vi.waitFor(() => expect(appAlert.getState().title).toBe('수업 종료'), LANGUAGE_LOAD);
    expect(appAlert.getState().message).toBe('선생님이 자리를 비워 수업이 종료되었습니다.');
    expect(disconnections).toHaveLength(2);
    appAlert.hide();
  });

  it('a room closed after its class ended says the class ended and drops the teacher from the title bar', async () => {
    const timers = new FakeTimers();
    const { services } = testServices(timers);
    mount(services, timers, { identity: teacher });
    const teacherInfo: unknown[] = [];
    const onTeacher = (detail: unknown) => void teacherInfo.push(detail);
    appEventBus.on('teacher-info-changed', onTeacher);
    const ended = '김 선생님이 수업을 종료했습니다';
    await act(async () => void appEventBus.emit(CLASS_ENDED_EVENT, { roomId: 7, text: ended }));
    await act(async () => void appEventBus.emit('room-closed', { roomId: 7, reason: 'host_left' }));
    await vi.waitFor(() => expect(appAlert.getState().message).toBe(ended), LANGUAGE_LOAD);
    expect(appAlert.getState().title).toBe('수업 종료');
    expect(teacherInfo).toEqual([null]);
    appAlert.hide();
    // The end is used once: the next room's host leaving is a host that left.
    await act(async () => void appEventBus.emit('room-closed', { roomId: 8, reason: 'host_left' }));
    await vi.waitFor(
      () => expect(appAlert.getState().message).toBe('선생님이 자리를 비워 수업이 종료되었습니다.'),
      LANGUAGE_LOAD,
    );
    appEventBus.off('teacher-info-changed', onTeacher);
    appAlert.hide();
  });

  it('the consent gate opens the modal with the token user, then the theme selection, then completes', async () => {
    const timers = new FakeTimers();
    const checked: (string | null)[] = [];
    const consent: ConsentManager = {
      checkPendingConsents: async (userId) => (checked.push(userId), { needsConsent: checked.length === 1 }),
      linkDeviceToUser: async () => undefined,
      lastKnownUserId: async () => 'last-user',
    };
    let modal: ConsentModalProps | null = null;
    const { services } = testServices(timers, {
      consent,
      consentDialogs: {
        ConsentModal: (props) => ((modal = props), null),
        ThemeSelection: ({ visible, onConfirm }) =>
          visible ? <button data-testid="theme-ok" onClick={onConfirm} /> : null,
      },
    });
    const { view } = mount(services, timers);
    await run(timers, 100);
    expect(checked).toEqual(['last-user']);
    expect(view.getByTestId('app-content').dataset.startupStep).toBe('consent');
    expect(modal!.visible).toBe(true);
    expect(modal!.userId).toBe('last-user');
    await act(async () => modal!.onComplete());
    expect(view.getByTestId('app-content').dataset.startupStep).toBe('theme');
    await act(async () => view.getByTestId('theme-ok').click());
    expect(view.getByTestId('app-content').dataset.startupStep).toBe('complete');
  });
});
