// Interfaces that one area offers and another fills, so that neither imports the other.
export { authTokenSource, registerAuthTokenSource, type AuthTokenSource } from './authTokenSource';
export {
  cleanupRegistry,
  installCleanupOrchestrator,
  type CleanupOptions,
  type CleanupParticipant,
  type CleanupRegistry,
  type CleanupResult,
} from './cleanupOrchestrator';
export {
  registerSurveillanceLaneRebuild,
  scheduleSurveillanceLaneRebuildAfterRejoin,
  type SurveillanceLaneRebuild,
} from './surveillanceLanes';
export {
  currentTeacherNetworkContext,
  registerTeacherNetworkContext,
  type PeerConnectionLike,
  type TeacherNetworkContext,
} from './teacherNetworkContext';
export { classroomServices, registerClassroomService, type ClassroomServices } from './classroomServices';
export {
  deviceRegistrationCheck,
  registerDeviceRegistrationCheck,
  registerWhiteboardDeviceSessions,
  whiteboardDeviceSessions,
  type DeviceRegistrationCheck,
  type WhiteboardDeviceSessions,
} from './deviceChecks';
