// The renderer's monitoring start: the console capture into the session log, telemetry, the release probe and the
// HTTP error interceptor, in that order. The entry loads this module once the root has drawn, so it runs in the
// wait before "app-ready" instead of before the first frame; the early log buffer keeps what is logged meanwhile.
import { initializeOrvelLogger } from '../app/frame/consoleCapture';
import { sendReleaseProbe } from '../app/root/startup';
import { setupFetchInterceptor } from '../services/http';
import { monitoringLogger } from '../services/monitoring/monitoringLogger';
import { registerNetworkDebugReporter, startRendererMonitoring } from '../services/monitoring/upload';

export async function startPageMonitoring(session: Storage | null): Promise<void> {
  registerNetworkDebugReporter(() =>
    import('../services/network').then(({ teacherNetworkDebugReporter }) => teacherNetworkDebugReporter.start()),
  );
  await initializeOrvelLogger();
  await startRendererMonitoring();
  sendReleaseProbe(session, monitoringLogger);
  setupFetchInterceptor();
}
