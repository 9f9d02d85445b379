// The app tab's two requests: launch a catalogue app on the chosen students (optionally switching their focus mode
// on afterwards) and call them back to this application. Free of React; the tab hands in its parts.
import { launchConfigOf, RETURN_TO_APP_ID, type CatalogApp } from '../../../../services/apps/appInfo';
import type { LastShareInfo } from '../shareStatus';

type T = (key: string, values?: Record<string, unknown>) => string;
type NoticeType = 'success' | 'error' | 'warning' | 'info';

export const LAUNCH_TEXTS = {
  noApp: '앱을 선택해주세요.',
  noStudents: '학생을 선택해주세요.',
  appGone: '앱 정보를 찾을 수 없습니다.',
  noConfig: '앱 실행 설정이 없습니다. 관리자에게 문의하세요.',
  requestedSuffix: '명에게 앱 실행을 요청했습니다.',
  failed: '앱 실행에 실패했습니다.',
} as const;

export const LAUNCHER_NOT_READY = 'AppLauncherSocketService is not ready';

export interface AppLauncher {
  launchApp(roomId: unknown, appId: unknown, targetStudents: unknown, appConfig: unknown): Promise<unknown>;
}

export interface AppLaunchDeps {
  roomId: string | number;
  /** The page's launcher socket, or null before it is ready. */
  launcher(): AppLauncher | null;
  getAllApps(): Promise<CatalogApp[]>;
  setFocusMode(roomId: string | number, studentIds: string[]): Promise<unknown>;
  clearResults(): void;
  setLastInfo(info: LastShareInfo): void;
  notify(type: NoticeType, message: string): void;
  now(): number;
  log: Pick<Console, 'warn' | 'error'>;
  t: T;
}

const messageOf = (error: unknown): string => (error instanceof Error ? error.message : '');

function readyLauncher(deps: AppLaunchDeps): AppLauncher {
  const launcher = deps.launcher();
  if (!launcher) {
    deps.log.error(`[useAppLauncher] ${LAUNCHER_NOT_READY}`);
    throw new Error(LAUNCHER_NOT_READY);
  }
  return launcher;
}

/** True when the request was sent. */
export async function launchApp(
  deps: AppLaunchDeps,
  app: CatalogApp | null,
  targets: string[],
  focusMode: boolean,
): Promise<boolean> {
  if (!app) {
    deps.notify('error', LAUNCH_TEXTS.noApp);
    return false;
  }
  if (targets.length === 0) {
    deps.notify('error', LAUNCH_TEXTS.noStudents);
    return false;
  }
  deps.clearResults();
  deps.setLastInfo({ targetStudentIds: [...targets], startedAt: deps.now() });
  try {
    const found = (await deps.getAllApps()).find((entry) => entry.app_id === app.app_id);
    if (!found) {
      deps.notify('error', LAUNCH_TEXTS.appGone);
      return false;
    }
    const config = launchConfigOf(found, deps.log);
    if (!config) {
      deps.notify('error', LAUNCH_TEXTS.noConfig);
      return false;
    }
    await readyLauncher(deps).launchApp(deps.roomId, found.app_id, targets, config);
    deps.notify('success', `${targets.length}${LAUNCH_TEXTS.requestedSuffix}`);
    if (focusMode) {
      try {
        await deps.setFocusMode(deps.roomId, targets);
      } catch (error) {
        deps.log.warn('[ShareAppTab] Focus mode after launch failed:', error);
      }
    }
    return true;
  } catch (error) {
    deps.log.error('[ShareAppTab] Launch failed:', error);
    deps.notify('error', messageOf(error) || LAUNCH_TEXTS.failed);
    return false;
  }
}

export async function returnToApp(deps: AppLaunchDeps, targets: string[]): Promise<boolean> {
  if (targets.length === 0) {
    deps.notify('error', LAUNCH_TEXTS.noStudents);
    return false;
  }
  deps.clearResults();
  deps.setLastInfo({ targetStudentIds: [...targets], startedAt: deps.now() });
  try {
    await readyLauncher(deps).launchApp(deps.roomId, RETURN_TO_APP_ID, targets, null);
    deps.notify('success', deps.t('remoteLauncher.returnToApp.success', { count: targets.length }));
    return true;
  } catch (error) {
    deps.log.error('[ShareAppTab] Return to app failed:', error);
    deps.notify('error', messageOf(error) || deps.t('remoteLauncher.returnToApp.error'));
    return false;
  }
}
