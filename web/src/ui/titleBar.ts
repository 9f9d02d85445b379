// Measures and colours of the custom title bars: the main window's and the browser window's.
export { TITLE_BAR_HEIGHT } from './globalStyles';

/** Width of one window-control button, in logical pixels. */
export const WINDOW_CONTROL_WIDTH = 36;

export const TITLE_BAR_COLORS = {
  icon: '#616161',
  closeIconHover: '#FFFFFF',
  hoverBackground: '#E5E5E5',
  closeHoverBackground: '#E81123',
} as const;
