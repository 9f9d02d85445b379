// The main page's entry module. Its static imports are the shared chunks (the page preloads them beside this
// module); the application entry comes last, through a dynamic import that preloads its own dependencies first.
import { installModulePreload } from './modulePreload';
import 'react';
import '../orvel/shell';
import { installE2EHooks, registerE2EHooks } from '../services';
import { ClassCleanupManager, TouchControlService } from '../services/classroom';
import { setupFetchInterceptor } from '../services/http';
import { registerNetworkDebugReporter, startRendererMonitoring } from '../services/monitoring/upload';
import { installSignalingClientFactory } from '../screenshare/signaling';
import { nativeBroadcastE2EHandle } from '../services/native-broadcast/e2eHandle';
import { teacherNetworkDebugReporter } from '../services/network';
import { BrowserAutoLoginService } from '../services/vault';

declare global {
  // eslint-disable-next-line no-var
  var __DEV__: boolean;
}

globalThis.__DEV__ = false;
installModulePreload();
registerE2EHooks({ TouchControlService, ClassCleanupManager, nativeBroadcast: nativeBroadcastE2EHandle });
void installE2EHooks();
setupFetchInterceptor();
registerNetworkDebugReporter(() => teacherNetworkDebugReporter.start());
installSignalingClientFactory();
void startRendererMonitoring();
// The credential vault: an unlocked session survives a restart, and locks with the screen or a hidden page.
BrowserAutoLoginService.initBackgroundAutoLock();
void BrowserAutoLoginService.restoreSessionPin();
void import('../app/index.web');
