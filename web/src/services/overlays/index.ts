// The page's overlay windows: one manager of each kind, their `window.*` globals and the registry's view of the
// floating tool windows. register() runs once per page load.
import { registerRegistryNeighbour } from '../contracts/registryNeighbours';
import { registerE2EHooks } from '../e2e/e2eHooks';
import { localeState } from '../../i18n/localeState';
import { registerClassroomService } from '../contracts/classroomServices';
import { DrawingManager } from './drawing';
import { pageCanvasCodec, readShellClipboardImage, shellDrawingFiles } from './drawingShell';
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
  drawing: DrawingManager;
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
  const drawing = new DrawingManager({
    host,
    clock,
    files: shellDrawingFiles,
    readClipboardImage: readShellClipboardImage,
    codec: pageCanvasCodec,
    currentRoomId: () => drawingRoom(),
    text: async (key) => localeState.t(key),
    toggleCircleMenu: () => circleMenu.toggle(),
  });
  return { timer, stopwatch, trash, circleMenu, floatingBar, drawing };
}

// The globals' shapes, as the main page and the quit controller call them.
export function overlayGlobals(set: OverlaySet): Record<string, unknown> {
  const { timer, stopwatch, circleMenu, floatingBar, drawing } = set;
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
    drawingControl: {
      toggle: () => drawing.toggle(),
      show: () => drawing.show(),
      hide: () => drawing.hide(),
      isOpen: async () => drawing.isOpen(),
      isOpenSync: () => drawing.isOpen(),
      setSyncCallbacks: (callbacks: Parameters<DrawingManager['setSyncCallbacks']>[0]) =>
        drawing.setSyncCallbacks(callbacks),
      clearSyncCallbacks: () => drawing.clearSyncCallbacks(),
      setBidirectionalMode: (enabled: boolean, partnerId?: string) => drawing.setBidirectionalMode(enabled, partnerId),
      receiveRemoteStroke: (stroke: unknown) => drawing.receiveRemoteStroke(stroke),
      receiveRemoteImageAdd: (data: Record<string, unknown>) => drawing.receiveRemoteImageAdd(data),
      receiveRemoteImageUpdate: (data: Record<string, unknown>) => drawing.receiveRemoteImageUpdate(data),
      receiveRemoteImageDelete: (imageId: string) => drawing.receiveRemoteImageDelete(imageId),
      receiveRemoteClear: () => drawing.receiveRemoteClear(),
      receiveRemoteUndo: (strokeId: unknown) => drawing.receiveRemoteUndo(strokeId),
      addVisibilityListener: (fn: (open: boolean) => void) => drawing.addVisibilityListener(fn),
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

// The room the drawing belongs to: the room service hands in its reader once it exists.
let drawingRoom: () => string | null = () => null;

let pageSet: OverlaySet | null = null;

export const overlayWindows = {
  register(): void {
    if (pageSet) return;
    const set = createOverlaySet(orvelOverlayHost, systemClock, playCompletionBeep);
    pageSet = set;
    const page = window as unknown as Record<string, unknown>;
    for (const [name, value] of Object.entries(overlayGlobals(set))) page[name] = value;
    registerClassroomService('drawingOverlay', {
      isOpen: () => set.drawing.isOpen(),
      destroy: () => set.drawing.destroy(),
      clearSavedData: () => set.drawing.clearSavedData(),
    });
    registerRegistryNeighbour('toolWindows', () => [set.circleMenu, set.timer, set.stopwatch]);
    // Whole-application tests reach the full-screen exit question here as well.
    registerE2EHooks({ confirmFullscreenExit });
    if (shellHasWindows()) void set.trash.preCreate().catch(() => undefined);
  },
  // The current room's id, as the drawing keeps one drawing per room.
  followRoom(reader: () => string | number | null): void {
    drawingRoom = () => {
      const id = reader();
      return id === null || id === undefined ? null : String(id);
    };
  },
  onTimerCompletion(callback: (notification: { title?: string; message: string }) => void): boolean {
    if (!pageSet) return false;
    pageSet.timer.onCompletionNotification(callback);
    return true;
  },
};
