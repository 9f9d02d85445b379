// The teacher's class tools outside the main window: the circle menu the header's circle button toggles, and the
// floating bar that stands in for the main window while it is minimized. Free of React; the page's overlay managers,
// main window and tools come in as small ports.
import type { Timers } from '../../services/http/timers';

type Unlisten = () => void;
type T = (key: string, ...args: unknown[]) => string;

/** The share panel's tabs as the launchers name them (app launch, link, file). */
export type SharePanelTab = 'app' | 'link' | 'file';

export interface ToggleTool {
  toggle(): Promise<unknown> | unknown;
}

/** The circle-menu manager as the page's `window.circleMenu` offers it. */
export interface CircleMenuPort {
  toggle(): Promise<string>;
  onClicked(fn: (event: { action: string; data: { id: string } }) => void): Unlisten;
  onOpenRemoteModal(fn: (tab: unknown) => void): Unlisten;
  onOpenFileModal(fn: () => void): Unlisten;
}

export interface LauncherNotices {
  toast(type: 'success' | 'error' | 'info', message: string): void;
  alert(title: string, message: string): void;
  t: T;
  log: Pick<Console, 'warn'>;
}

export interface CircleMenuHookDeps extends LauncherNotices {
  menu(): CircleMenuPort | null;
  timer(): ToggleTool | null;
  stopwatch(): ToggleTool | null;
  drawing(): ToggleTool | null;
  openSharePanel(tab: SharePanelTab): void;
  isTeacher(): boolean;
}

const TEACHER_ONLY_TITLE = '알림';
const TEACHER_ONLY = '선생님만 이 기능을 사용할 수 있습니다.';

const TOGGLE_NOTICES: Record<string, ['success' | 'info' | 'error', string]> = {
  SUCCESS: ['success', 'notification.circleMenu.opened'],
  ALREADY_VISIBLE: ['info', 'notification.circleMenu.alreadyRunning'],
  CLOSED: ['info', 'notification.circleMenu.closed'],
  BUSY: ['error', 'errors.circleMenu.cannotToggle'],
};

const ITEM_TABS: Record<string, SharePanelTab> = { apps: 'app', share: 'link', upload: 'file' };

export function createCircleMenuHook(deps: CircleMenuHookDeps) {
  const { t } = deps;

  function openPanel(tab: SharePanelTab): void {
    if (!deps.isTeacher()) {
      deps.alert(TEACHER_ONLY_TITLE, TEACHER_ONLY);
      return;
    }
    deps.openSharePanel(tab);
  }

  async function runTool(tool: ToggleTool | null, failure: string): Promise<void> {
    try {
      if (!tool) throw new Error('not available');
      await tool.toggle();
    } catch (error) {
      deps.log.warn('[CircleMenu] Tool failed:', error);
      deps.toast('error', t(failure));
    }
  }

  function item(id: string): void {
    if (Object.hasOwn(ITEM_TABS, id)) openPanel(ITEM_TABS[id]);
    else if (id === 'timer') void runTool(deps.timer(), 'errors.circleMenu.timerFailed');
    else if (id === 'stopwatch') void runTool(deps.stopwatch(), 'errors.circleMenu.stopwatchFailed');
    else if (id === 'notebook') void runTool(deps.drawing(), 'errors.circleMenu.notebookFailed');
  }

  return {
    async toggle(): Promise<void> {
      const menu = deps.menu();
      if (!menu) {
        deps.toast('error', t('errors.circleMenu.notInitialized'));
        return;
      }
      let result: string;
      try {
        result = await menu.toggle();
      } catch (error) {
        deps.log.warn('[CircleMenu] Toggle failed:', error);
        deps.toast('error', t('errors.circleMenu.ipcCallFailed'));
        return;
      }
      const [type, key] = TOGGLE_NOTICES[result] ?? ['error', 'errors.circleMenu.toggleFailed'];
      deps.toast(type, t(key));
    },
    // Listens to the menu's clicks and requests; returns the stop.
    start(): Unlisten {
      const menu = deps.menu();
      if (!menu) return () => undefined;
      const offs = [
        menu.onClicked((event) => item(String(event?.data?.id ?? ''))),
        menu.onOpenRemoteModal((tab) => openPanel(tab === 'url' ? 'link' : 'app')),
        menu.onOpenFileModal(() => openPanel('file')),
      ];
      return () => offs.forEach((off) => off());
    },
  };
}

// ---- the floating bar

export interface FloatingBarState {
  isScreenSharing: boolean;
  /** The share is paused on its last picture. */
  isFrozen: boolean;
  hasStudents: boolean;
  isRealtimeMode: boolean;
  /** Some student of the room can go into a class preset. */
  canSaveClassPreset: boolean;
  isTimerVisible: boolean;
  isStopwatchVisible: boolean;
  isDrawingVisible: boolean;
  labels: Record<string, string>;
  theme: Record<string, string>;
}

/** The floating-bar manager as the page's `window.floatingBar` offers it. */
export interface FloatingBarPort {
  allowShow(): void;
  show(): Promise<unknown>;
  hide(): Promise<unknown>;
  forceHide(): Promise<unknown>;
  updateState(state: unknown): Promise<unknown>;
  onAction(fn: (action: unknown) => void): Unlisten;
}

