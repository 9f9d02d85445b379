import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createLocaleState } from '../../i18n/localeState';
import { LocaleProvider } from '../../providers/LocaleProvider';
import { FakeTimers } from '../../testing/fakeTimers';
import { HalvThemeProvider } from '../../providers/ThemeProvider';
import { createAppExitClassLeave, type AppExitClassLeaveRegistry } from '../../services/classroom/appExitClassLeave';
import { GlobalQuitConfirmModal } from './GlobalQuitConfirmModal';
import { createQuitController, QUIT_REQUEST_EVENT, type QuitDeps } from './quitController';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  document.body.style.overflow = '';
});

const flush = async () => {
  for (let i = 0; i < 30; i++) await Promise.resolve();
};

// Moves fake time in small steps, letting promise chains run between timers.
async function advance(timers: FakeTimers, ms: number, step = 50) {
  for (let passed = 0; passed < ms; passed += step) {
    await act(async () => {
      timers.advance(Math.min(step, ms - passed));
      await flush();
    });
  }
}

const never = () => new Promise<never>(() => undefined);
const fail = (text: string) => async () => {
  throw new Error(text);
};

function harness(overrides: Partial<QuitDeps> = {}, registry?: AppExitClassLeaveRegistry) {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'info').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  const timers = new FakeTimers();
  const calls: string[] = [];
  const record = (name: string) => async () => void calls.push(name);
  let fire: () => void = () => undefined;
  const tabs: string[] = [];
  const deps: QuitDeps = {
    watchdog: {
      acknowledgeQuitConfirmation: record('acknowledge_quit_confirmation'),
      beginQuitShutdown: record('begin_quit_shutdown'),
      confirmQuit: async () => void calls.push(`confirm_quit@${timers.now() - start}`),
      cancelQuit: record('cancel_quit'),
    },
    listen: async (event, handler) => {
      expect(event).toBe(QUIT_REQUEST_EVENT);
      fire = handler;
      return () => undefined;
    },
    exitClassLeave: registry ?? createAppExitClassLeave(timers),
    reportDeviceOffline: async () => undefined,
    releaseActiveLogin: async () => undefined,
    lockVault: record('lock_vault'),
    screenShare: {
      isSharing: () => false,
      activeStreams: () => [],
      stopScreenShare: async () => undefined,
      cleanupAll: async () => undefined,
    },
    persistSignIn: async () => true,
    overlayHides: [],
    browserTabs: { hideAllTabs: () => void tabs.push('hide'), showAllTabs: () => void tabs.push('show') },
    timers,
    ...overrides,
  };
  const start = timers.now();
  const controller = createQuitController(deps);
  const memory = { get: async () => null, set: async () => undefined, remove: async () => undefined };
  render(
    <HalvThemeProvider store={memory}>
      <LocaleProvider state={createLocaleState(memory)}>
        <GlobalQuitConfirmModal controller={controller} browserTabs={deps.browserTabs} timers={timers} />
      </LocaleProvider>
    </HalvThemeProvider>,
  );
  const requestClose = async () => {
    await act(async () => {
      fire();
      await flush();
    });
  };
  return { timers, calls, controller, requestClose, tabs, deps };
}

const dialogs = () => screen.queryAllByRole('dialog');

