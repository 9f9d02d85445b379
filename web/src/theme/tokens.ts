// The design tokens the theme object carries beside its colours.
import { hairline } from './scaling';

const PRETENDARD = 'Pretendard';

const typography = {
  fontFamily: {
    thin: PRETENDARD,
    extraLight: PRETENDARD,
    light: PRETENDARD,
    regular: PRETENDARD,
    medium: PRETENDARD,
    semiBold: PRETENDARD,
    bold: PRETENDARD,
    extraBold: PRETENDARD,
    black: PRETENDARD,
  },
  fontSize: { xs: 10, sm: 12, md: 14, lg: 16, xl: 20, xxl: 24, xxxl: 32 },
  lineHeight: { xs: 14, sm: 16, md: 20, lg: 24, xl: 28, xxl: 32, xxxl: 40 },
  fontWeight: {
    thin: '100',
    extraLight: '200',
    light: '300',
    regular: '400',
    medium: '500',
    semiBold: '600',
    bold: '700',
    extraBold: '800',
    black: '900',
  },
} as const;

const spacing = { xxs: 2, xs: 4, sm: 8, md: 16, lg: 24, xl: 32, xxl: 48, xxxl: 64 } as const;
const borderRadius = { none: 0, xs: 2, sm: 4, md: 8, lg: 12, xl: 16, xxl: 24, full: 999 } as const;
const elevation = { none: 0, xs: 1, sm: 2, md: 4, lg: 8, xl: 16 } as const;
const zIndex = {
  base: 0,
  dropdown: 100,
  sticky: 200,
  modal: 300,
  popover: 400,
  toast: 500,
  modalOverlay: 9990,
  modalContent: 9991,
  titlebar: 10000,
  systemOverlay: 100000,
} as const;

function borderWidth() {
  return { none: 0, thin: hairline(0.5), normal: 1, thick: 2 };
}

export function designTokens() {
  return { typography, spacing, borderRadius, borderWidth: borderWidth(), elevation, zIndex };
}
