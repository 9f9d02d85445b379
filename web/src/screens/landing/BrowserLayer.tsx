// The class screen's browser layer: hidden, visible or minimized to a chip. Everything that opens it asks the
// document hub: other screens, the header's button and the teacher's floating bar's "browser" action.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import type { Timers } from '../../services/http/timers';
import type { BrowserViewDeps } from '../../ui/browser/browserViewDeps';
import { OrvelBrowserView } from '../../ui/browser/OrvelBrowserView';
import type { QuickBarProps } from '../../ui/QuickBar';
import type { LocalBlocker } from './landingSeams';

type LayerState = 'hidden' | 'visible' | 'minimized';

const FOCUS_CHECK_MS = 1000;

export interface BrowserLayerInputs {
  deps: BrowserViewDeps;
  isHost: boolean;
  /** A participant's input blocker: focus mode there blocks sign-outs in the pages. */
  blocker: LocalBlocker;
  timers: Timers;
  quickBarProps?: QuickBarProps;
  defaultContent?: ReactNode;
  /** Where the minimized chip's top edge goes: below the class header, never over the room code. */
  chipTop?: number;
}

export function BrowserLayer(inputs: BrowserLayerInputs) {
  const { deps, isHost, blocker, timers, quickBarProps, defaultContent } = inputs;
  const [state, setState] = useState<LayerState>('hidden');
  const open = useCallback(() => setState('visible'), []);

  useEffect(() => deps.hub.onRequestBrowserOpen(open), [deps, open]);
  // Its page views are drawn above the whole class screen: a window asking for something goes nowhere else.
  useEffect(
    () => deps.hub.onRequestBrowserAside(() => setState((now) => (now === 'visible' ? 'minimized' : now))),
    [deps],
  );

  const [focusMode, setFocusMode] = useState(false);
  useEffect(() => {
    if (isHost || state === 'hidden') return;
    let handle: unknown = null;
    const check = () => {
      setFocusMode(blocker.getCurrentOptions()?.focusMode === true);
      handle = timers.setTimeout(check, FOCUS_CHECK_MS);
    };
    check();
    return () => timers.clearTimeout(handle);
  }, [isHost, state, blocker, timers]);

  return (
    <OrvelBrowserView
      visible={state !== 'hidden'}
      minimized={state === 'minimized'}
      onClose={() => setState('hidden')}
      onReattachReceived={open}
      onMinimize={() => setState((current) => (current === 'minimized' ? 'visible' : 'minimized'))}
      userRole={isHost ? 'teacher' : 'student'}
      isHost={isHost}
      focusModeActive={!isHost && focusMode}
      quickBarProps={quickBarProps}
      defaultContent={defaultContent}
      chipTop={inputs.chipTop}
      deps={deps}
    />
  );
}

/** A callback ref and the bottom edge, in window pixels, of the element it is given, kept as its size changes. */
export function useBottomEdge(): [(element: HTMLElement | null) => void, number | undefined] {
  const [bottom, setBottom] = useState<number>();
  const observer = useRef<ResizeObserver | null>(null);
  const ref = useCallback((element: HTMLElement | null) => {
    observer.current?.disconnect();
    observer.current = null;
    if (!element) return;
    const measure = () => setBottom(element.getBoundingClientRect().bottom);
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    observer.current = new ResizeObserver(measure);
    observer.current.observe(element);
  }, []);
  return [ref, bottom];
}

/** Puts the browser aside when `asking` turns on: a window asking the student for something is in front of it. */
export function useAboveBrowser(hub: { requestBrowserAside(): void } | undefined, asking: boolean): void {
  useEffect(() => {
    if (asking) hub?.requestBrowserAside();
  }, [hub, asking]);
}
