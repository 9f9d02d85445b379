// The in-class screen's bars follow the auto-hide preference and its change events, the user's clicks, presses and
// keys on the window, and the pointer leaving it. The desktop web view shows and hides them without animation.
import { useEffect, useRef, useState } from 'react';
import type { Timers } from '../../../services/http/timers';
import { createAutoHideBars } from './autoHideBars';

export const BAR_ANIMATION_MS = 280;

export interface AutoHidePrefs {
  read(): Promise<{ enabled: boolean; timeoutSeconds: unknown }>;
  onEnabled(listener: (enabled: boolean) => void): () => void;
  onTimeout(listener: (seconds: unknown) => void): () => void;
}

/** A dialog or menu open anywhere in the page holds the bars. */
export function pageHasOpenDialog(doc: Document = document): boolean {
  return doc.querySelector('[role="dialog"], [role="alertdialog"], [role="menu"], [aria-modal="true"]') !== null;
}

export function useAutoHideBars(opts: {
  prefs: AutoHidePrefs | undefined;
  timers: Pick<Timers, 'setTimeout' | 'clearTimeout'>;
  held(): boolean;
  inShell: boolean;
  target?: Pick<Window, 'addEventListener' | 'removeEventListener'> & { document: Document };
}): { hidden: boolean; animationMs: number } {
  const [visible, setVisible] = useState(true);
  const held = useRef(opts.held);
  held.current = opts.held;
  const { prefs, timers } = opts;
  const target = opts.target ?? (typeof window === 'undefined' ? undefined : window);

  useEffect(() => {
    if (!prefs || !target) return;
    const bars = createAutoHideBars({ timers, held: () => held.current(), onChange: setVisible });
    let live = true;
    void prefs
      .read()
      .then((saved) => {
        if (!live) return;
        bars.setTimeoutSeconds(saved.timeoutSeconds);
        bars.setEnabled(saved.enabled);
      })
      .catch(() => undefined);
    const offEnabled = prefs.onEnabled((enabled) => bars.setEnabled(enabled === true));
    const offTimeout = prefs.onTimeout((seconds) => bars.setTimeoutSeconds(seconds));
    const activity = () => bars.activity();
    // The pointer leaving the page: `relatedTarget` is null when it went out of the window.
    const out = (event: MouseEvent) => {
      if (event.relatedTarget === null) bars.left();
    };
    const events = ['click', 'mousedown', 'pointerdown', 'keydown'] as const;
    for (const name of events) target.addEventListener(name, activity, true);
    target.document.addEventListener('mouseout', out);
    return () => {
      live = false;
      bars.stop();
      offEnabled();
      offTimeout();
      for (const name of events) target.removeEventListener(name, activity, true);
      target.document.removeEventListener('mouseout', out);
      setVisible(true);
    };
  }, [prefs, timers, target]);

  return { hidden: !visible, animationMs: opts.inShell ? 0 : BAR_ANIMATION_MS };
}
