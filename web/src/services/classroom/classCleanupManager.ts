// `ClassCleanupManager`: the named clean-up tasks that run when the user leaves a room, a class ends, the
// application restarts or a screen share is reset, in a fixed order and within a time limit, one run at a time.
// Single page thread.
import { orvelGlobal } from '../../orvel/shell';
import { classroomServices, type ClassroomServices } from '../contracts/classroomServices';
import { cleanupRegistry, type CleanupResult } from '../contracts/cleanupOrchestrator';
import { realTimers, type Timers } from '../http/timers';
import { StorageHelper } from '../storage/storageHelper';
import { TouchControlService, type TouchControl } from './touchControlService';

const CLEANUP_TIMEOUT_MS = 10_000;
const PRE_LEAVE_STOP_TIMEOUT_MS = 2_500;
const RECENT_FULL_CLEANUP_MS = 5_000;

const FULL_SEQUENCE = [
  'webrtc-p2p',
  'touch-control',
  'screen-share',
  'monitoring',
  'socket-services',
  'desktop-resources',
  'cache',
  'orvel-browser',
];
const QUICK_SEQUENCE = ['webrtc-p2p-screen-share-reset', 'touch-control', 'screen-share-quick', 'monitoring'];
const CLASS_END_SEQUENCE = [
  'webrtc-p2p-class-end',
  'touch-control',
  'screen-share-class-end',
  'monitoring',
  'cache',
  'orvel-browser',
];
const APP_RESTART_SEQUENCE = [
  'webrtc-p2p-app-restart',
  'touch-control',
  'screen-share-app-restart',
  'monitoring',
  'socket-services',
  'desktop-resources',
  'cache',
  'orvel-browser',
];

export interface RunResult {
  success: boolean;
  cleaned: string[];
  failed: string[];
  duration: number;
}

export interface RunOptions {
  label?: string;
  timeoutMs?: number;
  parallel?: boolean;
}

export interface PreLeaveStop {
  ack: boolean;
  timedOut: boolean;
}

export type CleanupTask = () => unknown;

export interface CleanupDeps {
  timers: Timers;
  services(): ClassroomServices;
  touchControl: Pick<TouchControl, 'disableBlock'>;
  clearKickedFlag(): Promise<unknown>;
  emitShellEvent(name: string): Promise<unknown>;
  log(...args: unknown[]): void;
  warn(...args: unknown[]): void;
  error(...args: unknown[]): void;
}

const ALREADY_CLEANING: RunResult = { success: false, cleaned: [], failed: ['Already cleaning up'], duration: 0 };

const asOrchestratorResult = (result: RunResult): CleanupResult => ({
  success: result.success,
  cleanedItems: result.cleaned,
  failedItems: result.failed,
  duration: result.duration,
});

