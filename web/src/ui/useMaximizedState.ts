// Follows the page's own window's maximized state. The window manager may change it without telling the page
// directly (a double click on the drag area, a keyboard shortcut, a snap), so it is read again after every resize,
// every move and every gain of focus.
import { useCallback, useEffect, useRef, useState } from 'react';
import { orvelGlobal, type OrvelWindow, type UnlistenFn } from '../orvel/shell';

const WINDOW_EVENTS = ['orvel://resized', 'orvel://moved', 'orvel://focus'] as const;

function currentWindow(): OrvelWindow | null {
  try {
    return orvelGlobal()?.window.getCurrent() ?? null;
  } catch {
    return null;
  }
}

export function useMaximizedState(tag = '[OrvelWindow]') {
  const [isMaximized, setIsMaximized] = useState(false);
  const mounted = useRef(true);
  const tagRef = useRef(tag);
  tagRef.current = tag;

  const read = useCallback(async (failure: string) => {
    const target = currentWindow();
    if (!target) return;
    try {
      const value = await target.isMaximized();
      if (mounted.current) setIsMaximized(value === true);
    } catch (error) {
      console.warn(`${tagRef.current} ${failure}`, error);
    }
  }, []);

  const refreshMaximizedState = useCallback(() => read('Failed to check maximized state:'), [read]);

  useEffect(() => {
    mounted.current = true;
    const target = currentWindow();
    if (!target) return;
    void refreshMaximizedState();
    const stops: UnlistenFn[] = [];
    const sync = () => void read('Failed to sync maximized state:');
    for (const name of WINDOW_EVENTS) {
      target.listen(name, sync).then(
        (stop) => (mounted.current ? stops.push(stop) : stop()),
        (error: unknown) => console.warn(`${tagRef.current} Failed to listen window state:`, error),
      );
    }
    return () => {
      mounted.current = false;
      for (const stop of stops.splice(0)) stop();
    };
  }, [read, refreshMaximizedState]);

  return { isMaximized, setIsMaximized, refreshMaximizedState };
}