describe('quit confirmation', () => {
  it('acknowledges a close, shows one dialog for two closes, locks scrolling and hides the browser tabs while open', async () => {
    const { calls, requestClose, timers, tabs } = harness();
    await act(flush);
    await requestClose();
    await requestClose();
    expect(dialogs()).toHaveLength(1);
    expect(screen.getByText('앱을 종료하시겠습니까?')).toBeTruthy();
    expect(calls).toEqual(['acknowledge_quit_confirmation', 'acknowledge_quit_confirmation']);
    expect(tabs).toEqual(['hide']);
    await advance(timers, 10);
    expect(document.body.style.overflow).toBe('hidden');

    fireEvent.keyDown(window, { key: 'Escape' });
    await act(flush);
    expect(dialogs()).toHaveLength(0);
    expect(calls.at(-1)).toBe('cancel_quit');
    expect(document.body.style.overflow).toBe('');
    expect(tabs).toEqual(['hide', 'show']);
  });

  it('cancels by a press outside the card but not inside it', async () => {
    const { calls, requestClose } = harness();
    await act(flush);
    await requestClose();
    fireEvent.mouseDown(screen.getByRole('dialog'));
    expect(dialogs()).toHaveLength(1);
    fireEvent.mouseDown(screen.getByTestId('quit-confirm-backdrop'));
    await act(flush);
    expect(dialogs()).toHaveLength(0);
    expect(calls).toContain('cancel_quit');
  });

  it('shows the expel checkbox only for a host with students, on again after a cancel', async () => {
    const timers = new FakeTimers();
    const registry = createAppExitClassLeave(timers);
    registry.registerClassLeaveStep(async () => undefined);
    const { requestClose, controller } = harness({}, registry);
    await act(flush);
    await requestClose();
    const box = () => screen.queryByRole('checkbox') as HTMLInputElement | null;
    expect(controller.state().canExpel).toBe(false);
    expect(box()).toBeNull(); // class leave alone: no students to expel

    act(() => controller.cancel());
    const unregister = registry.registerExpelStep(async () => undefined);
    await requestClose();
    expect(box()?.checked).toBe(true);
    fireEvent.click(box()!);
    expect(box()?.checked).toBe(false);
    act(() => controller.cancel());
    await requestClose();
    expect(box()?.checked).toBe(true);

    act(() => controller.cancel());
    unregister();
    await requestClose();
    expect(box()).toBeNull();
  });

  it('during a shutdown a close only extends the watchdog and the buttons are disabled', async () => {
    const { calls, requestClose, controller, timers } = harness({ reportDeviceOffline: never });
    await act(flush);
    await requestClose();
    await act(async () => {
      fireEvent.click(screen.getByText('종료'));
      await flush();
    });
    expect(screen.getByText('종료하는 중...')).toBeTruthy();
    expect((screen.getByText('취소') as HTMLButtonElement).disabled).toBe(true);
    calls.length = 0;
    await requestClose();
    expect(calls).toEqual(['begin_quit_shutdown']);
    expect(dialogs()).toHaveLength(1);
    act(() => controller.cancel());
    expect(dialogs()).toHaveLength(1);
    await advance(timers, 2_000);
    expect(calls.some((call) => call.startsWith('confirm_quit'))).toBe(true);
  });

  it('a class leave that never ends delays confirm_quit by 8 s at most', async () => {
    const timers = new FakeTimers();
    const registry = createAppExitClassLeave(timers);
    registry.registerClassLeaveStep(never);
    const h = harness({ timers }, registry);
    const start = timers.now();
    await act(flush);
    await h.requestClose();
    await act(async () => {
      void h.controller.confirm();
      await flush();
    });
    await advance(timers, 7_950);
    expect(h.calls.filter((call) => call.startsWith('confirm_quit'))).toEqual([]);
    await advance(timers, 100);
    expect(h.calls.filter((call) => call.startsWith('confirm_quit'))).toHaveLength(1);
    expect(timers.now() - start).toBeLessThanOrEqual(8_100);
    // The vault is locked on the way out: its session PIN does not outlive the application in the secret store.
    const lockedAt = h.calls.indexOf('lock_vault');
    expect(lockedAt).toBeGreaterThan(-1);
    expect(lockedAt).toBeLessThan(h.calls.findIndex((call) => call.startsWith('confirm_quit')));
  });

  it('reaches confirm_quit when every step fails or hangs, in order after the shutdown call', async () => {
    const timers = new FakeTimers();
    const registry = createAppExitClassLeave(timers);
    registry.registerClassLeaveStep(fail('leave'));
    registry.registerExpelStep(fail('expel'));
    const h = harness(
      {
        timers,
        watchdog: {
          acknowledgeQuitConfirmation: fail('ack'),
          beginQuitShutdown: async () => {
            h.calls.push('begin_quit_shutdown');
            throw new Error('begin');
          },
          confirmQuit: async () => void h.calls.push('confirm_quit'),
          cancelQuit: fail('cancel'),
        },
        reportDeviceOffline: never,
        releaseActiveLogin: fail('release'),
        lockVault: never,
        screenShare: {
          isSharing: () => true,
          activeStreams: () => [1],
          stopScreenShare: fail('stop'),
          cleanupAll: never,
        },
        persistSignIn: fail('persist'),
        overlayHides: [fail('timer'), fail('stopwatch'), fail('circle')],
      },
      registry,
    );
    await act(flush);
    await h.requestClose();
    await act(async () => {
      void h.controller.confirm();
      await flush();
    });
    await advance(timers, 2_000 + 300 + 3_000 + 100);
    expect(h.calls).toEqual(['begin_quit_shutdown', 'confirm_quit']);
    expect(dialogs()).toHaveLength(0);
    expect(console.warn).toHaveBeenCalledWith(
      '[GlobalQuitConfirmModal] ScreenShare cleanup skipped:',
      'ScreenShare cleanup timeout',
    );
    expect(console.warn).toHaveBeenCalledWith(
      '[GlobalQuitConfirmModal] Quit watchdog beginQuitShutdown failed:',
      expect.any(Error),
    );
  });

  it('never lets an acknowledgement overtake a shutdown call', async () => {
    const timers = new FakeTimers();
    const order: string[] = [];
    const slow = (name: string, ms: number) => () =>
      new Promise<void>((resolve) => {
        order.push(`${name}:start`);
        timers.setTimeout(() => {
          order.push(`${name}:end`);
          resolve();
        }, ms);
      });
    const h = harness({
      timers,
      watchdog: {
        acknowledgeQuitConfirmation: slow('ack', 500),
        beginQuitShutdown: slow('begin', 500),
        confirmQuit: async () => void order.push('confirm'),
        cancelQuit: async () => undefined,
      },
    });
    await act(flush);
    await h.requestClose();
    await act(async () => {
      void h.controller.confirm();
      await flush();
    });
    await h.requestClose();
    await advance(timers, 3_000);
    expect(order.filter((entry) => entry !== 'confirm')).toEqual([
      'ack:start',
      'ack:end',
      'begin:start',
      'begin:end',
      'begin:start',
      'begin:end',
    ]);
    expect(order.indexOf('confirm')).toBeGreaterThan(order.indexOf('begin:end'));
  });
});

