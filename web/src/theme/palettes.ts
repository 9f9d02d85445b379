// The seven palettes: base colours in each palette's own vocabulary, plus the derived roles a palette sets itself.
// "figma" is complete; the other six set the same fields except `borderMedium`, `glassBackgroundSoft`,
// `glassCardBackground` and (but for "forest" and "midnight") `onPrimary`/`onSecondary`, which fall back when the
// theme's colours are built.

export type PaletteId = 'halv' | 'sunset' | 'midnight' | 'daylight' | 'forest' | 'cloud' | 'figma';

export interface PaletteBase {
  deepSpace: string;
  galaxyNavy: string;
  slateBlue: string;
  spaceDust: string;
  cosmicTeal: string;
  cosmicTealLight: string;
  warmMoonlight: string;
  silverLight: string;
  moonShadow: string;
  starDust: string;
  cosmicIndigo: string;
  neonPink: string;
  activeBlue: string;
  halvGold: string;
  nebulaSafety: string;
  stellarDanger: string;
  stellarDangerLight: string;
  headerMenuActive: string;
  glassBackground: string;
  glassBorder: string;
  glassHighlight: string;
}

// Derived roles a palette may set; anything left out falls back when the theme's colours are built.
interface PaletteOverrides {
  borderMedium?: string;
  primaryMuted?: string;
  glassBackgroundSoft?: string;
  glassCardBackground?: string;
  figmaDividerWhite?: string;
  figmaTitleStroke?: string;
  figmaButtonTextDisabled?: string;
  figmaRoleTagBg?: string;
  figmaTextSoft?: string;
  figmaTextBright?: string;
  figmaGlassFallback?: string;
  overlay?: string;
  modalOverlay?: string;
  profileModalDim?: string;
  backgroundCircle1?: string;
  backgroundCircle2?: string;
  backgroundCircle3?: string;
  monitoringBackground?: string;
  monitoringGridCellFill?: string;
  monitoringNameTagBg?: string;
  monitoringNameTagText?: string;
  timerGreen?: string;
  avatarDefault?: string;
  avatarSelected?: string;
  fileSharePrimary?: string;
  fileShareComplete?: string;
  fileShareError?: string;
  linkSharePrimary?: string;
  handRaiseOverlay?: string;
  handRaiseOverlayText?: string;
  focusModeBorder?: string;
  offAppBorder?: string;
  lockOverlay?: string;
  lockOverlayText?: string;
  onPrimary?: string;
  onSecondary?: string;
}

export type Palette = PaletteBase & PaletteOverrides;

// Values every palette carries unchanged.
const shared = {
  headerMenuActive: '#FF6643',
  handRaiseOverlay: '#ffdd00',
  handRaiseOverlayText: '#242424',
  focusModeBorder: '#22C55E',
  offAppBorder: '#FF647B',
  lockOverlay: 'rgba(255, 100, 123, 0.85)',
  lockOverlayText: '#FFFFFF',
  monitoringNameTagBg: 'rgba(0,0,0,0.7)',
  monitoringNameTagText: '#ffffff',
  profileModalDim: 'rgba(0,0,0,0.4)',
} as const;

