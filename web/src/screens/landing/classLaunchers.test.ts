import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  createCircleMenuHook,
  createTeacherFloatingBar,
  type CircleMenuHookDeps,
  type FloatingBarState,
  type TeacherFloatingBarDeps,
} from './classLaunchers';

type Listener<A extends unknown[]> = (...args: A) => void;

const tool = () => ({ toggle: vi.fn(async () => 'SUCCESS') });

describe('circle menu hook', () => {
  function setup(overrides: Partial<CircleMenuHookDeps> = {}) {
    const listeners = {
      clicked: new Set<Listener<[{ action: string; data: { id: string } }]>>(),
      remote: new Set<Listener<[unknown]>>(),
      file: new Set<Listener<[]>>(),
    };
    const add =
      <A extends unknown[]>(set: Set<Listener<A>>) =>
      (fn: Listener<A>) => {
        set.add(fn);
        return () => void set.delete(fn);
      };
    const menu = {
      toggle: vi.fn(async () => 'SUCCESS'),
      onClicked: add(listeners.clicked),
      onOpenRemoteModal: add(listeners.remote),
      onOpenFileModal: add(listeners.file),
    };
    const tools = { timer: tool(), stopwatch: tool(), drawing: tool() };
    const openSharePanel = vi.fn();
    const deps = {
      menu: () => menu,
      timer: () => tools.timer,
      stopwatch: () => tools.stopwatch,
      drawing: () => tools.drawing,
      openSharePanel,
      isTeacher: () => true,
      toast: vi.fn(),
      alert: vi.fn(),
      t: (key: string) => `<${key}>`,
      log: { warn: vi.fn() },
      ...overrides,
    };
    const hook = createCircleMenuHook(deps);
    const click = (id: string) => listeners.clicked.forEach((fn) => fn({ action: 'item-clicked', data: { id } }));
    return { hook, deps, menu, tools, listeners, click, openSharePanel };
  }

  it.each([
    ['SUCCESS', 'success', '<notification.circleMenu.opened>'],
    ['ALREADY_VISIBLE', 'info', '<notification.circleMenu.alreadyRunning>'],
    ['CLOSED', 'info', '<notification.circleMenu.closed>'],
    ['BUSY', 'error', '<errors.circleMenu.cannotToggle>'],
    ['SOMETHING', 'error', '<errors.circleMenu.toggleFailed>'],
  ])('a toggle answered %s shows %s %s', async (result, type, text) => {
    const { hook, deps, menu } = setup();
    menu.toggle.mockResolvedValueOnce(result);
    await hook.toggle();
    expect(deps.toast).toHaveBeenCalledWith(type, text);
  });

  it('reports a missing menu and a failing call', async () => {
    const missing = setup({ menu: () => null });
    await missing.hook.toggle();
    expect(missing.deps.toast).toHaveBeenCalledWith('error', '<errors.circleMenu.notInitialized>');
    const failing = setup();
    failing.menu.toggle.mockRejectedValueOnce(new Error('ipc'));
    await failing.hook.toggle();
    expect(failing.deps.toast).toHaveBeenCalledWith('error', '<errors.circleMenu.ipcCallFailed>');
  });

  it('sends the items to the tools and the share panel, and stops listening', async () => {
    const { hook, tools, listeners, click, openSharePanel } = setup();
    const stop = hook.start();
    click('timer');
    click('stopwatch');
    click('notebook');
    click('apps');
    click('share');
    click('upload');
    listeners.remote.forEach((fn) => fn('url'));
    listeners.remote.forEach((fn) => fn('app'));
    listeners.file.forEach((fn) => fn());
    await Promise.resolve();
    expect([tools.timer, tools.stopwatch, tools.drawing].map((t) => t.toggle.mock.calls.length)).toEqual([1, 1, 1]);
    expect(openSharePanel.mock.calls.map(([tab]) => tab)).toEqual(['app', 'link', 'file', 'link', 'app', 'file']);
    stop();
    expect([listeners.clicked.size, listeners.remote.size, listeners.file.size]).toEqual([0, 0, 0]);
  });

  it('tells a non-teacher the share panel is for teachers, and shows a tool failure', async () => {
    const { hook, deps, tools, click } = setup({ isTeacher: () => false });
    hook.start();
    tools.drawing.toggle.mockRejectedValueOnce(new Error('no canvas'));
    click('upload');
    click('notebook');
    await vi.waitFor(() => expect(deps.toast).toHaveBeenCalledWith('error', '<errors.circleMenu.notebookFailed>'));
    expect(deps.alert).toHaveBeenCalledWith('알림', '선생님만 이 기능을 사용할 수 있습니다.');
    expect(deps.openSharePanel).not.toHaveBeenCalled();
  });
});

