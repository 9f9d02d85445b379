// The feature sockets: one small service per classroom feature on the service socket. The service registry makes
// one of each for the connected transport; screens take them from the registry by name.
export { AppLauncherSocket, APP_LAUNCH_TIMEOUT_MS } from './appLauncherSocket';
export { FileCollectionSocket, FILE_COLLECTION_TIMEOUT_MS } from './fileCollectionSocket';
export { FileTransferSocket } from './fileTransferSocket';
export {
  LessonCollectionSocket,
  ALREADY_DISTRIBUTING_KEY,
  LESSON_DISTRIBUTE_TIMEOUT_MS,
} from './lessonCollectionSocket';
export {
  ScreenShareService,
  MAX_QUEUED_NOTIFICATIONS,
  type ScreenShareNotification,
  type ScreenShareRoom,
  type TransmitResponse,
} from './screenShareService';
export { ShareUrlSocket, MAX_LOCAL_HISTORY, SHARE_HISTORY_TIMEOUT_MS, type SharedUrlEntry } from './shareUrlSocket';
export { TouchControlSocket, DEFAULT_LOCK_OPTIONS, TOUCH_CONTROL_TEXTS, type LockOptions } from './touchControlSocket';
export { UrlSessionSocket, URL_SESSION_QUERY_TIMEOUT_MS, URL_SESSION_START_TIMEOUT_MS } from './urlSessionSocket';
export type { FeatureSocketDeps, FeatureTransport } from './common';