/** The main window: whether it is minimized, its restore, and the changes that may mean either. */
export interface MainWindowPort {
  isMinimized(): Promise<boolean>;
  restore(): Promise<void>;
  onFocusChanged(fn: () => void): Promise<Unlisten>;
  onResized(fn: () => void): Promise<Unlisten>;
}

export interface TeacherFloatingBarDeps {
  bar(): FloatingBarPort | null;
  main: MainWindowPort;
  timers: Timers;
  /** The screen's part of the bar's state; the bar adds whether it is enabled. */
  state(): FloatingBarState;
  timer(): ToggleTool | null;
  stopwatch(): ToggleTool | null;
  drawing(): ToggleTool | null;
  hasStudents(): boolean;
  /** An action of the main window's own, run once the window is back. */
  act(action: string): void;
  toast(type: 'info', message: string): void;
  log: Pick<Console, 'warn'>;
}

const FIRST_CHECK_MS = 300;
const FOCUS_DEBOUNCE_MS = 100;
const NEED_STUDENTS = new Set(['groupSettings', 'realtimeMode', 'studentPicker']);
const NO_STUDENTS = '학생이 없습니다.';

export function createTeacherFloatingBar(deps: TeacherFloatingBarDeps) {
  let running = false;
  let enabled = true;
  let visible = false;
  let lastSent: string | null = null;
  let checkTimer: unknown = null;
  let checking: Promise<void> = Promise.resolve();
  const offs: Unlisten[] = [];

  const warn = (what: string, error: unknown) => deps.log.warn(`[FloatingBar] ${what}:`, error);

  const current = () => ({ ...deps.state(), floatingBarEnabled: enabled });

  async function send(bar: FloatingBarPort): Promise<void> {
    const state = current();
    lastSent = JSON.stringify(state);
    await bar.updateState(state);
  }

  async function check(): Promise<void> {
    const bar = deps.bar();
    if (!running || !bar) return;
    try {
      const minimized = await deps.main.isMinimized();
      if (!running) return;
      if (minimized && !visible && enabled) {
        visible = true;
        await bar.show();
        await send(bar);
      } else if (!minimized && visible) {
        visible = false;
        await bar.hide();
      }
    } catch (error) {
      warn('Visibility check failed', error);
    }
  }

  // Checks run one after another, so a quick minimize and restore settle in order.
  const queueCheck = () => {
    checking = checking.then(check);
    return checking;
  };

  function scheduleCheck(ms: number): void {
    if (checkTimer !== null) deps.timers.clearTimeout(checkTimer);
    checkTimer = deps.timers.setTimeout(() => {
      checkTimer = null;
      void queueCheck();
    }, ms);
  }

  async function toggleTool(tool: ToggleTool | null, name: string): Promise<void> {
    try {
      await tool?.toggle();
    } catch (error) {
      warn(`${name} failed`, error);
    }
  }

  async function onAction(raw: unknown): Promise<void> {
    const action = typeof raw === 'string' ? raw : '';
    if (action === 'timer') return toggleTool(deps.timer(), action);
    if (action === 'stopwatch') return toggleTool(deps.stopwatch(), action);
    if (action === 'drawing') return toggleTool(deps.drawing(), action);
    if (action === 'toggleFloatingBar') {
      enabled = !enabled;
      const bar = deps.bar();
      if (enabled) bar?.allowShow();
      else {
        visible = false;
        await bar?.forceHide();
      }
      return;
    }
    try {
      await deps.main.restore();
    } catch (error) {
      warn('Restore failed', error);
    }
    if (action === 'restoreApp' || !action) return;
    if (NEED_STUDENTS.has(action) && !deps.hasStudents()) {
      deps.toast('info', NO_STUDENTS);
      return;
    }
    deps.act(action);
  }

  return {
    start(): void {
      if (running) return;
      running = true;
      enabled = true;
      const bar = deps.bar();
      if (!bar) return;
      bar.allowShow();
      offs.push(bar.onAction((action) => void onAction(action).catch((error) => warn('Action failed', error))));
      const keep = (p: Promise<Unlisten>) =>
        p
          .then((off) => (running ? offs.push(off) : off()))
          .catch((error) => warn('Listening to the main window failed', error));
      void keep(deps.main.onFocusChanged(() => scheduleCheck(FOCUS_DEBOUNCE_MS)));
      void keep(deps.main.onResized(() => void queueCheck()));
      scheduleCheck(FIRST_CHECK_MS);
    },
    // The state goes out again whenever it changes while the bar shows.
    stateChanged(): void {
      const bar = deps.bar();
      if (!running || !visible || !bar) return;
      if (JSON.stringify(current()) === lastSent) return;
      void send(bar).catch((error) => warn('State update failed', error));
    },
    // Leaving the screen: the bar goes whatever its state.
    stop(): void {
      if (!running) return;
      running = false;
      visible = false;
      if (checkTimer !== null) deps.timers.clearTimeout(checkTimer);
      checkTimer = null;
      offs.splice(0).forEach((off) => off());
      void deps
        .bar()
        ?.forceHide()
        .catch((error) => warn('Force hide failed', error));
    },
    isShown: () => visible,
  };
}
