// The page's overlay windows: one manager of each kind, their `window.*` globals and the registry's view of the
// floating tool windows. register() runs once per page load; the drawing global stays inert until drawing exists.
import { registerRegistryNeighbour } from '../contracts/registryNeighbours';
import { registerE2EHooks } from '../e2e/e2eHooks';
import { confirmFullscreenExit } from './fullscreenExit';
import { playCompletionBeep } from './beep';
import { CircleMenuManager } from './circleMenu';
import { FloatingBarManager } from './floatingBar';
import { systemClock, type OverlayClock, type OverlayHost } from './host';
import { orvelOverlayHost, shellHasWindows } from './orvelHost';
import { StopwatchManager } from './stopwatch';
import { TimerManager, type CompletionNotification, type TimerScreen } from './timer';
import { TrashManager } from './trash';

export interface OverlaySet {
  timer: TimerManager;
  stopwatch: StopwatchManager;
  trash: TrashManager;
  circleMenu: CircleMenuManager;
  floatingBar: FloatingBarManager;
}

export function createOverlaySet(host: OverlayHost, clock: OverlayClock, beep: () => void): OverlaySet {
  const trash = new TrashManager(host, clock);
  const timer = new TimerManager({ host, clock, beep });
  const stopwatch = new StopwatchManager({ host, clock });
  const circleMenu = new CircleMenuManager({
    host,
    clock,
    trash,
    toggleTimer: () => timer.toggle(),
    toggleStopwatch: () => stopwatch.toggle(),
  });
  const floatingBar = new FloatingBarManager({ host, clock, trash });
  return { timer, stopwatch, trash, circleMenu, floatingBar };
}

// The globals' shapes, as the main page and the quit controller call them.
export function overlayGlobals(set: OverlaySet): Record<string, unknown> {
  const { timer, stopwatch, circleMenu, floatingBar } = set;
  const timerApi = {
    show: () => timer.show(),
    hide: () => timer.hide(),
    toggle: () => timer.toggle(),
    isOpen: () => timer.isOpen(),
    addVisibilityListener: (fn: (visible: boolean) => void) => timer.addVisibilityListener(fn),
    getCurrentState: () => timer.getCurrentState(),
    setScreen: (screen: TimerScreen) => timer.setScreen(screen),
    startTimer: (duration?: number) => timer.start(duration ?? 0),
    pauseTimer: () => timer.pause(),
    resumeTimer: () => timer.resume(),
    stopTimer: () => timer.stop(),
    resetTimer: () => timer.reset(),
    setTime: (time: number) => timer.setTime(time),
    updatePosition: (x: number, y: number) => timer.rememberPosition({ x, y }),
    onStateUpdate: (fn: Parameters<TimerManager['onStateUpdate']>[0]) => timer.onStateUpdate(fn),
    onInit: (fn: Parameters<TimerManager['onStateUpdate']>[0]) => {
      fn(timer.getCurrentState());
      return () => undefined;
    },
    onCompleted: (fn: () => void) => timer.onCompleted(fn),
    sendAction: (action: string, data?: Record<string, unknown>) => timer.handleAction(action, data ?? {}),
    dragStart: () => undefined,
    dragEnd: (x: number, y: number) => timer.rememberPosition({ x, y }),
    moveByDelta: (deltaX: number, deltaY: number) => timer.moveByDelta(deltaX, deltaY),
    onCompletionNotification: (fn: (n: CompletionNotification) => void) => timer.onCompletionNotification(fn),
  };
  const stopwatchApi = {
    show: () => stopwatch.show(),
    hide: () => stopwatch.hide(),
    toggle: () => stopwatch.toggle(),
    isOpen: () => stopwatch.isOpen(),
    addVisibilityListener: (fn: (visible: boolean) => void) => stopwatch.addVisibilityListener(fn),
    getCurrentState: () => stopwatch.getCurrentState(),
    start: () => stopwatch.start(),
    pause: () => stopwatch.pause(),
    resume: () => stopwatch.resume(),
    stop: () => stopwatch.stop(),
    reset: () => stopwatch.reset(),
    addLap: () => stopwatch.addLap(),
    clearLaps: () => stopwatch.clearLaps(),
    updatePosition: (x: number, y: number) => stopwatch.rememberPosition({ x, y }),
    syncState: () => stopwatch.handleAction('sync'),
    onStateUpdate: (fn: Parameters<StopwatchManager['onStateUpdate']>[0]) => stopwatch.onStateUpdate(fn),
    onInit: (fn: Parameters<StopwatchManager['onStateUpdate']>[0]) => {
      fn(stopwatch.getCurrentState());
      return () => undefined;
    },
    sendAction: (action: string) => stopwatch.handleAction(action),
    dragStart: () => undefined,
    dragEnd: (x: number, y: number) => stopwatch.rememberPosition({ x, y }),
    moveByDelta: (deltaX: number, deltaY: number) => stopwatch.moveByDelta(deltaX, deltaY),
  };
  return {
    timer: timerApi,
    timerAPI: timerApi,
    stopwatch: stopwatchApi,
    stopwatchAPI: stopwatchApi,
    circleMenu: {
      show: () => circleMenu.show(),
      hide: () => circleMenu.hide(),
      toggle: () => circleMenu.toggle(),
      getState: () => circleMenu.getState(),
      onStateChange: circleMenu.onStateChange,
      onClicked: circleMenu.onClicked,
      checkOverlayPermission: async () => true,
      requestOverlayPermission: async () => 'NOT_REQUIRED',
      onOpenRemoteModal: circleMenu.onOpenRemoteModal,
      onOpenFileModal: circleMenu.onOpenFileModal,
    },
    floatingBar: {
      show: () => floatingBar.show(),
      hide: () => floatingBar.hide(),
      forceHide: () => floatingBar.forceHide(),
      updateState: (state: unknown) => floatingBar.updateState(state),
      onAction: (fn: (action: unknown) => void) => floatingBar.onAction(fn),
      triggerActionForAutomation: () => floatingBar.triggerActionForAutomation(),
      getState: () => floatingBar.getState(),
      allowShow: () => floatingBar.allowShow(),
    },
  };
}