const figma: Palette = {
  ...shared,
  deepSpace: '#ffffff',
  galaxyNavy: '#ffffff',
  slateBlue: '#ffffff',
  spaceDust: '#e5e5e5',
  cosmicTeal: '#f5f5f5',
  cosmicTealLight: '#f5f5f5',
  warmMoonlight: '#242424',
  silverLight: '#242424',
  moonShadow: '#666666',
  starDust: '#757575',
  borderMedium: '#949494',
  cosmicIndigo: '#00c7be',
  primaryMuted: 'rgba(0, 199, 190, 0.52)',
  neonPink: '#2DD4BF',
  activeBlue: '#00c7be',
  halvGold: '#F59E0B',
  nebulaSafety: '#10B981',
  stellarDanger: '#ff647b',
  stellarDangerLight: '#FCA5A5',
  glassBackground: '#f7f7f7',
  glassBackgroundSoft: 'rgba(255, 255, 255, 0.15)',
  glassCardBackground: 'rgba(220, 200, 195, 0.28)',
  glassBorder: '#e5e5e5',
  glassHighlight: 'rgba(36, 36, 36, 0.05)',
  figmaDividerWhite: 'rgba(255,255,255,0.6)',
  figmaTitleStroke: 'rgba(255,255,255,0.8)',
  figmaButtonTextDisabled: 'rgba(255,255,255,0.5)',
  figmaRoleTagBg: 'rgba(255,255,255,0.2)',
  figmaTextSoft: 'rgba(255,255,255,0.9)',
  figmaTextBright: 'rgba(255,255,255,1)',
  figmaGlassFallback: 'rgba(255,255,255,0.1)',
  overlay: 'rgba(0, 0, 0, 0.04)',
  backgroundCircle1: 'rgba(0, 199, 190, 0.08)',
  backgroundCircle2: 'rgba(45, 212, 191, 0.08)',
  backgroundCircle3: 'rgba(153, 230, 224, 0.08)',
  monitoringBackground: '#f3f3f3',
  timerGreen: '#7bcc54',
  monitoringGridCellFill: '#242424',
  avatarDefault: '#ffa37e',
  avatarSelected: '#ffd7a3',
  fileSharePrimary: '#dc54b8',
  fileShareComplete: '#00c7be',
  fileShareError: '#f85069',
  modalOverlay: 'rgba(0,0,0,0.5)',
  linkSharePrimary: '#f2c747',
  onPrimary: '#FFFFFF',
  onSecondary: '#FFFFFF',
};

interface Hue {
  main: Pick<
    PaletteBase,
    | 'deepSpace'
    | 'galaxyNavy'
    | 'slateBlue'
    | 'spaceDust'
    | 'warmMoonlight'
    | 'silverLight'
    | 'moonShadow'
    | 'cosmicIndigo'
    | 'neonPink'
    | 'stellarDanger'
  >;
  // The palette's own hue for everything the main table leaves open.
  rest: Omit<PaletteBase, keyof Hue['main'] | 'headerMenuActive'> &
    Omit<
      PaletteOverrides,
      'borderMedium' | 'glassBackgroundSoft' | 'glassCardBackground' | 'onPrimary' | 'onSecondary' | keyof typeof shared
    >;
  onColours?: boolean;
}

function palette({ main, rest, onColours }: Hue): Palette {
  return { ...shared, ...main, ...rest, ...(onColours ? { onPrimary: '#FFFFFF', onSecondary: '#FFFFFF' } : {}) };
}

const white = {
  figmaDividerWhite: 'rgba(255,255,255,0.6)',
  figmaTitleStroke: 'rgba(255,255,255,0.8)',
  figmaButtonTextDisabled: 'rgba(255,255,255,0.5)',
  figmaRoleTagBg: 'rgba(255,255,255,0.2)',
  figmaTextSoft: 'rgba(255,255,255,0.9)',
  figmaTextBright: 'rgba(255,255,255,1)',
  figmaGlassFallback: 'rgba(255,255,255,0.1)',
};

const halv = palette({
  main: {
    deepSpace: '#0A0E27',
    galaxyNavy: '#1A1F3A',
    slateBlue: '#334155',
    spaceDust: '#475569',
    warmMoonlight: '#FFF8E7',
    silverLight: '#E8E8F0',
    moonShadow: '#64748B',
    cosmicIndigo: '#6366F1',
    neonPink: '#EC4899',
    stellarDanger: '#FF647B',
  },
  rest: {
    ...white,
    cosmicTeal: '#14B8A6',
    cosmicTealLight: '#5EEAD4',
    starDust: '#94A3B8',
    activeBlue: '#3B82F6',
    halvGold: '#F59E0B',
    nebulaSafety: '#10B981',
    stellarDangerLight: '#FCA5A5',
    glassBackground: 'rgba(26, 31, 58, 0.7)',
    glassBorder: 'rgba(99, 102, 241, 0.3)',
    glassHighlight: 'rgba(255, 248, 231, 0.08)',
    primaryMuted: 'rgba(99, 102, 241, 0.52)',
    overlay: 'rgba(10, 14, 39, 0.6)',
    modalOverlay: 'rgba(0,0,0,0.6)',
    backgroundCircle1: 'rgba(99, 102, 241, 0.12)',
    backgroundCircle2: 'rgba(236, 72, 153, 0.10)',
    backgroundCircle3: 'rgba(59, 130, 246, 0.08)',
    monitoringBackground: '#0F1430',
    monitoringGridCellFill: '#1A1F3A',
    timerGreen: '#34D399',
    avatarDefault: '#EC4899',
    avatarSelected: '#818CF8',
    fileSharePrimary: '#EC4899',
    fileShareComplete: '#6366F1',
    fileShareError: '#FF647B',
    linkSharePrimary: '#F59E0B',
  },
});

