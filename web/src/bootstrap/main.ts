// The main page's entry module. Its static imports are the shared chunks (the page preloads them beside this
// module); the application entry comes last, through a dynamic import that preloads its own dependencies first.
// What the first screen does not need (the test handles, the file-transfer set-up) is imported
// dynamically, so it is neither fetched nor evaluated before "app-ready".
import { installModulePreload } from './modulePreload';
import 'react';
import '../ui/fonts.css';
import '../orvel/shell';
import { createEarlyLogBuffer, installErrorFallback, startSplashVideo } from './scriptStart';
import { initializeOrvelLogger } from '../app/frame/consoleCapture';
import { sendReleaseProbe } from '../app/root/startup';
import { installE2EHooks } from '../services';
import { registerPageBrowser } from '../browser/tabs/pageBrowser';
import { setupFetchInterceptor } from '../services/http';
import { monitoringLogger } from '../services/monitoring/monitoringLogger';
import { registerNetworkDebugReporter, startRendererMonitoring } from '../services/monitoring/upload';
import { BrowserAutoLoginService } from '../services/vault';
import { installSignalingClientFactory } from '../screenshare/signaling';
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
registerPageBrowser();
void installE2EHooks(() => import('./testHandles'));
registerNetworkDebugReporter(() =>
  import('../services/network').then(({ teacherNetworkDebugReporter }) => teacherNetworkDebugReporter.start()),
);
// A room the last run left may be rejoined while the splash still shows: its signalling is there from the start.
installSignalingClientFactory();
// The shell asks for keyframes of capture sessions; the producer that serves the session answers.
startKeyframeRequestListener();
// File transfer is set up once the first screen has shown; no file moves before a class has been joined.
void whenMarked('app-ready')
  .then(() => import('./lateStart'))
  .then(({ startLateServices }) => startLateServices())
  .catch((error) => console.error('[index.web] Late start-up failed:', error));
// The credential vault: an unlocked session survives a restart, and locks with the screen or a hidden page.
BrowserAutoLoginService.initBackgroundAutoLock();
void BrowserAutoLoginService.restoreSessionPin();

function sessionStore(): Storage | null {
  try {
    return typeof sessionStorage === 'undefined' ? null : sessionStorage;
  } catch {
    return null;
  }
}

void (async () => {
  console.info('[index.web] Initializing monitoring for renderer');
  await initializeOrvelLogger();
  await startRendererMonitoring();
  sendReleaseProbe(sessionStore(), monitoringLogger);
  setupFetchInterceptor();
})().catch((error) => console.error('[index.web] Monitoring start-up failed:', error));

markOnce('entry-done');
void import('../app/index.web');
