// The feature sockets: one small service per classroom feature on the service socket. The service registry makes
// one of each for the connected transport; screens take them from the registry by name.
export { AppLauncherSocket } from './appLauncherSocket';
export { FileCollectionSocket } from './fileCollectionSocket';
export { FileTransferSocket } from './fileTransferSocket';
export { LessonCollectionSocket } from './lessonCollectionSocket';
export { ScreenShareService } from './screenShareService';
export { ShareUrlSocket } from './shareUrlSocket';
export { TouchControlSocket } from './touchControlSocket';
export { UrlSessionSocket } from './urlSessionSocket';