const sunset = palette({
  main: {
    deepSpace: '#1A1A1A',
    galaxyNavy: '#252525',
    slateBlue: '#303030',
    spaceDust: '#404040',
    warmMoonlight: '#F5F5F5',
    silverLight: '#E0E0E0',
    moonShadow: '#A0A0A0',
    cosmicIndigo: '#F97316',
    neonPink: '#FB923C',
    stellarDanger: '#EF4444',
  },
  rest: {
    ...white,
    cosmicTeal: '#EA580C',
    cosmicTealLight: '#FDBA74',
    starDust: '#808080',
    activeBlue: '#FB923C',
    halvGold: '#FBBF24',
    nebulaSafety: '#22C55E',
    stellarDangerLight: '#FCA5A5',
    glassBackground: 'rgba(37, 37, 37, 0.75)',
    glassBorder: 'rgba(249, 115, 22, 0.3)',
    glassHighlight: 'rgba(245, 245, 245, 0.06)',
    primaryMuted: 'rgba(249, 115, 22, 0.52)',
    overlay: 'rgba(0, 0, 0, 0.5)',
    modalOverlay: 'rgba(0,0,0,0.6)',
    backgroundCircle1: 'rgba(249, 115, 22, 0.10)',
    backgroundCircle2: 'rgba(251, 146, 60, 0.08)',
    backgroundCircle3: 'rgba(253, 186, 116, 0.06)',
    monitoringBackground: '#202020',
    monitoringGridCellFill: '#252525',
    timerGreen: '#4ADE80',
    avatarDefault: '#FB923C',
    avatarSelected: '#FDBA74',
    fileSharePrimary: '#F97316',
    fileShareComplete: '#22C55E',
    fileShareError: '#EF4444',
    linkSharePrimary: '#FBBF24',
  },
});

const midnight = palette({
  main: {
    deepSpace: '#1A1A1A',
    galaxyNavy: '#2A2A2A',
    slateBlue: '#353535',
    spaceDust: '#454545',
    warmMoonlight: '#ECECEC',
    silverLight: '#C8C8C8',
    moonShadow: '#9A9A9A',
    cosmicIndigo: '#5C5C5C',
    neonPink: '#4A4A4A',
    stellarDanger: '#E57373',
  },
  rest: {
    ...white,
    cosmicTeal: '#6E6E6E',
    cosmicTealLight: '#8A8A8A',
    starDust: '#7A7A7A',
    activeBlue: '#7A7A7A',
    halvGold: '#D4A84B',
    nebulaSafety: '#66BB6A',
    stellarDangerLight: '#EF9A9A',
    glassBackground: 'rgba(42, 42, 42, 0.8)',
    glassBorder: 'rgba(236, 236, 236, 0.12)',
    glassHighlight: 'rgba(236, 236, 236, 0.05)',
    primaryMuted: 'rgba(92, 92, 92, 0.52)',
    overlay: 'rgba(0, 0, 0, 0.5)',
    modalOverlay: 'rgba(0,0,0,0.6)',
    backgroundCircle1: 'rgba(236, 236, 236, 0.04)',
    backgroundCircle2: 'rgba(200, 200, 200, 0.03)',
    backgroundCircle3: 'rgba(154, 154, 154, 0.03)',
    monitoringBackground: '#202020',
    monitoringGridCellFill: '#2A2A2A',
    timerGreen: '#66BB6A',
    avatarDefault: '#6E6E6E',
    avatarSelected: '#8A8A8A',
    fileSharePrimary: '#7A7A7A',
    fileShareComplete: '#66BB6A',
    fileShareError: '#E57373',
    linkSharePrimary: '#D4A84B',
  },
  onColours: true,
});

