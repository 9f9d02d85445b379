// Size and font scaling against the window's shorter side, and the small colour and id helpers every screen uses.
// Page thread only. The window size and pixel ratio come from an injectable source so tests set them.

export interface ScreenSource {
  size(): { width: number; height: number };
  pixelRatio(): number;
  fontScale(): number;
}

const pageScreen: ScreenSource = {
  size: () => ({ width: window.innerWidth, height: window.innerHeight }),
  pixelRatio: () => window.devicePixelRatio || 1,
  fontScale: () => 1,
};

let source: ScreenSource = pageScreen;
let remembered: { width: number; height: number } | null = null;
let uiScale = 1;

const BREAKPOINTS = { small: 360, medium: 400, large: 600, xlarge: 768 } as const;
const TABLET_FROM = 600;
const LARGE_SCREEN_FROM = 900;
const BASE_SHORT_SIDE = 375;
const FALLBACK_SIZE = { width: 375, height: 667 };

/**
 * For tests and for hosts other than the page window; `null` puts the page window back.
 * @internal
 */
export function setScreenSource(next: ScreenSource | null): void {
  source = next ?? pageScreen;
  remembered = null;
}

// A size whose shorter side is at least 200 is remembered; smaller ones (a window mid-resize, a hidden page) give the
// remembered size instead.
export function windowSize(): { width: number; height: number } {
  try {
    const current = source.size();
    if (Math.min(current.width, current.height) >= 200) {
      remembered = { width: current.width, height: current.height };
      return remembered;
    }
    return remembered ?? current;
  } catch {
    return remembered ?? FALLBACK_SIZE;
  }
}

const shorterSide = () => {
  const { width, height } = windowSize();
  return Math.min(width, height);
};

export function setUiScale(factor: number): void {
  if (Number.isFinite(factor) && factor > 0) uiScale = factor;
}

/** The layout scale in force, as tests read it. @internal */
export const getUiScale = (): number => uiScale;

export const isTablet = (): boolean => shorterSide() >= TABLET_FROM;
export const isLargeScreen = (): boolean => shorterSide() >= LARGE_SCREEN_FROM;

export function scaleFont(size: number, options: { ignorePlatformFactor?: boolean } = {}): number {
  try {
    const platformFactor = !options.ignorePlatformFactor && shorterSide() < BREAKPOINTS.xlarge ? 0.95 : 1;
    const scaled = size * source.fontScale() * platformFactor;
    return Math.round(Math.min(48, Math.max(10, scaled)));
  } catch (error) {
    console.error('[fontScale] Error:', error);
    return size;
  }
}

export interface ScaleSizeOptions {
  minSize?: number;
  maxSize?: number;
  scaleFactor?: number;
  ignoreUiScale?: boolean;
}

export function scaleSize(size: number, options: ScaleSizeOptions = {}): number {
  const scale = options.ignoreUiScale ? 1 : uiScale;
  const ratio = shorterSide() / BASE_SHORT_SIDE;
  const value = size * ratio * (options.scaleFactor ?? 1) * scale;
  const min = (options.minSize ?? 0.8 * size) * scale;
  const max = (options.maxSize ?? 1.2 * size) * scale;
  return Math.min(max, Math.max(min, value));
}

export function hairline(width: number): number {
  if (width === 0) return 0;
  const ratio = source.pixelRatio();
  if (width < 1) return ratio >= 2 ? 0.5 : 1;
  return Math.round(width * ratio) / ratio;
}

export function shadowBorder(elevation: number): { borderWidth: number; borderColor: string } {
  return { borderWidth: 1, borderColor: `rgba(0, 0, 0, ${Math.min(0.1 + 0.02 * elevation, 0.2)})` };
}

// "#rrggbb" plus an alpha gives "#rrggbbAA"; anything else comes back as it is.
export function withAlpha(colour: string, alpha: number): string {
  if (!/^#[0-9a-fA-F]{6}$/.test(colour)) return colour;
  const clamped = Math.min(1, Math.max(0, Number.isFinite(alpha) ? alpha : 0));
  return (
    colour +
    Math.round(255 * clamped)
      .toString(16)
      .toUpperCase()
      .padStart(2, '0')
  );
}
