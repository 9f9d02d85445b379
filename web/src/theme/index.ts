// Palettes, the colour roles built from them and the theme provider.
export { HalvThemeProvider, buildTheme, loadStoredPalette, useHalvTheme, usePalette, type Theme } from './ThemeProvider';
export { buildColors, type ThemeColors } from './colors';
export {
  DEFAULT_PALETTE_ID,
  LIGHT_PALETTES,
  getPalette,
  isPaletteId,
  paletteList,
  palettes,
  type Palette,
  type PaletteId,
} from './palettes';
export { storageThemeStore, type ThemeStore } from './themeStore';
