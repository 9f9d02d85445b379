// The web side of closing the main window. The shell holds every close back and asks through
// "orvel-quit-confirmation-requested"; this controller acknowledges, shows the dialog, and on confirm runs the
// bounded shutdown steps before `confirm_quit`. Every step's failure is swallowed so that `confirm_quit` is always
// reached; the shell's own shutdown watchdog is the last resort should the page hang anyway.
// Called on the page's script thread only.
import type { Timers } from '../../services/http/timers';
import { bounded } from '../../services/classroom/bounded';

export const QUIT_REQUEST_EVENT = 'orvel-quit-confirmation-requested';
export const PRESENCE_LIMIT_MS = 2_000;
export const RELEASE_LIMIT_MS = 2_000;
export const CLEANUP_LIMIT_MS = 3_000;
export const SHARE_STOP_SETTLE_MS = 300;

const TAG = '[GlobalQuitConfirmModal]';

export interface QuitWatchdog {
  acknowledgeQuitConfirmation(): Promise<unknown>;
  beginQuitShutdown(): Promise<unknown>;
  confirmQuit(): Promise<unknown>;
  cancelQuit(): Promise<unknown>;
}

export interface QuitDeps {
  watchdog: QuitWatchdog;
  listen(event: string, handler: () => void): Promise<() => void>;
  exitClassLeave: {
    hasClassLeaveAndExpel(): boolean;
    runClassLeaveBeforeExit(options: { expelStudents: boolean }): Promise<unknown>;
  };
  reportDeviceOffline(): Promise<unknown>;
  releaseActiveLogin(): Promise<unknown>;
  // Locks the credential vault, so that its session PIN leaves the secret store with the application.
  lockVault(): Promise<unknown>;
  screenShare: {
    isSharing(): boolean;
    activeStreams(): readonly unknown[];
    stopScreenShare(): Promise<unknown>;
    cleanupAll(): Promise<unknown>;
  };
  persistSignIn(): Promise<unknown>;
  overlayHides: readonly (() => Promise<unknown>)[];
  browserTabs: { hideAllTabs(): Promise<unknown> | void; showAllTabs(): Promise<unknown> | void };
  timers: Timers;
}

export interface QuitState {
  open: boolean;
  quitting: boolean;
  canExpel: boolean;
  expelStudents: boolean;
}

export interface QuitController {
  state(): QuitState;
  subscribe(listener: () => void): () => void;
  start(): () => void;
  requestQuit(): void;
  setExpelStudents(on: boolean): void;
  confirm(): Promise<void>;
  cancel(): void;
}

export function createQuitController(deps: QuitDeps): QuitController {
  let state: QuitState = { open: false, quitting: false, canExpel: false, expelStudents: true };
  const listeners = new Set<() => void>();
  const update = (next: Partial<QuitState>) => {
    state = { ...state, ...next };
    for (const listener of listeners) listener();
  };

  // Watchdog calls run one after another so that an acknowledgement never overtakes a shutdown call.
  let chain: Promise<void> = Promise.resolve();
  const watchdogCall = (name: string, call: () => Promise<unknown>): Promise<void> => {
    chain = chain.then(() =>
      call().then(
        () => undefined,
        (error: unknown) => console.warn(`${TAG} Quit watchdog ${name} failed:`, error),
      ),
    );
    return chain;
  };
  const sleep = (ms: number) => new Promise<void>((resolve) => deps.timers.setTimeout(resolve, ms));
  const attempt = async (work: () => Promise<unknown> | unknown) => {
    try {
      await work();
    } catch {
      // Each shutdown step is best effort.
    }
  };

  const requestQuit = () => {
    if (state.quitting) {
      void watchdogCall('beginQuitShutdown', () => deps.watchdog.beginQuitShutdown());
      return;
    }
    void watchdogCall('acknowledgeQuitConfirmation', () => deps.watchdog.acknowledgeQuitConfirmation());
    if (!state.open) update({ open: true, canExpel: deps.exitClassLeave.hasClassLeaveAndExpel(), expelStudents: true });
  };

  const confirm = async () => {
    if (state.quitting) return;
    update({ quitting: true });
    await watchdogCall('beginQuitShutdown', () => deps.watchdog.beginQuitShutdown());

    const expelStudents = state.canExpel && state.expelStudents;
    await Promise.all([
      attempt(() => deps.exitClassLeave.runClassLeaveBeforeExit({ expelStudents })),
      bounded(() => deps.reportDeviceOffline(), PRESENCE_LIMIT_MS, deps.timers),
      bounded(() => deps.lockVault(), PRESENCE_LIMIT_MS, deps.timers),
      bounded(() => deps.releaseActiveLogin(), RELEASE_LIMIT_MS, deps.timers).then((outcome) => {
        if (outcome.result !== 'done') console.warn(`${TAG} Active-login release skipped:`, outcome.error ?? 'timeout');
      }),
    ]);

    await attempt(async () => {
      if (deps.screenShare.isSharing() || deps.screenShare.activeStreams().length > 0) {
        await attempt(() => deps.screenShare.stopScreenShare());
        await sleep(SHARE_STOP_SETTLE_MS);
      }
    });

    try {
      await deps.persistSignIn();
    } catch (error) {
      console.warn(`${TAG} Auto-login sidecar persist skipped:`, error);
    }

    update({ open: false });

    await Promise.all(deps.overlayHides.map((hide) => attempt(hide)));
    const cleanup = await bounded(() => deps.screenShare.cleanupAll(), CLEANUP_LIMIT_MS, deps.timers);
    if (cleanup.result === 'timeout')
      console.warn(`${TAG} ScreenShare cleanup skipped:`, 'ScreenShare cleanup timeout');
    else if (cleanup.result === 'failed') console.warn(`${TAG} Failed to cleanup Orvel modules:`, cleanup.error);

    try {
      await deps.watchdog.confirmQuit();
    } catch (error) {
      console.error(`${TAG} Failed to confirm quit in Orvel:`, error);
    }
  };

  const cancel = () => {
    if (state.quitting || !state.open) return;
    update({ open: false });
    deps.watchdog
      .cancelQuit()
      .catch((error: unknown) => console.error(`${TAG} Failed to cancel quit in Orvel:`, error));
  };

  return {
    state: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    start() {
      let unlisten: (() => void) | null = null;
      let stopped = false;
      deps.listen(QUIT_REQUEST_EVENT, requestQuit).then(
        (off) => {
          if (stopped) off();
          else unlisten = off;
        },
        (error: unknown) => console.error(`${TAG} Failed to setup Orvel listener:`, error),
      );
      return () => {
        stopped = true;
        unlisten?.();
      };
    },
    requestQuit,
    setExpelStudents: (on) => update({ expelStudents: on }),
    confirm,
    cancel,
  };
}
