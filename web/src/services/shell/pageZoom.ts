// The user's interface scale reaches the screens as the engine's page zoom: sizes, fonts, pointer positions and
// element rectangles all scale alike, so the page's own coordinates stay consistent at any scale. The shell places
// child views in window pixels, so a rectangle handed to it is multiplied by the zoom in force. Page thread only.
import { orvelGlobal, type OrvelGlobal } from '../../orvel/shell';

export interface PageZoomTarget {
  setZoom(factor: number): Promise<void>;
}

// The window's own page, zoomed by the shell.
const shellZoom = (orvel: OrvelGlobal): PageZoomTarget => ({
  setZoom: async (factor) => {
    const label = orvel.window.getCurrentWindow().label;
    await orvel.core.invoke('plugin:webview|set_webview_zoom', { label, value: factor });
  },
});

// Outside the shell nothing is placed over the page; the root's CSS zoom is enough there.
const rootZoom: PageZoomTarget = {
  setZoom: async (factor) => {
    document.documentElement.style.setProperty('zoom', factor === 1 ? '' : String(factor));
  },
};

// The factor between the page's CSS pixels and the window's pixels.
let inForce = 1;

// Taken before the shell answers: the zoom's own resize measures the page again, and must already convert by it.
export async function applyPageZoom(factor: number, target?: PageZoomTarget): Promise<void> {
  const orvel = orvelGlobal();
  const previous = inForce;
  if (target || orvel) inForce = factor;
  try {
    await (target ?? (orvel ? shellZoom(orvel) : rootZoom)).setZoom(factor);
  } catch (error) {
    inForce = previous;
    console.error('[UiScale] Failed to zoom the page:', error);
  }
}

/** An element's client rectangle in the window pixels the shell places child views in. */
export function toWindowPixels(rect: { x: number; y: number; width: number; height: number }) {
  const zoom = inForce;
  return { x: rect.x * zoom, y: rect.y * zoom, width: rect.width * zoom, height: rect.height * zoom };
}
