// The user's interface scale: stored under `ui_scale`, snapped to steps of 0.05 within 0.5..2, applied as the page
// zoom so that every screen grows or shrinks with it. Page thread only.
import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import { StorageHelper } from '../services/storage/storageHelper';
import { applyPageZoom } from '../services/shell/pageZoom';
import { setUiScale } from '../theme/scaling';

const UI_SCALE_KEY = 'ui_scale';
export const UI_SCALE_MIN = 0.5;
export const UI_SCALE_MAX = 2;
export const UI_SCALE_STEP = 0.05;

export interface ScaleStore {
  getItem(key: string): Promise<unknown>;
  setItem(key: string, value: unknown): Promise<boolean>;
}

// A number snapped and clamped; anything else is 1.
export function snapUiScale(value: unknown): number {
  const number = typeof value === 'number' ? value : Number.NaN;
  if (!Number.isFinite(number)) return 1;
  const snapped = Math.round(number / UI_SCALE_STEP) * UI_SCALE_STEP;
  return Number(Math.min(UI_SCALE_MAX, Math.max(UI_SCALE_MIN, snapped)).toFixed(2));
}

// The page zoom carries the scale to every size; the layout scale keeps the sizing helpers' own factor in step.
const applyScale = (scale: number) => {
  setUiScale(scale);
  return applyPageZoom(scale);
};

export function createUiScale(store: ScaleStore = StorageHelper, apply: (scale: number) => unknown = applyScale) {
  let current = 1;
  return {
    get: () => current,
    async load(): Promise<number> {
      try {
        current = snapUiScale(await store.getItem(UI_SCALE_KEY));
      } catch (error) {
        console.error('[UiScale] Failed to load scale:', error);
        current = 1;
      }
      apply(current);
      return current;
    },
    // Stores the snapped value; a failed save puts the previous scale back and raises.
    async set(value: number): Promise<number> {
      const previous = current;
      const next = snapUiScale(value);
      current = next;
      apply(next);
      let saved = false;
      let cause: unknown = null;
      try {
        saved = await store.setItem(UI_SCALE_KEY, next);
      } catch (error) {
        cause = error;
      }
      if (!saved) {
        console.error('[UiScale] Failed to save scale, rolling back:', cause);
        current = previous;
        apply(previous);
        throw cause instanceof Error ? cause : new Error('[UiScale] Failed to save scale');
      }
      return next;
    },
  };
}

export type UiScale = ReturnType<typeof createUiScale>;

interface UiScaleContextValue {
  uiScale: number;
  setUiScale(value: number): Promise<void>;
  uiScalePercent: number;
  isLoading: boolean;
}

const UiScaleContext = createContext<UiScaleContextValue | null>(null);

export function UiScaleProvider({ children, scale }: { children?: ReactNode; scale?: UiScale }) {
  const [service] = useState(() => scale ?? createUiScale());
  const [uiScale, setScale] = useState(1);
  const [isLoading, setLoading] = useState(true);
  useEffect(() => {
    void service.load().then((value) => {
      setScale(value);
      setLoading(false);
    });
  }, [service]);
  const set = useCallback(
    async (value: number) => {
      try {
        setScale(await service.set(value));
      } catch (error) {
        setScale(service.get());
        throw error;
      }
    },
    [service],
  );
  const value = useMemo(
    () => ({ uiScale, setUiScale: set, uiScalePercent: Math.round(uiScale * 100), isLoading }),
    [uiScale, set, isLoading],
  );
  return <UiScaleContext.Provider value={value}>{children}</UiScaleContext.Provider>;
}

export function useUiScale(): UiScaleContextValue {
  const value = useContext(UiScaleContext);
  if (!value) throw new Error('useUiScale must be used inside UiScaleProvider');
  return value;
}
