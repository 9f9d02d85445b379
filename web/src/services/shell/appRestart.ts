// `AppRestartService`: restarts the application after the class clean-up; inside the shell the process is
// relaunched, elsewhere the page reloads. When that fails the session-recovery record is cleared and navigation
// goes back to class selection alone.
export type RestartPlatform = 'orvel' | 'android' | 'ios' | 'web';
type RestartMethod = 'hard_restart' | 'soft_reset' | 'page_reload';

export interface RestartResult {
  success: boolean;
  platform: RestartPlatform;
  method: RestartMethod;
  error?: string;
}

export interface AppRestartDeps {
  platform(): RestartPlatform;
  cleanup(): Promise<unknown>;
  relaunch(): Promise<unknown>;
  reloadPage(): void;
  clearRecoveryRecord(): Promise<unknown>;
  resetNavigation(routeName: string): void;
}

const causeOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function createAppRestartService(deps: AppRestartDeps) {
  let restarting = false;

  async function softReset(platform: RestartPlatform, cause: unknown): Promise<RestartResult> {
    try {
      await deps.clearRecoveryRecord();
      deps.resetNavigation('ClassSelection');
      return {
        success: true,
        platform,
        method: 'soft_reset',
        error: `Hard restart failed, used soft reset: ${causeOf(cause)}`,
      };
    } catch (error) {
      return { success: false, platform, method: 'soft_reset', error: causeOf(error) };
    }
  }

  return {
    isRestartingNow: (): boolean => restarting,
    async restart(): Promise<RestartResult> {
      const platform = deps.platform();
      if (restarting) return { success: false, platform, method: 'soft_reset', error: 'Restart already in progress' };
      restarting = true;
      try {
        try {
          await deps.cleanup();
        } catch (error) {
          console.warn('[AppRestart] Clean-up before restart failed:', error);
        }
        try {
          if (platform === 'orvel') {
            await deps.relaunch();
            return { success: true, platform, method: 'hard_restart' };
          }
          deps.reloadPage();
          return { success: true, platform, method: 'page_reload' };
        } catch (error) {
          console.error('[AppRestart] Hard restart failed:', error);
          return await softReset(platform, error);
        }
      } finally {
        restarting = false;
      }
    },
  };
}

export type AppRestartService = ReturnType<typeof createAppRestartService>;
