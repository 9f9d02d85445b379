// The main page's entry module. Its static imports are the shared chunks (the page preloads them beside this
// module); the application entry comes last, through a dynamic import that preloads its own dependencies first.
import { installModulePreload } from './modulePreload';
import 'react';
import '../ui/fonts.css';
import '../orvel/shell';
import { createEarlyLogBuffer, installErrorFallback, startSplashVideo } from './scriptStart';
import { initializeOrvelLogger } from '../app/frame/consoleCapture';
import { sendReleaseProbe } from '../app/root/startup';
import { installE2EHooks, registerE2EHooks } from '../services';
import { ClassCleanupManager, TouchControlService } from '../services/classroom';
import { registerPageBrowser } from '../browser/tabs/pageBrowser';
import { setupFetchInterceptor } from '../services/http';
import { monitoringLogger } from '../services/monitoring/monitoringLogger';
import { registerNetworkDebugReporter, startRendererMonitoring } from '../services/monitoring/upload';
import { installSignalingClientFactory, SignalingClient } from '../screenshare/signaling';
import { buildIceConfiguration } from '../screenshare/peers/iceConfiguration';
import { installFileTransferPeerSupport } from '../services/fileTransfer/transport';
import { fileTransportE2EHandle } from '../services/fileTransfer/transport/e2eHandle';
import { fileTransferE2EHandle } from '../services/fileTransfer/send/e2eHandle';
import { sweepPartialReceiveFiles } from '../services/fileTransfer/receive';
import { createSocketBridge } from '../services/socket/socketFactory';
import { nativeBroadcastE2EHandle } from '../screenshare/native-broadcast/e2eHandle';
import { orvelWebRTCE2EHandle } from '../screenshare/orvel-webrtc/e2eHandle';
import { lanesE2EHandle } from '../screenshare/lanes/e2eHandle';
import { startKeyframeRequestListener } from '../screenshare/adapter';
import { studentShareE2EHandle } from '../screenshare/adapter/e2eHandle';
import { teacherNetworkDebugReporter } from '../services/network';
import { BrowserAutoLoginService } from '../services/vault';
import { markOnce } from '../app/root/startupMarks';

declare global {
  var __DEV__: boolean;
}

globalThis.__DEV__ = false;
markOnce('entry-evaluated');
createEarlyLogBuffer();
startSplashVideo();
installErrorFallback();
installModulePreload();
registerE2EHooks({
  TouchControlService,
  ClassCleanupManager,
  nativeBroadcast: nativeBroadcastE2EHandle,
  orvelWebRTC: orvelWebRTCE2EHandle,
  fileTransport: fileTransportE2EHandle,
  fileTransfer: fileTransferE2EHandle,
  lanes: lanesE2EHandle,
  studentShare: studentShareE2EHandle,
});
registerPageBrowser();
void installE2EHooks();
registerNetworkDebugReporter(() => teacherNetworkDebugReporter.start());
installSignalingClientFactory();
// The shell asks for keyframes of capture sessions; the producer that serves the session answers.
startKeyframeRequestListener();
// File bytes go peer to peer on data channels with a signalling client of their own beside the room's.
installFileTransferPeerSupport({
  createSignaling: (serverUrl, clientId, handlers) =>
    new SignalingClient(serverUrl, clientId, { ...handlers }, createSocketBridge()),
  rtcConfiguration: () => buildIceConfiguration(),
});
// A file whose receipt a crash cut short is removed at the next start, not only when the next class begins.
void sweepPartialReceiveFiles().catch((error) => console.warn('[FileReceiver] Partial file sweep failed:', error));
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
