// The main page's entry module. Its static imports are the shared chunks (the page preloads them beside this
// module); the application entry comes last, through a dynamic import that preloads its own dependencies first.
// What the first screen does not need is imported dynamically, so it is neither fetched nor evaluated before the
// root has drawn: the test handles, the monitoring start, the in-app browser's tabs and the file-transfer set-up.
// The stored language's texts load beside the application module; the other language's only when chosen.
import { installModulePreload } from './modulePreload';
import 'react';
import '../ui/fonts.css';
import '../orvel/shell';
import { createEarlyLogBuffer, installErrorFallback, readStoredLanguage, startSplashVideo } from './scriptStart';
import { localeState } from '../i18n/localeState';
import { installE2EHooks } from '../services';
import { pageLocalStorage } from '../services/storage/localStore';
import { vaultSession } from '../services/vault/vaultSession';
import { startKeyframeRequestListener } from '../screenshare/adapter/keyframeStart';
import { markOnce, whenMarked } from '../app/root/startupMarks';

declare global {
  var __DEV__: boolean;
}

globalThis.__DEV__ = false;
markOnce('entry-evaluated');
createEarlyLogBuffer();
startSplashVideo();
installErrorFallback();
installModulePreload();
void localeState.begin(readStoredLanguage(pageLocalStorage()));
void installE2EHooks(() => import('./testHandles'));
// The shell asks for keyframes of capture sessions; the producer that serves the session answers.
startKeyframeRequestListener();
// After "app-ready": the in-app browser's tabs (no tab can exist before the first screen) and file transfer.
void whenMarked('app-ready')
  .then(() => import('./lateStart'))
  .then(({ startLateServices }) => startLateServices())
  .catch((error) => console.error('[index.web] Late start-up failed:', error));
// The credential vault: an unlocked session survives a restart, and locks with the screen or a hidden page.
vaultSession.initBackgroundAutoLock();
void vaultSession.restoreSessionPin();

function sessionStore(): Storage | null {
  try {
    return typeof sessionStorage === 'undefined' ? null : sessionStorage;
  } catch {
    return null;
  }
}

// Settles once the root has drawn, or at the first error before that (a page that fails to start is reported).
function whenRootDrawnOrFailed(): Promise<void> {
  return new Promise((resolve) => {
    const settle = () => {
      window.removeEventListener('error', settle);
      window.removeEventListener('unhandledrejection', settle);
      resolve();
    };
    window.addEventListener('error', settle);
    window.addEventListener('unhandledrejection', settle);
    void whenMarked('app-content-mounted').then(settle);
  });
}

void (async () => {
  console.info('[index.web] Initializing monitoring for renderer');
  await whenRootDrawnOrFailed();
  const { startPageMonitoring } = await import('./rendererMonitoring');
  await startPageMonitoring(sessionStore());
})().catch((error) => console.error('[index.web] Monitoring start-up failed:', error));

markOnce('entry-done');
void import('../app/index.web');
