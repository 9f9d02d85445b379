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
  type StatsReportLike,
  type TeacherNetworkContext,
  type TeacherNetworkContextProvider,
} from './teacherNetworkContext';
export {
  classroomServices,
  registerClassroomService,
  type ClassroomServices,
  type DrawingOverlayCleanup,
  type InAppBrowserCleanup,
  type MonitoringCleanup,
  type RealtimeMediaCleanup,
  type ScreenShareCleanup,
  type ServiceSocketsCleanup,
} from './classroomServices';
export {
  deviceRegistrationCheck,
  registerDeviceRegistrationCheck,
  registerWhiteboardDeviceSessions,
  whiteboardDeviceSessions,
  type DeviceRegistrationCheck,
  type WhiteboardDeviceSessions,
  type WhiteboardGrantSession,
} from './deviceChecks';