describe('teacher floating bar', () => {
  const baseState: FloatingBarState = {
    isScreenSharing: false,
    isFrozen: false,
    hasStudents: false,
    isRealtimeMode: false,
    canSaveClassPreset: false,
    isTimerVisible: false,
    isStopwatchVisible: false,
    isDrawingVisible: false,
    labels: { timer: 'Timer' },
    theme: {},
  };

  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function setup(overrides: Partial<TeacherFloatingBarDeps> = {}) {
    const focus = new Set<() => void>();
    const resize = new Set<() => void>();
    const main = {
      minimized: false,
      isMinimized: vi.fn(async () => main.minimized),
      restore: vi.fn(async () => {
        main.minimized = false;
      }),
      onFocusChanged: async (fn: () => void) => (focus.add(fn), () => void focus.delete(fn)),
      onResized: async (fn: () => void) => (resize.add(fn), () => void resize.delete(fn)),
    };
    const actions: string[] = [];
    const bar = {
      allowShow: vi.fn(),
      show: vi.fn(async () => 'SUCCESS'),
      hide: vi.fn(async () => undefined),
      forceHide: vi.fn(async () => undefined),
      updateState: vi.fn(async () => undefined),
      onAction: (fn: (action: unknown) => void) => ((bar.action = fn), () => (bar.action = null)),
      action: null as ((action: unknown) => void) | null,
    };
    let state = baseState;
    let students = 0;
    const tools = { timer: tool(), stopwatch: tool(), drawing: tool() };
    const deps: TeacherFloatingBarDeps = {
      bar: () => bar,
      main,
      timers: {
        now: () => Date.now(),
        setTimeout: (fn, ms) => setTimeout(fn, ms),
        clearTimeout: (h) => clearTimeout(h as number),
      },
      state: () => state,
      timer: () => tools.timer,
      stopwatch: () => tools.stopwatch,
      drawing: () => tools.drawing,
      hasStudents: () => students > 0,
      act: (action) => actions.push(`${main.minimized ? 'minimized' : 'restored'}:${action}`),
      toast: vi.fn(),
      log: { warn: vi.fn() },
      ...overrides,
    };
    const controller = createTeacherFloatingBar(deps);
    return {
      controller,
      deps,
      main,
      bar,
      tools,
      actions,
      focusChange: () => focus.forEach((fn) => fn()),
      resized: () => resize.forEach((fn) => fn()),
      setState: (next: Partial<FloatingBarState>) => (state = { ...state, ...next }),
      setStudents: (n: number) => (students = n),
    };
  }

  const wait = (ms: number) => vi.advanceTimersByTimeAsync(ms);

  it('shows with the state when the main window is minimized, and hides when it is restored', async () => {
    const { controller, main, bar, focusChange, resized } = setup();
    main.minimized = true;
    controller.start();
    expect(bar.allowShow).toHaveBeenCalled();
    await wait(299);
    expect(bar.show).not.toHaveBeenCalled();
    await wait(1);
    expect(bar.show).toHaveBeenCalledTimes(1);
    expect(bar.updateState).toHaveBeenCalledWith({ ...baseState, floatingBarEnabled: true });
    expect(controller.isShown()).toBe(true);

    // Focus changes are debounced: three in a row are one look at the window.
    main.minimized = false;
    const looks = main.isMinimized.mock.calls.length;
    focusChange();
    await wait(50);
    focusChange();
    focusChange();
    await wait(99);
    expect(bar.hide).not.toHaveBeenCalled();
    await wait(1);
    expect(main.isMinimized.mock.calls.length).toBe(looks + 1);
    expect(bar.hide).toHaveBeenCalledTimes(1);
    expect(controller.isShown()).toBe(false);

    // A resize looks at once.
    main.minimized = true;
    resized();
    await wait(0);
    expect(bar.show).toHaveBeenCalledTimes(2);
  });

  it('sends the state again only when it changed while the bar shows', async () => {
    const { controller, main, bar, setState } = setup();
    controller.start();
    setState({ isScreenSharing: true });
    controller.stateChanged();
    expect(bar.updateState).not.toHaveBeenCalled();
    main.minimized = true;
    await wait(300);
    expect(bar.updateState).toHaveBeenCalledTimes(1);
    controller.stateChanged();
    expect(bar.updateState).toHaveBeenCalledTimes(1);
    setState({ isTimerVisible: true });
    controller.stateChanged();
    expect(bar.updateState).toHaveBeenLastCalledWith(expect.objectContaining({ isTimerVisible: true }));
  });

  it('runs the tools in place, restores the main window for the rest, and asks for students where needed', async () => {
    const { controller, main, bar, tools, actions, deps, setStudents } = setup();
    main.minimized = true;
    controller.start();
    await wait(300);
    bar.action!('timer');
    bar.action!('drawing');
    await wait(0);
    expect(tools.timer.toggle).toHaveBeenCalledTimes(1);
    expect(tools.drawing.toggle).toHaveBeenCalledTimes(1);
    expect(main.restore).not.toHaveBeenCalled();

    bar.action!('studentPicker');
    await wait(0);
    expect(main.restore).toHaveBeenCalledTimes(1);
    expect(deps.toast).toHaveBeenCalledWith('info', '학생이 없습니다.');
    expect(actions).toEqual([]);

    setStudents(3);
    main.minimized = true;
    bar.action!('browser');
    bar.action!('studentPicker');
    bar.action!('restoreApp');
    await wait(0);
    expect(actions).toEqual(['restored:browser', 'restored:studentPicker']);
  });

  it('is switched off and on by its toggle, and force-hidden when the screen goes', async () => {
    const { controller, main, bar } = setup();
    main.minimized = true;
    controller.start();
    await wait(300);
    bar.action!('toggleFloatingBar');
    await wait(0);
    expect(bar.forceHide).toHaveBeenCalledTimes(1);
    main.minimized = true;
    controller.stateChanged();
    bar.action!('toggleFloatingBar');
    await wait(0);
    expect(bar.allowShow).toHaveBeenCalledTimes(2);
    controller.stop();
    expect(bar.forceHide).toHaveBeenCalledTimes(2);
    expect(bar.action).toBeNull();
    await wait(1000);
    expect(bar.show).toHaveBeenCalledTimes(1);
  });
});
