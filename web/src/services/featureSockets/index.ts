// The feature sockets: one small service per classroom feature on the service socket. The service registry makes
// one of each for the connected transport; screens take them from the registry by name.
export { AppLauncherSocket } from './appLauncherSocket';
export { FileCollectionSocket } from './fileCollectionSocket';
export { FileTransferSocket } from './fileTransferSocket';
export { LessonCollectionSocket } from './lessonCollectionSocket';
export { ScreenShareService, type ScreenShareNotification, type TransmitResponse } from './screenShareService';
export { ShareUrlSocket, type SharedUrlEntry } from './shareUrlSocket';
export { TouchControlSocket, DEFAULT_LOCK_OPTIONS, type LockOptions } from './touchControlSocket';
export { UrlSessionSocket } from './urlSessionSocket';
export type { FeatureSocketDeps, FeatureTransport } from './common';