const lightWhite = {
  figmaDividerWhite: 'rgba(255,255,255,0.6)',
  figmaTitleStroke: 'rgba(255,255,255,0.8)',
  figmaButtonTextDisabled: 'rgba(255,255,255,0.5)',
  figmaRoleTagBg: 'rgba(255,255,255,0.2)',
  figmaTextSoft: 'rgba(255,255,255,0.9)',
  figmaTextBright: 'rgba(255,255,255,1)',
  figmaGlassFallback: 'rgba(255,255,255,0.1)',
};

const daylight = palette({
  main: {
    deepSpace: '#F8FAFC',
    galaxyNavy: '#FFFFFF',
    slateBlue: '#E2E8F0',
    spaceDust: '#CBD5E1',
    warmMoonlight: '#0F172A',
    silverLight: '#1E293B',
    moonShadow: '#64748B',
    cosmicIndigo: '#818CF8',
    neonPink: '#F472B6',
    stellarDanger: '#EF4444',
  },
  rest: {
    ...lightWhite,
    cosmicTeal: '#EEF2FF',
    cosmicTealLight: '#E0E7FF',
    starDust: '#94A3B8',
    activeBlue: '#6366F1',
    halvGold: '#F59E0B',
    nebulaSafety: '#10B981',
    stellarDangerLight: '#FCA5A5',
    glassBackground: '#F1F5F9',
    glassBorder: '#E2E8F0',
    glassHighlight: 'rgba(15, 23, 42, 0.05)',
    primaryMuted: 'rgba(129, 140, 248, 0.52)',
    overlay: 'rgba(15, 23, 42, 0.04)',
    modalOverlay: 'rgba(0,0,0,0.4)',
    backgroundCircle1: 'rgba(129, 140, 248, 0.08)',
    backgroundCircle2: 'rgba(244, 114, 182, 0.08)',
    backgroundCircle3: 'rgba(199, 210, 254, 0.08)',
    monitoringBackground: '#F1F5F9',
    monitoringGridCellFill: '#1E293B',
    timerGreen: '#22C55E',
    avatarDefault: '#F472B6',
    avatarSelected: '#C7D2FE',
    fileSharePrimary: '#818CF8',
    fileShareComplete: '#10B981',
    fileShareError: '#EF4444',
    linkSharePrimary: '#F59E0B',
  },
});

const forest = palette({
  main: {
    deepSpace: '#F8F9F8',
    galaxyNavy: '#FFFFFF',
    slateBlue: '#D1FAE5',
    spaceDust: '#CBD5E1',
    warmMoonlight: '#064E3B',
    silverLight: '#065F46',
    moonShadow: '#047857',
    cosmicIndigo: '#10B981',
    neonPink: '#34D399',
    stellarDanger: '#EF4444',
  },
  rest: {
    ...lightWhite,
    cosmicTeal: '#ECFDF5',
    cosmicTealLight: '#D1FAE5',
    starDust: '#6B8F7F',
    activeBlue: '#059669',
    halvGold: '#F59E0B',
    nebulaSafety: '#10B981',
    stellarDangerLight: '#FCA5A5',
    glassBackground: '#F0F7F3',
    glassBorder: '#D1FAE5',
    glassHighlight: 'rgba(6, 78, 59, 0.05)',
    primaryMuted: 'rgba(16, 185, 129, 0.52)',
    overlay: 'rgba(6, 78, 59, 0.04)',
    modalOverlay: 'rgba(0,0,0,0.4)',
    backgroundCircle1: 'rgba(16, 185, 129, 0.08)',
    backgroundCircle2: 'rgba(52, 211, 153, 0.08)',
    backgroundCircle3: 'rgba(167, 243, 208, 0.08)',
    monitoringBackground: '#EEF5F1',
    monitoringGridCellFill: '#064E3B',
    timerGreen: '#34D399',
    avatarDefault: '#34D399',
    avatarSelected: '#A7F3D0',
    fileSharePrimary: '#059669',
    fileShareComplete: '#10B981',
    fileShareError: '#EF4444',
    linkSharePrimary: '#EAB308',
  },
  onColours: true,
});