// The drawing tools are not built yet: their global answers, but does nothing.
const inertDrawingControl = {
  toggle: async () => 'SUCCESS',
  show: async () => 'SUCCESS',
  hide: async () => undefined,
  isOpen: async () => false,
  isOpenSync: () => false,
  setSyncCallbacks: () => undefined,
  clearSyncCallbacks: () => undefined,
  setBidirectionalMode: () => undefined,
  receiveRemoteStroke: () => undefined,
  receiveRemoteImageAdd: () => undefined,
  receiveRemoteImageUpdate: () => undefined,
  receiveRemoteImageDelete: () => undefined,
  receiveRemoteClear: () => undefined,
  receiveRemoteUndo: () => undefined,
  addVisibilityListener: () => () => undefined,
};

let pageSet: OverlaySet | null = null;

export const overlayWindows = {
  register(): void {
    if (pageSet) return;
    const set = createOverlaySet(orvelOverlayHost, systemClock, playCompletionBeep);
    pageSet = set;
    const page = window as unknown as Record<string, unknown>;
    const globals = { ...overlayGlobals(set), drawingControl: inertDrawingControl };
    for (const [name, value] of Object.entries(globals)) page[name] = value;
    registerRegistryNeighbour('toolWindows', () => [set.circleMenu, set.timer, set.stopwatch]);
    // Nothing on the screens asks the full-screen exit question yet (the drawing tools will); whole-application
    // tests reach it here.
    registerE2EHooks({ confirmFullscreenExit });
    if (shellHasWindows()) void set.trash.preCreate().catch(() => undefined);
  },
  onTimerCompletion(callback: (notification: { title?: string; message: string }) => void): boolean {
    if (!pageSet) return false;
    pageSet.timer.onCompletionNotification(callback);
    return true;
  },
};
