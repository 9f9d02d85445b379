// The theme of the component tree: the chosen palette, its colours and the design tokens. The provider starts on
// "figma", then loads the stored choice (migrating the older "theme_mode" record once).
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { designTokens } from '../theme/tokens';
import { buildColors, type ThemeColors } from '../theme/colors';
import { DEFAULT_PALETTE_ID, VARIANT_PALETTES, isPaletteId, palettes, type PaletteId } from '../theme/palettes';
import { StorageHelper } from '../services/storage/storageHelper';
import { LEGACY_MODE_KEY, PALETTE_KEY, type ThemeStore } from '../theme/themeStore';

export type Theme = ReturnType<typeof designTokens> & { colors: ThemeColors; paletteId: PaletteId };

function buildTheme(id: PaletteId): Theme {
  return { ...designTokens(), colors: buildColors(palettes[id], VARIANT_PALETTES.includes(id)), paletteId: id };
}

interface ThemeContextValue {
  theme: Theme;
  paletteId: PaletteId;
  setPaletteId(id: PaletteId): Promise<void>;
}

const ThemeContext = createContext<ThemeContextValue | null>(null);

// What the stored records select at start; null keeps the default.
async function loadStoredPalette(store: ThemeStore): Promise<PaletteId> {
  const legacy = await store.get(LEGACY_MODE_KEY);
  if (legacy !== null && legacy !== undefined) {
    const migrated: PaletteId = legacy === 'light' ? 'daylight' : 'figma';
    await store.set(PALETTE_KEY, migrated);
    await store.remove(LEGACY_MODE_KEY);
    return migrated;
  }
  const stored = await store.get(PALETTE_KEY);
  return isPaletteId(stored) ? stored : DEFAULT_PALETTE_ID;
}

export interface HalvThemeProviderProps {
  children?: ReactNode;
  theme?: Theme;
  store?: ThemeStore;
}

// The palette kept in the page's storage.
const storageThemeStore: ThemeStore = {
  get: (key) => StorageHelper.getItem(key),
  async set(key, value) {
    if (!(await StorageHelper.setItem(key, value))) throw new Error(`could not store ${key}`);
  },
  async remove(key) {
    await StorageHelper.removeItem(key);
  },
};

export function HalvThemeProvider({
  children,
  theme: initialTheme,
  store = storageThemeStore,
}: HalvThemeProviderProps) {
  const [state, setState] = useState(() => {
    const id = initialTheme?.paletteId ?? DEFAULT_PALETTE_ID;
    return { id, theme: initialTheme ?? buildTheme(id) };
  });
  const current = useRef(state);
  current.current = state;

  useEffect(() => {
    let alive = true;
    loadStoredPalette(store).then(
      (id) => {
        if (alive) setState({ id, theme: buildTheme(id) });
      },
      (error) => console.error('[Theme] Failed to load palette:', error),
    );
    return () => {
      alive = false;
    };
  }, [store]);

  const setPaletteId = useCallback(
    async (id: PaletteId) => {
      const previous = current.current;
      try {
        await store.set(PALETTE_KEY, id);
        setState({ id, theme: buildTheme(id) });
      } catch (error) {
        setState(previous);
        console.error('[Theme] Failed to save palette, rolling back:', error);
        throw error;
      }
    },
    [store],
  );

  const value = useMemo(() => ({ theme: state.theme, paletteId: state.id, setPaletteId }), [state, setPaletteId]);
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

export function useHalvTheme(): Theme {
  const context = useContext(ThemeContext);
  if (!context) throw new Error('useHalvTheme must be used within HalvThemeProvider');
  return context.theme;
}

export function usePalette(): Pick<ThemeContextValue, 'paletteId' | 'setPaletteId'> {
  const context = useContext(ThemeContext);
  if (!context) throw new Error('usePalette must be used within HalvThemeProvider');
  return { paletteId: context.paletteId, setPaletteId: context.setPaletteId };
}
