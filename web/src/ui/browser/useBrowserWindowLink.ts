// The live-tab link between the main window and the browser window, as the browser layer listens to it: tabs
// handed over from the other window, and (in the browser window) the main window's hide, show, close and navigate.
import { useEffect, useRef } from 'react';
import type { BrowserMode, BrowserCore } from '../../browser/core/browserCore';
import type { ReparentPayload } from '../../browser/tabs/tabHandover';
import { BrowserWindowEvents } from '../../browser/window/browserWindowService';
import type { BrowserWindowLink } from './browserViewDeps';

const TAG = '[OrvelBrowserView]';

// Where an adopted tab is laid while no page area is measured, by window.
const ADOPT_FALLBACK = {
  modal: { x: 0, y: 80, width: 800, height: 600 },
  standalone: { x: 0, y: 80, width: 1200, height: 700 },
} as const;

export function useBrowserWindowLink({
  link,
  core,
  mode,
  log,
  onReattachReceived,
  setViewsHidden,
}: {
  link: BrowserWindowLink | undefined;
  core: BrowserCore;
  mode: BrowserMode;
  log: Pick<Console, 'error'>;
  onReattachReceived: (() => void) | undefined;
  setViewsHidden(hidden: boolean): void;
}) {
  const standalone = mode === 'standalone';
  const onReattach = useRef(onReattachReceived);
  onReattach.current = onReattachReceived;
  useEffect(() => {
    if (!link) return;
    const offs: Promise<() => void>[] = [];
    const on = <T>(event: string, handler: (payload: T) => void) =>
      offs.push(link.listen<T>(event, handler).catch(() => () => undefined));
    on<ReparentPayload>(standalone ? BrowserWindowEvents.adoptTab : BrowserWindowEvents.mainAdoptTab, (payload) => {
      void core
        .adoptTab(payload, ADOPT_FALLBACK[mode])
        .then((adopted) => {
          if (!adopted) throw new Error(`tab ${payload?.id} not adopted`);
          if (!standalone) onReattach.current?.();
        })
        .catch((error) =>
          log.error(
            standalone ? '[BrowserWindow] Failed to adopt reparented tab:' : `${TAG} Failed to adopt reattached tab:`,
            error,
          ),
        );
    });
    if (standalone) {
      on(BrowserWindowEvents.hideTabs, () => setViewsHidden(true));
      on(BrowserWindowEvents.showTabs, () => setViewsHidden(false));
      on(BrowserWindowEvents.closeAllTabs, () => {
        for (const tab of core.snapshot().tabs) if (tab.type === 'browser') core.closeTab(tab.id);
      });
      on<{ url: string; name?: string }>(BrowserWindowEvents.navigate, (payload) => {
        if (payload?.url) core.openAddress(payload.url, payload.name);
      });
    }
    return () => offs.forEach((off) => void off.then((fn) => fn()));
  }, [link, core, mode, standalone, log, setViewsHidden]);
}
