export { appEventBus } from './appEventBus';
export {
  getAppVersion,
  getAppVersionAsync,
  getReleaseName,
  normalizeEnvironment,
  type Environment,
} from './appVersion';
export { invoke, safeInvoke } from './invoke';
export { OrvelAPI, type AppInfo, type LocaleTexts } from './orvelApi';
export {
  getMonitoringPlatform,
  getPlatformInfo,
  getPlatformName,
  isOrvel,
  NATIVE_MONITORING_PLATFORM,
  type PlatformInfo,
  type PlatformName,
} from './platform';
export { windowCommands, type WindowBounds, type WindowState } from './windowCommands';
