export { appEventBus } from './appEventBus';
export { getAppVersion, getAppVersionAsync, getReleaseName } from './appVersion';
export { OrvelAPI } from './orvelApi';
export { isOrvel } from './platform';
export { windowCommands } from './windowCommands';
