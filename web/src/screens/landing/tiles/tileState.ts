// What a student's tile shows, from the student's reported status and its input locks: the border, the lock,
// hand and device screen-state overlays, the press on a sleeping or locked device, and the quick menu's items.
// Pure functions and one small press state machine; time comes from the caller.
import type { LockOptions } from '../../../services/touchControl/touchControlStore';
import { brand } from '../../../ui/brand';

export const STATUS_FRESH_MS = 15_000;
export const PRESS_NOTICE_MS = 3_000;

export interface StudentStatus {
  handRaised?: boolean;
  foregroundApp?: string | null;
  isPc?: boolean;
  screenInteractive?: boolean;
  keyguardLocked?: boolean;
  screenSharePermissionPending?: boolean;
  lastUpdated?: number;
}

export type DeviceScreenState = 'screen-off' | 'keyguard-locked' | null;

const normalise = (name: string) =>
  name
    .toLowerCase()
    .replace(/[\s_-]+/g, ' ')
    .trim();
const ownAppNames = () => {
  const b = brand();
  return [b.appName, b.appNameKo, b.displayName, b.packageName];
};

/** A non-empty foreground application that is none of this application's own names. */
export function isOffApp(status: StudentStatus | null | undefined, ownNames: string[] = ownAppNames()): boolean {
  const app = status?.foregroundApp;
  if (typeof app !== 'string' || !app.trim()) return false;
  return !ownNames.some((own) => normalise(own) === normalise(app));
}

/** The device's screen state, for a fresh status of a device that is not a PC. */
export function deviceScreenState(status: StudentStatus | null | undefined, now: number): DeviceScreenState {
  if (!status || status.isPc !== false) return null;
  if (typeof status.lastUpdated !== 'number' || now - status.lastUpdated > STATUS_FRESH_MS) return null;
  if (status.screenInteractive === false) return 'screen-off';
  if (status.keyguardLocked === true) return 'keyguard-locked';
  return null;
}

export interface TileDecoration {
  borderColor: string | null;
  lockOverlay: boolean;
  handRaised: boolean;
  screenState: DeviceScreenState;
  permissionPending: boolean;
}

export function decorate(
  status: StudentStatus | null | undefined,
  options: LockOptions,
  colors: { offAppBorder: string; focusModeBorder: string },
  now: number,
): TileDecoration {
  const offApp = isOffApp(status);
  const screenState = options.lockScreen ? null : deviceScreenState(status, now);
  const rawState = deviceScreenState(status, now);
  return {
    borderColor: offApp ? colors.offAppBorder : options.focusMode ? colors.focusModeBorder : null,
    lockOverlay: options.lockScreen,
    handRaised: status?.handRaised === true,
    screenState,
    permissionPending: rawState === null && status?.screenSharePermissionPending === true,
  };
}

/** The overlay icons' size: at least 48 units, else 32 % of the smaller side. */
export const overlayIconSize = (width: number, height: number) =>
  Math.max(48, Math.round(Math.min(width, height) * 0.32));

export type PressOutcome = { notice: string | null; wake: boolean };

/**
 * Presses on a device screen-state overlay: a locked device says to unlock on the device; a sleeping one asks first
 * and wakes on a second press within the notice's 3 s.
 */
export function createScreenStatePress() {
  let askedAt: number | null = null;
  return (state: DeviceScreenState, isHost: boolean, now: number): PressOutcome => {
    if (state === 'keyguard-locked') return { notice: 'monitoring.unlockOnDevice', wake: false };
    if (state !== 'screen-off' || !isHost) return { notice: null, wake: false };
    if (askedAt !== null && now - askedAt < PRESS_NOTICE_MS) {
      askedAt = null;
      return { notice: null, wake: true };
    }
    askedAt = now;
    return { notice: 'monitoring.wakeScreenConfirm', wake: false };
  };
}

export type QuickMenuItem =
  | 'presentationStart'
  | 'presentationEnd'
  | 'hide'
  | 'remove'
  | 'wakeScreen'
  | 'requestRestart'
  | 'kick'
  | 'lockScreen'
  | 'focusMode'
  | 'touchControl'
  | 'returnToApp'
  | 'bidirectionalDrawing'
  | 'addToGroup';

export interface QuickMenuInput {
  disconnected: boolean;
  screenState: DeviceScreenState;
  options: LockOptions;
  inRoom: boolean;
  presented: boolean;
  /** Which handlers other areas handed in; their items stay hidden without one. */
  has: { presentation: boolean; drawing: boolean; groups: boolean };
}

export const QUICK_MENU_LABELS: Record<QuickMenuItem, string> = {
  presentationStart: 'monitoring.presentation.start',
  presentationEnd: 'monitoring.endPresentation',
  hide: 'monitoring.hideFromGrid',
  remove: 'monitoring.remove',
  wakeScreen: 'monitoring.wakeScreen',
  requestRestart: 'monitoring.requestScreenShareRestart',
  kick: 'monitoring.kickStudent',
  lockScreen: 'monitoring.quickControl.lockScreen',
  focusMode: 'monitoring.quickControl.focusMode',
  touchControl: 'monitoring.quickbar.touchControl',
  returnToApp: 'monitoring.quickControl.returnToApp',
  bidirectionalDrawing: 'monitoring.quickControl.startBidirectionalDrawing',
  addToGroup: 'monitoring.quickControl.addToGroup',
};

export function quickMenuItems(input: QuickMenuInput): QuickMenuItem[] {
  const items: QuickMenuItem[] = [];
  if (input.has.presentation && input.inRoom && !input.disconnected)
    items.push(input.presented ? 'presentationEnd' : 'presentationStart');
  items.push(input.disconnected ? 'remove' : 'hide');
  if (input.screenState === 'screen-off' && !input.options.lockScreen) items.push('wakeScreen');
  else if (input.screenState === null) items.push('requestRestart');
  items.push('kick', 'lockScreen', 'focusMode', 'touchControl', 'returnToApp');
  if (input.has.drawing) items.push('bidirectionalDrawing');
  if (input.has.groups) items.push('addToGroup');
  return items;
}

/** Whether a toggle item is marked as on. */
export function itemOn(item: QuickMenuItem, options: LockOptions): boolean {
  if (item === 'lockScreen') return options.lockScreen;
  if (item === 'focusMode') return options.focusMode;
  if (item === 'touchControl') return options.blockTouch || options.blockMouse || options.blockKeyboard;
  return false;
}
