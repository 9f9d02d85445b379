// Telemetry upload, log attachments and crash capture of the page.
export { registerNetworkDebugReporter, startRendererMonitoring } from './startRendererMonitoring';
