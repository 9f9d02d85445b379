// What a quick-menu choice does for one student: grid actions, the device actions, the per-student input locks
// (one patch for that student) and bringing the device back to this application.
import type { LockOptions } from '../../../services/touchControl/touchControlStore';
import type { QuickMenuItem } from './tileState';
import { RETURN_TO_APP_ID } from '../../../services/apps/appInfo';

export const RETURN_TO_APP_FAILED = '앱 실행에 실패했습니다.';

export interface TileActionDeps {
  roomId: number | string | null;
  options(studentId: string): LockOptions;
  patch(roomId: number | string, ids: string[], patch: Partial<LockOptions>): Promise<unknown>;
  launchApp: ((roomId: number | string, appId: string, targets: string[]) => Promise<unknown>) | null;
  hide(studentId: string): void;
  remove(studentId: string): void;
  kick(studentId: string): void;
  wake(roomId: number | string, studentId: string): void;
  restart(roomId: number | string, studentId: string): void;
  /** Presents the student to the class, and ends a presentation; both report their own failures. */
  present?(roomId: number | string, studentId: string): void;
  endPresentation?(): void;
  /** Starts (or ends) drawing together on the student's screen. */
  draw?(studentId: string): void;
  toast(type: 'error', message: string): void;
  t(key: string): string;
}

/** The lock patch a toggle item sends: the opposite of the student's current option. */
export function togglePatch(item: QuickMenuItem, options: LockOptions): Partial<LockOptions> | null {
  if (item === 'lockScreen') return { lockScreen: !options.lockScreen };
  if (item === 'focusMode') return { focusMode: !options.focusMode };
  if (item === 'touchControl') {
    const on = !(options.blockTouch || options.blockMouse);
    return { blockTouch: on, blockMouse: on };
  }
  return null;
}

export async function runTileAction(deps: TileActionDeps, studentId: string, item: QuickMenuItem): Promise<void> {
  const roomId = deps.roomId;
  switch (item) {
    case 'hide':
      return deps.hide(studentId);
    case 'remove':
      return deps.remove(studentId);
    case 'kick':
      return deps.kick(studentId);
    case 'wakeScreen':
      if (roomId !== null) deps.wake(roomId, studentId);
      return;
    case 'presentationStart':
      if (roomId !== null) deps.present?.(roomId, studentId);
      return;
    case 'bidirectionalDrawing':
      deps.draw?.(studentId);
      return;
    case 'presentationEnd':
      deps.endPresentation?.();
      return;
    case 'requestRestart':
      if (roomId !== null) deps.restart(roomId, studentId);
      return;
    case 'returnToApp':
      if (roomId === null) return;
      try {
        if (!deps.launchApp) throw new Error('app launcher unavailable');
        await deps.launchApp(roomId, RETURN_TO_APP_ID, [studentId]);
      } catch {
        deps.toast('error', RETURN_TO_APP_FAILED);
      }
      return;
    default: {
      const patch = togglePatch(item, deps.options(studentId));
      if (!patch || roomId === null) return;
      try {
        await deps.patch(roomId, [studentId], patch);
      } catch {
        deps.toast('error', deps.t('touchControl.blockFailed'));
      }
    }
  }
}