const cloud = palette({
  main: {
    deepSpace: '#F1F5F9',
    galaxyNavy: '#FFFFFF',
    slateBlue: '#E2E8F0',
    spaceDust: '#CBD5E1',
    warmMoonlight: '#0F172A',
    silverLight: '#1E293B',
    moonShadow: '#475569',
    cosmicIndigo: '#94A3B8',
    neonPink: '#64748B',
    stellarDanger: '#EF4444',
  },
  rest: {
    ...lightWhite,
    cosmicTeal: '#F8FAFC',
    cosmicTealLight: '#E2E8F0',
    starDust: '#94A3B8',
    activeBlue: '#64748B',
    halvGold: '#F59E0B',
    nebulaSafety: '#10B981',
    stellarDangerLight: '#FCA5A5',
    glassBackground: '#F8FAFC',
    glassBorder: '#E2E8F0',
    glassHighlight: 'rgba(15, 23, 42, 0.04)',
    primaryMuted: 'rgba(148, 163, 184, 0.52)',
    overlay: 'rgba(15, 23, 42, 0.04)',
    modalOverlay: 'rgba(0,0,0,0.4)',
    backgroundCircle1: 'rgba(148, 163, 184, 0.08)',
    backgroundCircle2: 'rgba(100, 116, 139, 0.06)',
    backgroundCircle3: 'rgba(203, 213, 225, 0.08)',
    monitoringBackground: '#EEF2F6',
    monitoringGridCellFill: '#1E293B',
    timerGreen: '#22C55E',
    avatarDefault: '#94A3B8',
    avatarSelected: '#CBD5E1',
    fileSharePrimary: '#64748B',
    fileShareComplete: '#10B981',
    fileShareError: '#EF4444',
    linkSharePrimary: '#F59E0B',
  },
});

export const palettes: Record<PaletteId, Palette> = { halv, sunset, midnight, daylight, forest, cloud, figma };

export interface PaletteListEntry {
  id: PaletteId;
  nameKey: string;
  primaryColor: string;
  secondaryColor: string;
  backgroundColor: string;
}

// What the palette chooser shows, in its order.
export const paletteList: readonly PaletteListEntry[] = [
  {
    id: 'halv',
    nameKey: 'theme.palette.halv',
    primaryColor: '#6366F1',
    secondaryColor: '#EC4899',
    backgroundColor: '#0A0E27',
  },
  {
    id: 'sunset',
    nameKey: 'theme.palette.sunset',
    primaryColor: '#F97316',
    secondaryColor: '#FB923C',
    backgroundColor: '#1A1A1A',
  },
  {
    id: 'midnight',
    nameKey: 'theme.palette.midnight',
    primaryColor: '#5C5C5C',
    secondaryColor: '#4A4A4A',
    backgroundColor: '#1A1A1A',
  },
  {
    id: 'daylight',
    nameKey: 'theme.palette.daylight',
    primaryColor: '#818CF8',
    secondaryColor: '#F472B6',
    backgroundColor: '#F8FAFC',
  },
  {
    id: 'forest',
    nameKey: 'theme.palette.forest',
    primaryColor: '#10B981',
    secondaryColor: '#34D399',
    backgroundColor: '#F8F9F8',
  },
  {
    id: 'cloud',
    nameKey: 'theme.palette.cloud',
    primaryColor: '#94A3B8',
    secondaryColor: '#64748B',
    backgroundColor: '#F1F5F9',
  },
  {
    id: 'figma',
    nameKey: 'theme.palette.figma',
    primaryColor: '#00c7be',
    secondaryColor: '#2DD4BF',
    backgroundColor: '#ffffff',
  },
];

export const DEFAULT_PALETTE_ID: PaletteId = 'figma';

// The variant flag of the colour builder.
export const VARIANT_PALETTES: readonly PaletteId[] = ['halv', 'sunset', 'forest', 'midnight'];

export function isPaletteId(id: unknown): id is PaletteId {
  return typeof id === 'string' && Object.prototype.hasOwnProperty.call(palettes, id);
}
