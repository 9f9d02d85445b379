// When the preference is on, the in-class screen's header and side bars hide after a quiet spell: a click, a mouse
// press or a key shows them and starts the spell again, leaving the window hides them a second later, and an open
// dialog or menu keeps them up.
import type { Timers } from '../../../services/http/timers';

export const AUTO_HIDE_DEFAULT_SECONDS = 10;
export const AUTO_HIDE_MIN_SECONDS = 5;
export const AUTO_HIDE_MAX_SECONDS = 60;
export const HIDE_AFTER_LEAVING_MS = 1_000;

export function autoHideSeconds(value: unknown): number {
  const seconds = typeof value === 'number' ? value : Number(value);
  if (!Number.isFinite(seconds)) return AUTO_HIDE_DEFAULT_SECONDS;
  return Math.min(AUTO_HIDE_MAX_SECONDS, Math.max(AUTO_HIDE_MIN_SECONDS, seconds));
}

export interface AutoHideBars {
  visible(): boolean;
  setEnabled(enabled: boolean): void;
  setTimeoutSeconds(seconds: unknown): void;
  /** A click, press or key: the bars show and the spell starts again. */
  activity(): void;
  /** The pointer left the window. */
  left(): void;
  stop(): void;
}

export function createAutoHideBars(deps: {
  timers: Pick<Timers, 'setTimeout' | 'clearTimeout'>;
  /** A dialog or menu is open: the bars stay. */
  held(): boolean;
  onChange(visible: boolean): void;
}): AutoHideBars {
  let enabled = false;
  let seconds = AUTO_HIDE_DEFAULT_SECONDS;
  let shown = true;
  let timer: unknown = null;

  const set = (next: boolean) => {
    if (shown === next) return;
    shown = next;
    deps.onChange(next);
  };
  const cancel = () => {
    if (timer !== null) deps.timers.clearTimeout(timer);
    timer = null;
  };
  const arm = (ms: number) => {
    cancel();
    if (!enabled) return;
    timer = deps.timers.setTimeout(() => {
      timer = null;
      // Paused while a dialog or menu is open: look again after another spell.
      if (deps.held()) return arm(seconds * 1000);
      set(false);
    }, ms);
  };
  const showAndArm = () => {
    set(true);
    arm(seconds * 1000);
  };

  return {
    visible: () => shown,
    setEnabled(next) {
      enabled = next;
      if (enabled) showAndArm();
      else {
        cancel();
        set(true);
      }
    },
    setTimeoutSeconds(value) {
      seconds = autoHideSeconds(value);
      if (enabled && shown) arm(seconds * 1000);
    },
    activity() {
      if (enabled) showAndArm();
    },
    left() {
      if (enabled && !deps.held()) arm(HIDE_AFTER_LEAVING_MS);
    },
    stop() {
      enabled = false;
      cancel();
    },
  };
}
