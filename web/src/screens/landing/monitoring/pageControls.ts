// The stream view's page controls hide themselves a while after the last mouse movement, unless the pointer rests
// on them or the view is compact. Free of React; timers injected.
import type { Timers } from '../../../services/http/timers';

export const PAGE_CONTROLS_HIDE_MS = 2_000;

export function createPageControlsVisibility(timers: Timers, onChange: (visible: boolean) => void) {
  let visible = true;
  let hovered = false;
  let compact = false;
  let timer: unknown = null;
  const show = (next: boolean) => {
    if (next === visible) return;
    visible = next;
    onChange(next);
  };
  const arm = () => {
    if (timer !== null) timers.clearTimeout(timer);
    timer = timers.setTimeout(() => {
      timer = null;
      if (!hovered && !compact) show(false);
    }, PAGE_CONTROLS_HIDE_MS);
  };
  return {
    mouseMoved() {
      show(true);
      arm();
    },
    setHovered(next: boolean) {
      hovered = next;
      if (next) show(true);
      else arm();
    },
    setCompact(next: boolean) {
      compact = next;
      if (next) show(true);
      else arm();
    },
    dispose() {
      if (timer !== null) timers.clearTimeout(timer);
      timer = null;
    },
  };
}
