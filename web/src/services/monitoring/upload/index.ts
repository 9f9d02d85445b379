// Telemetry upload, log attachments and crash capture of the page.
export { createMonitoringUpload } from './monitoringUpload';
export { createIngestClient } from './ingest';
export { registerRendererMemoryGauge } from './memorySampler';
export { installNavigationLoopMonitor, type NavigationStateSource } from './navigationLoop';
export {
  clearPendingFatals,
  registerNetworkDebugReporter,
  removePendingFatal,
  replayPendingFatals,
  startRendererMonitoring,
  storePendingFatal,
} from './startRendererMonitoring';
