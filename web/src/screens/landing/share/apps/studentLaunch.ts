// A student's answer to the teacher's launch requests on this desktop client: the request to come back to this
// application restores, shows and focuses the main window and reports how it went; any other app cannot be opened
// here, so the student sees a notice and no result is sent (the teacher's panel shows no response). Free of React.
import { RETURN_TO_APP_ID } from '../../../../services/apps/appInfo';
import { fromRoomHost } from '../../../../services/room/hostOnly';

type Json = Record<string, unknown>;

export interface StudentLaunchDeps {
  window: { unminimize(): Promise<unknown>; show(): Promise<unknown>; focus(): Promise<unknown> };
  sendLaunchResult(roomId: unknown, appId: unknown, success: boolean, error?: unknown): Promise<void>;
  notify(type: 'info' | 'error', message: string): void;
  log: Pick<Console, 'warn' | 'error'>;
  t(key: string): string;
  /** The room's current host: only its requests are answered. */
  hostId(): string | null;
}

export async function answerLaunchRequest(deps: StudentLaunchDeps, data: Json): Promise<void> {
  if (!fromRoomHost(deps, 'App launch', data)) return;
  if (data.appId !== RETURN_TO_APP_ID) {
    deps.notify('info', deps.t('remoteLauncher.student.webUnsupported'));
    return;
  }
  let error: string | null = null;
  try {
    await deps.window.unminimize();
    await deps.window.show();
    await deps.window.focus();
  } catch (caught) {
    error = caught instanceof Error ? caught.message : String(caught);
    deps.log.error('[RemoteLauncher] Returning to the app failed:', caught);
    deps.notify('error', deps.t('remoteLauncher.student.returnFailed'));
  }
  try {
    await deps.sendLaunchResult(data.roomId, data.appId, error === null, error ?? undefined);
  } catch (caught) {
    deps.log.warn('[RemoteLauncher] Launch result not sent:', caught);
  }
}
