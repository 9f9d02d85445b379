// What one row of the student list shows, from the student's profile and last status: battery, foreground
// application, time since the last status, name and second line, and which actions it offers.
import type { StudentDeviceStatus } from '../../../services/studentStatus/statusReports';
import { deviceScreenState } from '../tiles/tileState';
import { isEligibleStudent, type Profile } from './pickerModel';

type T = (key: string, ...args: unknown[]) => string;

export const NO_PERMISSION = '__NO_PERMISSION__';
export const BROWSER_RECEIVER_LINE = '웹 수신기';
export const LIST_REFRESH_MS = 1_000;
export const TOOLTIP_DELAY_MS = 1_000;

export type BatteryIcon = 'pc' | 'quarter' | 'half' | 'three-quarters' | 'full' | 'unknown';

export interface StudentRow {
  id: string;
  name: string;
  secondLine: string;
  battery: { icon: BatteryIcon; text: string };
  app: string;
  timeAgo: string;
  /** Hide or show, only for eligible students. */
  canHide: boolean;
  /** "restart" the screen share, "wake" a screen-off device, or nothing for a keyguard-locked one. */
  screenAction: 'restart' | 'wake' | null;
}

export function batteryOf(status: Partial<StudentDeviceStatus> | null | undefined): StudentRow['battery'] {
  if (!status || status.isPc !== false) return { icon: 'pc', text: 'PC' };
  const level = status.batteryLevel;
  if (typeof level !== 'number' || level < 0) return { icon: 'unknown', text: '-' };
  const icon = level <= 25 ? 'quarter' : level <= 50 ? 'half' : level <= 75 ? 'three-quarters' : 'full';
  return { icon, text: `${Math.round(level)}%` };
}

export function appOf(foregroundApp: string | null | undefined, t: T): string {
  if (!foregroundApp) return '-';
  if (foregroundApp === NO_PERMISSION) return t('monitoring.permissionRequired');
  const last = foregroundApp.split('.').pop() || foregroundApp;
  return last.length > 12 ? `${last.slice(0, 10)}...` : last;
}

export function timeAgoOf(lastUpdated: number | undefined, now: number, t: T): string {
  if (typeof lastUpdated !== 'number') return '-';
  const seconds = Math.max(0, Math.floor((now - lastUpdated) / 1000));
  if (seconds < 60) return t('monitoring.timeAgo.seconds', { count: seconds });
  if (seconds < 3600) return t('monitoring.timeAgo.minutes', { count: Math.floor(seconds / 60) });
  return t('monitoring.timeAgo.hours', { count: Math.floor(seconds / 3600) });
}

const textOf = (value: unknown) =>
  typeof value === 'string' ? value.trim() : typeof value === 'number' ? String(value) : '';

/** The student's grade, class and number as the list's label, without the name. */
export function labelOf(profile: Profile | undefined): string {
  const grade = textOf(profile?.studentGrade);
  const cls = textOf(profile?.studentClass);
  const number = textOf(profile?.studentNumber);
  return [grade && `${grade}학년`, cls && `${cls}반`, number && `${number}번`].filter(Boolean).join(' ');
}

export function studentRow(
  id: string,
  profile: Profile | undefined,
  status: Partial<StudentDeviceStatus> | null | undefined,
  now: number,
  t: T,
): StudentRow {
  const name = textOf(profile?.userName) || t('common.unknown');
  const secondLine = status?.screenSharePermissionPending
    ? t('monitoring.screenSharePermissionPending')
    : profile?.clientKind === 'browser_receiver'
      ? BROWSER_RECEIVER_LINE
      : labelOf(profile);
  const screen = deviceScreenState(status ?? null, now);
  return {
    id,
    name,
    secondLine,
    battery: batteryOf(status),
    app: appOf(status?.foregroundApp, t),
    timeAgo: timeAgoOf(status?.lastUpdated, now, t),
    canHide: isEligibleStudent(profile),
    screenAction: screen === 'keyguard-locked' ? null : screen === 'screen-off' ? 'wake' : 'restart',
  };
}

/** The room's "student" clients in the room's order. */
export const listedStudents = (clients: Record<string, Profile> | undefined): string[] =>
  Object.entries(clients ?? {})
    .filter(([, profile]) => profile?.type === 'student')
    .map(([id]) => id);
