// `screenShareBridge`: the screens and windows the teacher can share, their thumbnails, and listeners of the native
// screen-share events. Page thread.
import type { UnlistenFn } from '../../orvel/shell';
import { orvelGlobal } from '../../orvel/shell';
import { invoke as bridgeInvoke } from '../../services/bridge/invoke';
import { isOrvel } from '../../services/bridge/platform';

const TAG = '[ScreenShareBridge]';

export interface ScreenSource {
  id: string;
  name: string;
  displayBounds?: { x: number; y: number; width: number; height: number };
}

interface Display {
  index: number;
  name: string;
  x: number;
  y: number;
  width: number;
  height: number;
  is_primary: boolean;
}

type Invoke = <T>(command: string, args?: Record<string, unknown>) => Promise<T>;

export function createScreenShareBridge(invoke: Invoke = bridgeInvoke) {
  const listeners = new Map<string, UnlistenFn>();
  return {
    async getScreenSources(): Promise<ScreenSource[]> {
      try {
        const displays = await invoke<Display[]>('wgc_get_displays');
        const windows = await invoke<{ hwnd: number; title: string }[]>('wgc_get_windows');
        return [
          ...displays.map((d) => ({
            id: `screen:${d.index}`,
            name: d.is_primary && !d.name.includes(' (Primary)') ? `${d.name} (Primary)` : d.name,
            displayBounds: { x: d.x, y: d.y, width: d.width, height: d.height },
          })),
          ...windows.filter((w) => w.title.trim() !== '').map((w) => ({ id: `window:${w.hwnd}`, name: w.title })),
        ];
      } catch (error) {
        console.warn(`${TAG} Failed to list screen sources`, error);
        return [];
      }
    },

    async captureSourceThumbnail(source: ScreenSource): Promise<string | null> {
      let options: Record<string, unknown>;
      const windowId = /^(?:wgc-)?window:(.*)$/.exec(source.id);
      if (windowId) {
        const hwnd = Number(windowId[1]);
        if (!Number.isFinite(hwnd) || hwnd === 0) return null;
        options = { source_kind: 'window', hwnd };
      } else if (source.displayBounds) {
        options = { source_kind: 'screen', monitor_x: source.displayBounds.x, monitor_y: source.displayBounds.y };
      } else {
        options = { source_kind: 'screen' };
      }
      try {
        return await invoke<string>('wgc_capture_thumbnail', { options });
      } catch (error) {
        console.warn(`${TAG} Thumbnail capture failed`, error);
        return null;
      }
    },

    // Accepted and ignored: the native pipeline takes its settings at start.
    updateTransmitterConfig(sessionId: string, config: unknown): void {
      console.debug(`${TAG} updateTransmitterConfig ignored`, { sessionId, config });
    },

    onIpcMessage(name: string, handler: (payload: unknown) => void): UnlistenFn {
      const event = `screenshare:${name.replace(/\./g, '_')}`;
      listeners.get(event)?.();
      const orvel = orvelGlobal();
      if (!orvel || !isOrvel()) return () => undefined;
      let stopped = false;
      let unlisten: UnlistenFn | null = null;
      void orvel.event
        .listen(event, (e) => !stopped && handler(e.payload))
        .then((fn) => (stopped ? fn() : (unlisten = fn)));
      const stop = () => {
        stopped = true;
        unlisten?.();
        if (listeners.get(event) === stop) listeners.delete(event);
      };
      listeners.set(event, stop);
      return stop;
    },

    isNativeScreenCaptureSupported: () => isOrvel(),
    getPlatformInfo: () => ({ isOrvel: isOrvel(), isDesktop: isOrvel() }),
  };
}

export const screenShareBridge = createScreenShareBridge();
