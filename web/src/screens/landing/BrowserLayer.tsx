// The class screen's browser layer: hidden, visible or minimized to a chip. Everything that opens it asks the
// document hub: other screens, the header's button and the teacher's floating bar's "browser" action.
import { useCallback, useEffect, useState, type ReactNode } from 'react';
import type { Timers } from '../../services/http/timers';
import { OrvelBrowserView, type BrowserViewDeps } from '../../ui/browser/OrvelBrowserView';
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
}

export function BrowserLayer({ deps, isHost, blocker, timers, quickBarProps, defaultContent }: BrowserLayerInputs) {
  const [state, setState] = useState<LayerState>('hidden');
  const open = useCallback(() => setState('visible'), []);

  useEffect(() => deps.hub.onRequestBrowserOpen(open), [deps, open]);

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
      deps={deps}
    />
  );
}
