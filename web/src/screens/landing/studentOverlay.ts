// A participant's overlay while the class window is minimized: the small always-on-top window with back to class,
// hand raise and settings. The screen shows it when the main window is minimized and hides it when the window comes
// back, keeps it on the main window's monitor, feeds it the hand state, theme and captions, and acts on the hand
// toggles it sends (heard twice: directly and through the shell's relay into this page). Free of React; the main
// window, the shell's channel and the hand-raise service come in as small ports.
import type { Timers } from '../../services/http/timers';

type Unlisten = () => void;
type T = (key: string, ...args: unknown[]) => string;

/** A monitor as the shell describes it, in physical pixels. */
export interface OverlayMonitor {
  position: { x: number; y: number };
  size: { width: number; height: number };
  scaleFactor: number;
}

/** The main window: whether it is minimized, its monitor, and the changes that may mean either. */
export interface OverlayMainWindow {
  isMinimized(): Promise<boolean>;
  monitor(): Promise<OverlayMonitor | null>;
  onFocusChanged(fn: (focused: boolean) => void): Promise<Unlisten>;
  onResized(fn: () => void): Promise<Unlisten>;
  onMoved(fn: () => void): Promise<Unlisten>;
}

/** The shell as the screen reaches the overlay: commands, application-wide events and this page's DOM events. */
export interface OverlayChannel {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  emit(event: string, payload: unknown): Promise<void>;
  listen<P>(event: string, fn: (payload: P) => void): Promise<Unlisten>;
  onPageEvent(name: string, fn: (detail: unknown) => void): Unlisten;
}

export type HandRaiseError = 'server_unsupported' | 'rate_limited';

/** The own hand as the hand-raise service offers it. */
export interface OwnHand {
  isRaised(): boolean;
  subscribe(fn: (raised: boolean) => void): Unlisten;
  raise(): Promise<unknown> | unknown;
  lower(): Promise<unknown> | unknown;
  onError(fn: (error: HandRaiseError) => void): Unlisten;
  onLoweredByTeacher(fn: () => void): Unlisten;
}

export interface StudentInfo {
  name: string;
  studentId: string | null;
  avatarUrl: string | null;
}

export interface StudentOverlayDeps {
  main: OverlayMainWindow;
  channel: OverlayChannel;
  hand: OwnHand;
  timers: Timers;
  info(): StudentInfo;
  theme(): Record<string, string>;
  t: T;
  /** The settings over the class screen, as opened from the overlay. */
  openSettings(): void;
  toast(type: 'info' | 'error', message: string): void;
  log: Pick<Console, 'warn'>;
}

export const OVERLAY_LABEL_KEYS = {
  menu: 'common.menu',
  restoreApp: 'monitoring.restoreApp',
  raiseHand: 'handRaise.button.raise',
  lowerHand: 'handRaise.button.lower',
  settings: 'monitoring.settings',
} as const;

const HAND_ERROR_KEYS: Record<HandRaiseError, string> = {
  server_unsupported: 'handRaise.toast.serverUnsupported',
  rate_limited: 'handRaise.toast.rateLimited',
};

const FIRST_CHECK_MS = 300;
const FOCUS_DEBOUNCE_MS = 100;
// Nonces remembered against the second copy of a toggle; the two copies arrive close together.
const KEPT_NONCES = 64;

