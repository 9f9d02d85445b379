// Receiving a share: the layout helpers and styles, the teacher-share reception on a student, the browser receivers'
// share authority on the teacher, and the receivers' controllers (their components live in ui/receivers).
export * from './layout';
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