describe('exit class leave registry', () => {
  const table: [string, (() => Promise<unknown>) | null, (() => Promise<unknown>) | null, boolean, object][] = [
    ['nothing registered', null, null, true, { expel: 'none', leave: 'none' }],
    ['both finish', async () => undefined, async () => undefined, true, { expel: 'done', leave: 'done' }],
    ['expel not asked', async () => undefined, async () => undefined, false, { expel: 'none', leave: 'done' }],
    ['expel hangs, leave fails', never, fail('x'), true, { expel: 'timeout', leave: 'failed' }],
    ['leave hangs', async () => undefined, never, true, { expel: 'done', leave: 'timeout' }],
  ];
  it.each(table)('%s', async (_name, expel, leave, expelStudents, expected) => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    vi.spyOn(console, 'info').mockImplementation(() => undefined);
    const timers = new FakeTimers();
    const registry = createAppExitClassLeave(timers);
    if (expel) registry.registerExpelStep(expel);
    if (leave) registry.registerClassLeaveStep(leave);
    let result: unknown;
    void registry.runClassLeaveBeforeExit({ expelStudents }).then((value) => (result = value));
    for (let i = 0; i < 14 && result === undefined; i++) {
      timers.advance(1_000);
      await flush();
    }
    expect(result).toEqual(expected);
  });

  it('keeps the last registration current; an older unregister leaves it', () => {
    const registry = createAppExitClassLeave(new FakeTimers());
    const first = registry.registerClassLeaveStep(async () => undefined);
    registry.registerExpelStep(async () => undefined);
    registry.registerClassLeaveStep(async () => undefined);
    first();
    expect(registry.hasClassLeaveAndExpel()).toBe(true);
  });
});

describe('teacher class leave before exit', () => {
  it('leaves the room only while in one', async () => {
    const { teacherClassLeaveStep } = await import('./teacherClassLeave');
    const left: number[] = [];
    let roomId: number | null = null;
    const room = { getRoomState: () => ({ roomId }), leaveRoom: async () => void left.push(roomId!) };
    await teacherClassLeaveStep(() => room)();
    await teacherClassLeaveStep(() => null)();
    roomId = 42;
    await teacherClassLeaveStep(() => room)();
    expect(left).toEqual([42]);
  });

  it('the teacher step ends only once the leave request has been sent, also when no room is left any more', async () => {
    const { teacherClassLeaveStep } = await import('./teacherClassLeave');
    for (const roomId of [7, null]) {
      let send!: () => void;
      const sent = new Promise<void>((resolve) => (send = resolve));
      let done = false;
      const room = { getRoomState: () => ({ roomId }), leaveRoom: async () => undefined, leaveRequestSent: () => sent };
      const step = teacherClassLeaveStep(() => room)().then(() => (done = true));
      await Promise.resolve();
      await Promise.resolve();
      expect(done).toBe(false);
      send();
      await step;
      expect(done).toBe(true);
    }
  });
});
