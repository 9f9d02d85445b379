// The page's visibility manager, its adapter factory and the console object on the page's global scope.
import { isOrvel } from '../../services/bridge/platform';
import { registerE2EHooks } from '../../services/e2e/e2eHooks';
import { realTimers } from '../../services/http/timers';
import { createGlobalSessionVisibilityConsole, type GlobalSessionVisibilityConsole } from './globalConsole';
import { PauseResumeFactory } from './pauseResumeAdapter';
import { SessionVisibilityManager } from './sessionVisibilityManager';

declare global {
  interface Window {
    GlobalSessionVisibilityManager?: GlobalSessionVisibilityConsole;
  }
}

let installedFor: SessionVisibilityManager | null = null;

export function getSessionVisibilityManager(): SessionVisibilityManager {
  const manager = SessionVisibilityManager.getInstance();
  if (installedFor !== manager && typeof window !== 'undefined') {
    installedFor = manager;
    window.GlobalSessionVisibilityManager = createGlobalSessionVisibilityConsole(manager, realTimers);
    registerE2EHooks({ sessionVisibilityManager: manager });
  }
  return manager;
}

let factory: PauseResumeFactory | null = null;

export function getPauseResumeFactory(): PauseResumeFactory {
  factory ??= new PauseResumeFactory({
    inShell: isOrvel,
    guard: (sessionId) => getSessionVisibilityManager().getPauseGuardDecision(sessionId),
  });
  return factory;
}
