// The log store and monitoring events of the page.
export * from './catalogue';
export { getMonitoringConsent, setMonitoringConsent } from './consent';
export { forwardUnlessRecentlyRouted, isConsoleAdapterPrinting } from './echoGuard';
export { logBuffer, type LogRecord, type LogRecordInput } from './logBuffer';
export {
  monitoringLogger,
  recordMonitoringEvent,
  type MonitoringEventInput,
  type MonitoringOptions,
  type MonitoringEventOptions,
} from './monitoringLogger';
export { normalizeOrigin, sameOrigin } from './origin';
export type { MonitoringUploader, PreparedAttachment, RoutedEvent, UploadEvent, UploadSettings } from './uploader';
export { userActionTracker, type UserAction } from './userActionTracker';
