// Palettes, the colour roles built from them and the theme provider.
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
export type { ThemeStore } from './themeStore';
