import { act, cleanup, render, renderHook, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { buildColors } from '../theme/colors';
import { palettes, paletteList, type Palette } from '../theme/palettes';
import { HalvThemeProvider, useHalvTheme, usePalette } from './ThemeProvider';
import { MemoryKeyValueStore } from '../testing/memoryKeyValueStore';
import type { ThemeStore } from '../theme/themeStore';

function Probe() {
  const theme = useHalvTheme();
  return <div data-testid="probe" data-palette={theme.paletteId} data-bg={theme.colors.background} />;
}

async function startWith(values: Record<string, unknown>) {
  const store = new MemoryKeyValueStore(values);
  const view = render(
    <HalvThemeProvider store={store}>
      <Probe />
    </HalvThemeProvider>,
  );
  // Let the stored choice load.
  await act(async () => {});
  return { store, palette: view.getByTestId('probe').dataset.palette };
}

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('provider start', () => {
  it.each([
    ['first start', {}, 'figma', {}],
    ['theme_mode light', { theme_mode: 'light' }, 'daylight', { palette_id: 'daylight' }],
    ['theme_mode dark', { theme_mode: 'dark' }, 'figma', { palette_id: 'figma' }],
    ['theme_mode wins over palette_id', { theme_mode: 'dark', palette_id: 'halv' }, 'figma', { palette_id: 'figma' }],
    ['stored palette', { palette_id: 'forest' }, 'forest', { palette_id: 'forest' }],
    ['unknown palette', { palette_id: 'neon' }, 'figma', { palette_id: 'neon' }],
  ])('%s', async (_name, stored, shown, after) => {
    const { store, palette } = await startWith(stored);
    expect(palette).toBe(shown);
    expect(store.values).toEqual(after);
  });

  it('a failing read keeps the default and logs', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const store = new MemoryKeyValueStore();
    store.get = () => Promise.reject(new Error('locked'));
    const view = render(
      <HalvThemeProvider store={store}>
        <Probe />
      </HalvThemeProvider>,
    );
    await waitFor(() => expect(error).toHaveBeenCalledWith('[Theme] Failed to load palette:', expect.any(Error)));
    expect(view.getByTestId('probe').dataset.palette).toBe('figma');
  });
});

describe('setPaletteId', () => {
  function setup(store: ThemeStore) {
    return renderHook(() => ({ palette: usePalette(), theme: useHalvTheme() }), {
      wrapper: ({ children }) => <HalvThemeProvider store={store}>{children}</HalvThemeProvider>,
    });
  }

  it('stores and switches', async () => {
    const store = new MemoryKeyValueStore();
    const { result } = setup(store);
    await act(() => result.current.palette.setPaletteId('halv'));
    expect(result.current.palette.paletteId).toBe('halv');
    expect(result.current.theme.colors.background).toBe('#0A0E27');
    expect(store.values.palette_id).toBe('halv');
  });

  it('a failed save rolls back, logs and rethrows', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const store = new MemoryKeyValueStore({ palette_id: 'cloud' });
    const { result } = setup(store);
    await act(async () => {});
    store.failSet = true;
    let thrown: unknown;
    await act(() => result.current.palette.setPaletteId('sunset').catch((e) => (thrown = e)));
    expect((thrown as Error).message).toBe('disk full');
    expect(result.current.palette.paletteId).toBe('cloud');
    expect(result.current.theme.colors.background).toBe('#F1F5F9');
    expect(error).toHaveBeenCalledWith('[Theme] Failed to save palette, rolling back:', thrown);
  });
});

describe('hooks outside the provider', () => {
  it.each([
    [useHalvTheme, 'useHalvTheme must be used within HalvThemeProvider'],
    [usePalette, 'usePalette must be used within HalvThemeProvider'],
  ])('%o throws its text', (hook, text) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => renderHook(() => hook())).toThrow(text);
  });
});