export function createClassCleanupManager(deps: CleanupDeps) {
  const { timers } = deps;
  const tasks = new Map<string, CleanupTask>();
  let inProgress = false;
  let lastFullCleanupAt: number | null = null;
  let preLeaveStop: Promise<PreLeaveStop> | null = null;

  const realtime = (scope: string, reason: string) => async () => {
    try {
      await deps.services().realtimeMedia.lifecycleCleanup({ scope, reason });
    } catch (error) {
      deps.error('[ClassCleanupManager]  Authority-aware realtime cleanup failed:', error);
      throw error;
    }
  };

  const screenShare = async () => {
    const share = deps.services().screenShare;
    if (share.isSharing()) await share.stopSharing();
    share.clearActiveStreams();
    share.resetState();
    await share.cleanup();
  };

  const onlyLogged = (what: string, work: () => Promise<void>) => async () => {
    try {
      await work();
    } catch (error) {
      deps.warn(`[ClassCleanupManager] ${what} failed:`, error);
    }
  };

  const drawing = onlyLogged('Drawing clean-up', async () => {
    const overlay = deps.services().drawingOverlay;
    if (overlay.isOpen()) await overlay.destroy();
    await overlay.clearSavedData();
  });

  const builtIn: Record<string, CleanupTask> = {
    'webrtc-p2p': realtime('room-exit', 'room_exit'),
    'webrtc-p2p-class-end': realtime('class-end', 'class_end'),
    'webrtc-p2p-app-restart': realtime('app-restart', 'app_restart'),
    'webrtc-p2p-screen-share-reset': realtime('screen-share-reset', 'screen_share_reset'),
    'touch-control': onlyLogged('Touch control release', () => deps.touchControl.disableBlock()),
    'screen-share': screenShare,
    'screen-share-class-end': screenShare,
    'screen-share-app-restart': screenShare,
    'screen-share-quick': screenShare,
    monitoring: async () => {
      const monitoring = deps.services().monitoring;
      if (monitoring.isMonitoring()) await monitoring.stopMonitoring();
      await monitoring.cleanup();
    },
    'socket-services': () => deps.services().serviceSockets.cleanupForRoomExit('room_exit'),
    'desktop-resources': drawing,
    cache: () => deps.clearKickedFlag(),
    'orvel-browser': onlyLogged('In-app browser clean-up', async () => {
      const browser = deps.services().inAppBrowser;
      browser.stopUrlChangeListener();
      if (browser.isSeparateWindowOpen()) await deps.emitShellEvent('browser-window:close-all-tabs');
      await browser.closeAllTabs();
    }),
  };
  for (const [name, task] of Object.entries(builtIn)) tasks.set(name, task);

  // Runs the named tasks within the limit. When the limit passes, the run answers with "timeout" and gives up its
  // in-progress mark, so that one task that never settles cannot refuse every later clean-up; a task still running
  // then only has its outcome logged, and no further task of that run starts.
  function executeOrderedCleanup(names: readonly string[], options: RunOptions = {}): Promise<RunResult> {
    if (inProgress) {
      deps.warn('[ClassCleanupManager] Cleanup already in progress');
      return Promise.resolve({ ...ALREADY_CLEANING, failed: [...ALREADY_CLEANING.failed] });
    }
    inProgress = true;
    const label = options.label ?? 'cleanup';
    const timeoutMs = options.timeoutMs ?? CLEANUP_TIMEOUT_MS;
    const started = timers.now();
    const cleaned: string[] = [];
    const failed: string[] = [];
    let settled = false;

    const runOne = async (name: string) => {
      const task = tasks.get(name);
      if (!task) return;
      if (settled) {
        deps.warn(`[ClassCleanupManager] ${label}: ${name} not started after the time limit`);
        return;
      }
      try {
        await task();
        if (settled) deps.log(`[ClassCleanupManager] ${label}: ${name} finished after the time limit`);
        else cleaned.push(name);
      } catch (error) {
        deps.error(`[ClassCleanupManager]  Failed: ${name}`, error);
        if (!settled) failed.push(name);
      }
    };

    return new Promise<RunResult>((resolve) => {
      const finish = (timedOut: boolean) => {
        if (settled) return;
        settled = true;
        timers.clearTimeout(timer);
        inProgress = false;
        if (timedOut) failed.push('timeout');
        resolve({
          success: failed.length === 0,
          cleaned: [...cleaned],
          failed: [...failed],
          duration: timers.now() - started,
        });
      };
      const timer = timers.setTimeout(() => {
        deps.warn(`[ClassCleanupManager] ${label} timed out after ${timeoutMs}ms`);
        finish(true);
      }, timeoutMs);
      const run = async () => {
        if (options.parallel) await Promise.all(names.map(runOne));
        else for (const name of names) await runOne(name);
      };
      run().then(
        () => finish(false),
        () => finish(false),
      );
    });
  }

  function preLeaveStopAck(options: { serverOwnsStop?: boolean } = {}): Promise<PreLeaveStop> {
    if (preLeaveStop) return preLeaveStop;
    const share = deps.services().screenShare;
    const run = (async (): Promise<PreLeaveStop> => {
      if (!share.isSharing()) return { ack: true, timedOut: false };
      return new Promise<PreLeaveStop>((resolve) => {
        const timer = timers.setTimeout(() => {
          deps.warn('[ClassCleanupManager] preLeaveStopAck timed out, continuing with bounded fallback');
          resolve({ ack: false, timedOut: true });
        }, PRE_LEAVE_STOP_TIMEOUT_MS);
        share.stopForLeave({ serverOwnsStop: options.serverOwnsStop === true }).then(
          (answer) => {
            timers.clearTimeout(timer);
            resolve({ ack: !!answer, timedOut: false });
          },
          () => {
            timers.clearTimeout(timer);
            resolve({ ack: false, timedOut: false });
          },
        );
      });
    })();
    preLeaveStop = run.finally(() => {
      preLeaveStop = null;
    });
    return preLeaveStop;
  }

  async function performFullCleanup(): Promise<RunResult> {
    try {
      const stop = await preLeaveStopAck();
      const result = await executeOrderedCleanup(FULL_SEQUENCE, { label: 'full cleanup' });
      if (stop.ack) result.cleaned.unshift('pre-leave-stop');
      else result.failed.unshift(stop.timedOut ? 'pre-leave-stop-timeout' : 'pre-leave-stop');
      result.success = result.failed.length === 0;
      lastFullCleanupAt = timers.now();
      return result;
    } catch {
      return { success: false, cleaned: [], failed: ['cleanup-execution-error'], duration: 0 };
    }
  }

  const performQuickCleanup = () => executeOrderedCleanup(QUICK_SEQUENCE, { label: 'quick cleanup' });
  const performAppRestartCleanup = () => executeOrderedCleanup(APP_RESTART_SEQUENCE, { label: 'app restart cleanup' });

  const wasRecentFullCleanup = (withinMs = RECENT_FULL_CLEANUP_MS): boolean =>
    lastFullCleanupAt !== null && timers.now() - lastFullCleanupAt < withinMs;

  return {
    performFullCleanup,
    performQuickCleanup,
    performClassEndCleanup: () =>
      executeOrderedCleanup(CLASS_END_SEQUENCE, { label: 'class end cleanup (listeners preserved)', parallel: false }),
    performAppRestartCleanup,
    async cleanupForRoomExit(): Promise<CleanupResult> {
      if (wasRecentFullCleanup()) {
        return { success: true, cleanedItems: ['recent-full-cleanup'], failedItems: [], duration: 0 };
      }
      return asOrchestratorResult(await performFullCleanup());
    },
    async cleanupForAppInit(): Promise<CleanupResult> {
      return asOrchestratorResult(await performQuickCleanup());
    },
    async cleanupAll(options: { reason?: string } = {}): Promise<CleanupResult> {
      const run = options.reason === 'app_init' ? performQuickCleanup : performAppRestartCleanup;
      return asOrchestratorResult(await run());
    },
    preLeaveStopAck,
    clearDrawingForRoomExit: (): Promise<void> => drawing(),
    executeRegisteredTasks: (names: readonly string[], options?: RunOptions) => executeOrderedCleanup(names, options),
    registerTask(name: string, action: CleanupTask): void {
      tasks.set(name, action);
    },
    unregisterTask(name: string): void {
      tasks.delete(name);
    },
    isCleaningUp: (): boolean => inProgress,
    wasRecentFullCleanup,
  };
}

export type ClassCleanup = ReturnType<typeof createClassCleanupManager>;

export const ClassCleanupManager: ClassCleanup = createClassCleanupManager({
  timers: realTimers,
  services: classroomServices,
  touchControl: TouchControlService,
  clearKickedFlag: () => StorageHelper.clearKickedFlag(),
  emitShellEvent: async (name) => orvelGlobal()?.event.emit(name),
  log: (...args) => console.log(...args),
  warn: (...args) => console.warn(...args),
  error: (...args) => console.error(...args),
});

cleanupRegistry.register('ClassCleanupManager', ClassCleanupManager, [
  'GlobalScreenShareManager',
  'MonitoringService',
  'ServiceManager',
]);