export function createStudentOverlay(deps: StudentOverlayDeps) {
  let running = false;
  let shown = false;
  let checkTimer: unknown = null;
  let checking: Promise<void> = Promise.resolve();
  const nonces: string[] = [];
  const offs: Unlisten[] = [];

  const warn = (what: string, error: unknown) => deps.log.warn(`[StudentOverlay] ${what}:`, error);
  const guard = (what: string, work: () => Promise<unknown> | unknown) =>
    Promise.resolve()
      .then(work)
      .catch((error) => warn(what, error));

  const labels = () =>
    Object.fromEntries(Object.entries(OVERLAY_LABEL_KEYS).map(([field, key]) => [field, deps.t(key)]));

  async function sendTargetMonitor(): Promise<void> {
    const monitor = await deps.main.monitor();
    if (!monitor || !running) return;
    await deps.channel.emit('student-overlay:target-monitor', {
      position: monitor.position,
      size: monitor.size,
      scaleFactor: monitor.scaleFactor,
    });
  }

  async function sendState(): Promise<void> {
    await deps.channel.emit('student-overlay:update-info', deps.info());
    await deps.channel.emit('student-overlay:update-theme', deps.theme());
    await deps.channel.emit('student-overlay:update-labels', labels());
    await deps.channel.invoke('update_hand_raise_state', { isRaised: deps.hand.isRaised() });
  }

  async function checkPendingSettings(): Promise<void> {
    if ((await deps.channel.invoke('check_pending_open_settings')) === true && running) deps.openSettings();
  }

  async function check(): Promise<void> {
    if (!running) return;
    try {
      const minimized = await deps.main.isMinimized();
      if (!running) return;
      if (minimized && !shown) {
        shown = true;
        await guard('Target monitor failed', sendTargetMonitor);
        await deps.channel.invoke('show_student_overlay', { info: deps.info() });
        await sendState();
      } else if (!minimized && shown) {
        shown = false;
        await deps.channel.invoke('hide_student_overlay');
        await checkPendingSettings();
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

  // One toggle reaches the page twice; its nonce lets it act once.
  function onToggle(payload: unknown): void {
    const record = typeof payload === 'object' && payload !== null ? (payload as Record<string, unknown>) : {};
    const nonce = typeof record.nonce === 'string' ? record.nonce : '';
    if (nonce !== '') {
      if (nonces.includes(nonce)) return;
      nonces.push(nonce);
      if (nonces.length > KEPT_NONCES) nonces.shift();
    }
    const raise = record.isRaised === true;
    void guard('Hand raise failed', () => (raise ? deps.hand.raise() : deps.hand.lower()));
  }

  const keep = (pending: Promise<Unlisten>, what: string) =>
    pending
      .then((off) => (running ? offs.push(off) : off()))
      .catch((error) => warn(`Listening to ${what} failed`, error));

  return {
    start(): void {
      if (running) return;
      running = true;
      offs.push(
        deps.hand.subscribe(
          (raised) =>
            void guard('Hand state update failed', () =>
              deps.channel.invoke('update_hand_raise_state', { isRaised: raised }),
            ),
        ),
        deps.hand.onError((error) => {
          const key = HAND_ERROR_KEYS[error];
          if (key) deps.toast('error', deps.t(key));
        }),
        deps.hand.onLoweredByTeacher(() => deps.toast('info', deps.t('handRaise.toast.loweredByTeacher'))),
        deps.channel.onPageEvent('halv-overlay-hand-raise', onToggle),
      );
      void keep(deps.channel.listen('studentOverlay:handRaiseToggled', onToggle), 'hand toggles');
      void keep(
        deps.channel.listen('studentOverlay:requestInfo', () => void guard('Sending the state failed', sendState)),
        'info requests',
      );
      void keep(
        deps.main.onFocusChanged((focused) => {
          scheduleCheck(FOCUS_DEBOUNCE_MS);
          if (focused) void guard('Pending settings check failed', checkPendingSettings);
        }),
        'the main window focus',
      );
      void keep(
        deps.main.onResized(() => void queueCheck()),
        'the main window size',
      );
      void keep(
        deps.main.onMoved(() => void guard('Target monitor failed', sendTargetMonitor)),
        'the main window moves',
      );
      scheduleCheck(FIRST_CHECK_MS);
    },
    // Leaving the screen: the overlay goes whatever its state.
    stop(): void {
      if (!running) return;
      running = false;
      shown = false;
      if (checkTimer !== null) deps.timers.clearTimeout(checkTimer);
      checkTimer = null;
      offs.splice(0).forEach((off) => off());
      void guard('Hide failed', () => deps.channel.invoke('hide_student_overlay'));
    },
    isShown: () => shown,
  };
}
