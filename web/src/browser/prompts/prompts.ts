// The prompts the in-app browser draws into a visited page: the save or sign-in offer card and the notice card,
// with their texts and their colours from the palette. The PIN is never asked inside a page (its scripts would
// read it); it goes to the application's own dialog. Every text and colour goes into the script as a JSON literal.
import { withAlpha } from '../../theme/scaling';
import { AUTOLOGIN_CHANNEL } from '../scripts/session';
import { call } from '../scripts';
import notice from './notice.page.js?raw';
import toast from './toast.page.js?raw';

export type ToastType = 'save' | 'autofill';
export type PinMode = 'setup' | 'verify';

/** The palette colours the prompts use. */
export interface PromptColors {
  background: string;
  surface: string;
  glassBorder: string;
  glassBg: string;
  textPrimary: string;
  textSecondary: string;
  primary: string;
  error: string;
}

const PROMPT_COLOR_NAMES = [
  'background',
  'surface',
  'glassBorder',
  'glassBg',
  'textPrimary',
  'textSecondary',
  'primary',
  'error',
] as const;

/** The prompt colours out of a theme's colour roles. */
export function promptColorsOf(colors: Readonly<Record<string, string | undefined>>): PromptColors {
  const picked = {} as PromptColors;
  for (const name of PROMPT_COLOR_NAMES) picked[name] = colors[name] ?? '';
  return picked;
}

export interface ToastTheme {
  surface: string;
  border: string;
  textPrimary: string;
  textSecondary: string;
  primary: string;
  primaryText: string;
}

export interface PinTheme {
  overlayBg: string;
  surface: string;
  border: string;
  glassBorder: string;
  primary: string;
  primarySoft: string;
  glassBg: string;
  activeBorder: string;
  textPrimary: string;
  textSecondary: string;
  error: string;
  buttonText: string;
  primaryHover: string;
  cancelHoverBg: string;
}

export const toastTheme = (c: PromptColors): ToastTheme => ({
  surface: withAlpha(c.surface, 0.95),
  border: c.glassBorder,
  textPrimary: c.textPrimary,
  textSecondary: c.textSecondary,
  primary: c.primary,
  primaryText: '#FFFFFF',
});

export const pinTheme = (c: PromptColors): PinTheme => ({
  overlayBg: withAlpha(c.background, 0.8),
  surface: c.surface,
  border: c.glassBorder,
  glassBorder: c.glassBorder,
  primary: c.primary,
  primarySoft: withAlpha(c.primary, 0.1),
  glassBg: c.glassBg,
  activeBorder: c.textPrimary,
  textPrimary: c.textPrimary,
  textSecondary: c.textSecondary,
  error: c.error,
  buttonText: '#FFFFFF',
  primaryHover: withAlpha(c.primary, 0.85),
  cancelHoverBg: c.glassBorder,
});

export const TOAST_TEXTS = {
  save: { title: '로그인 정보 저장', confirm: '저장', cancel: '나중에' },
  autofill: { title: '자동 로그인', confirm: '로그인', cancel: '취소' },
} as const;

export function toastMessage(type: ToastType, host: string, username: string): string {
  if (type === 'save') return `${host}의 로그인 정보를 저장하시겠습니까?`;
  return `${host}${username ? `에서 ${username}(으)로` : ''} 자동 로그인하시겠습니까?`;
}

export function getToastScript(type: ToastType, host: string, username: string, theme: ToastTheme): string {
  const texts = { ...TOAST_TEXTS[type], message: toastMessage(type, host, username) };
  return call(toast, [AUTOLOGIN_CHANNEL, type, texts, theme]);
}

export const NOTICE_LIFETIME_MS = 3000;

export function getNoticeToastInjectionScript(
  title: string,
  message: string,
  closeLabel: string,
  theme: ToastTheme,
  forceShake = false,
): string {
  return call(notice, [{ title, message, close: closeLabel }, theme, forceShake, NOTICE_LIFETIME_MS]);
}