describe('palettes', () => {
  it('the list matches the palettes it names', () => {
    expect(paletteList.map((p) => p.id)).toEqual([
      'halv',
      'sunset',
      'midnight',
      'daylight',
      'forest',
      'cloud',
      'figma',
    ]);
    for (const entry of paletteList) {
      expect(palettes[entry.id].cosmicIndigo.toLowerCase()).toBe(entry.primaryColor.toLowerCase());
      expect(palettes[entry.id].neonPink.toLowerCase()).toBe(entry.secondaryColor.toLowerCase());
      expect(palettes[entry.id].deepSpace.toLowerCase()).toBe(entry.backgroundColor.toLowerCase());
    }
  });

  it('only forest and midnight of the six set the on-colours; none sets the three glass/border overrides', () => {
    for (const [id, p] of Object.entries(palettes)) {
      if (id === 'figma') continue;
      expect(p.borderMedium).toBeUndefined();
      expect(p.glassBackgroundSoft).toBeUndefined();
      expect(p.glassCardBackground).toBeUndefined();
      expect(p.onPrimary !== undefined).toBe(id === 'forest' || id === 'midnight');
    }
  });
});

describe('colour roles', () => {
  // A palette with none of the optional colours.
  const bare: Palette = {
    deepSpace: '#000001',
    galaxyNavy: '#000002',
    slateBlue: '#000003',
    spaceDust: '#000004',
    cosmicTeal: '#000005',
    cosmicTealLight: '#000006',
    warmMoonlight: '#000007',
    silverLight: '#000008',
    moonShadow: '#000009',
    starDust: '#00000a',
    cosmicIndigo: '#00000b',
    neonPink: '#00000c',
    activeBlue: '#00000d',
    halvGold: '#00000e',
    nebulaSafety: '#00000f',
    stellarDanger: '#000010',
    stellarDangerLight: '#000011',
    headerMenuActive: '#000012',
    glassBackground: '#000013',
    glassBorder: '#000014',
    glassHighlight: '#000015',
  };

  it.each([true, false])('fallbacks of a bare palette, variant %s', (variant) => {
    const c = buildColors(bare, variant);
    expect(c).toMatchObject({
      background: '#000001',
      surface: '#000002',
      card: '#000003',
      border: '#000004',
      text: '#000007',
      textPrimary: '#000007',
      textSecondary: '#000008',
      textMuted: '#000009',
      textPlaceholder: '#00000a',
      primary: '#00000b',
      primaryLight: '#00000d',
      secondary: '#00000c',
      info: '#00000d',
      primaryDark: variant ? '#4F46E5' : '#6366F1',
      secondaryLight: variant ? '#F472B6' : '#FBCFE8',
      secondaryDark: variant ? '#DB2777' : '#EC4899',
      overlay: variant ? 'rgba(0, 0, 0, 0.5)' : 'rgba(0, 0, 0, 0.3)',
      modalOverlay: variant ? 'rgba(0, 0, 0, 0.5)' : 'rgba(0, 0, 0, 0.3)',
      borderMedium: '#00000a',
      glassBackgroundSoft: '#000013',
      glassCardBackground: '#000013',
      primaryMuted: '#00000b',
      avatarDefault: '#00000c',
      avatarSelected: '#00000c',
      figmaTextBright: '#ffffff',
      figmaDividerWhite: 'rgba(255,255,255,0.6)',
      backgroundCircle2: 'transparent',
      monitoringBackground: '#000001',
      monitoringGridCellFill: '#000001',
      timerGreen: '#00000f',
      fileSharePrimary: '#00000b',
      fileShareComplete: '#00000b',
      linkSharePrimary: '#00000b',
      fileShareError: '#000010',
      handRaiseOverlay: '#00000e',
      handRaiseOverlayText: '#242424',
      headerMenuActive: '#000012',
      onPrimary: '#000007',
      onSecondary: '#000007',
      profileModalDim: 'rgba(0,0,0,0.4)',
      deepSpace: '#000001',
    });
  });

  it.each([true, false])('a full palette keeps its own values, variant %s', (variant) => {
    const c = buildColors(palettes.figma, variant);
    expect(c).toMatchObject({
      overlay: 'rgba(0, 0, 0, 0.04)',
      modalOverlay: 'rgba(0,0,0,0.5)',
      borderMedium: '#949494',
      primaryMuted: 'rgba(0, 199, 190, 0.52)',
      avatarSelected: '#ffd7a3',
      figmaTextBright: 'rgba(255,255,255,1)',
      monitoringGridCellFill: '#242424',
      timerGreen: '#7bcc54',
      onPrimary: '#FFFFFF',
      primaryDark: variant ? '#4F46E5' : '#6366F1',
    });
  });

  it('avatarSelected falls to primaryMuted before neonPink', () => {
    expect(buildColors({ ...bare, primaryMuted: '#abcdef' }, false).avatarSelected).toBe('#abcdef');
  });
});
