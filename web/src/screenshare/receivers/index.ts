// Receiving a share: the layout helpers and styles, the teacher-share reception on a student, the browser receivers'
// share authority on the teacher, the receivers' controllers and components, and the gateway that picks one.
export * from './layout';
export * from './styles';
export * from './videoSurface';
export * from './teacherShareReception';
export * from './browserReceiverAuthority';
export * from './teacherShareReceiverController';
export {
  ScreenShareReceiverController,
  resolveEntry,
  isThumbnailMode,
  type ReceiverIdentity,
} from './screenShareReceiverController';
export * from './receiverServices';
export { OrvelTeacherShareReceiver } from './OrvelTeacherShareReceiver';
export { OrvelScreenShareReceiver, type ReceiverProps } from './OrvelScreenShareReceiver';
export { ReceiverGateway } from './ReceiverGateway';
