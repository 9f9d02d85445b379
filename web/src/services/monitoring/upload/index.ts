// Telemetry upload, log attachments and crash capture of the page.
export { registerRendererMemoryGauge } from './memorySampler';
export { registerNetworkDebugReporter, startRendererMonitoring } from './startRendererMonitoring';
// The page's fatal-report functions, for the crash paths of the page and its windows.
export {
  /** @public */ clearPendingFatals,
  /** @public */ removePendingFatal,
  /** @public */ replayPendingFatals,
  /** @public */ storePendingFatal,
} from './startRendererMonitoring';
