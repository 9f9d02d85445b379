// The browser core bound to a component: one core per mount, its options kept current, its state read through the
// store, keys and side buttons caught on the browser's own document while it is active, and the page area measured
// from the element handed to `webviewContainerRef`.
import { useCallback, useEffect, useState, useSyncExternalStore } from 'react';
import {
  BrowserCore,
  type BrowserCoreDeps,
  type BrowserCoreOptions,
  type BrowserCoreSnapshot,
} from '../browser/core/browserCore';
import { toWindowPixels } from '../services/shell/pageZoom';

export interface UseBrowserCoreInputs extends BrowserCoreOptions {
  deps: BrowserCoreDeps;
}

export interface UseBrowserCore extends BrowserCoreSnapshot {
  core: BrowserCore;
  webviewContainerRef: (element: HTMLElement | null) => void;
}

function measureElement(element: HTMLElement) {
  const rect = element.getBoundingClientRect();
  return toWindowPixels({ x: rect.left, y: rect.top, width: rect.width, height: rect.height });
}

export function useBrowserCore({ deps, ...options }: UseBrowserCoreInputs): UseBrowserCore {
  const [core] = useState(() => new BrowserCore(deps));
  const snapshot = useSyncExternalStore(core.subscribe, core.snapshot);

  useEffect(() => () => core.dispose(), [core]);

  const {
    isActive,
    isHidden,
    isMinimized,
    autoLoginDisabled,
    logoutBlockingEnabled,
    onAllTabsClosed,
    onCleanup,
    initialUrl,
    initialUrlName,
  } = options;
  useEffect(() => {
    core.setOptions({
      isActive,
      isHidden,
      isMinimized,
      autoLoginDisabled,
      logoutBlockingEnabled,
      onAllTabsClosed,
      onCleanup,
      initialUrl,
      initialUrlName,
    });
  }, [
    core,
    isActive,
    isHidden,
    isMinimized,
    autoLoginDisabled,
    logoutBlockingEnabled,
    onAllTabsClosed,
    onCleanup,
    initialUrl,
    initialUrlName,
  ]);

  useEffect(() => {
    if (!isActive) return;
    const onKey = (event: KeyboardEvent) => {
      if (core.handleKey(event)) {
        event.preventDefault();
        event.stopPropagation();
      }
    };
    const onMouse = (event: MouseEvent) => {
      if (core.handleMouseButton(event.button)) event.preventDefault();
    };
    const onResize = () => core.windowResized();
    document.addEventListener('keydown', onKey, true);
    document.addEventListener('mouseup', onMouse, true);
    window.addEventListener('resize', onResize);
    return () => {
      document.removeEventListener('keydown', onKey, true);
      document.removeEventListener('mouseup', onMouse, true);
      window.removeEventListener('resize', onResize);
    };
  }, [core, isActive]);

  const webviewContainerRef = useCallback(
    (element: HTMLElement | null) => core.setMeasure(() => (element ? measureElement(element) : null)),
    [core],
  );

  return { ...snapshot, core, webviewContainerRef };
}
