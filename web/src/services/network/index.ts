// The classroom network: the bitrate budget, the share feedback and the teacher's network debug reporter.
export {
  classroomNetworkBudget,
  createClassroomNetworkBudget,
  perStudentBitrate,
  selectionForQualityMode,
  type ClassroomNetworkBudget,
  type NetworkSelection,
  type NetworkSnapshot,
} from './classroomNetworkBudget';
export { createShareNetworkFeedback, shareNetworkFeedback, type ShareNetworkFeedback } from './shareNetworkFeedback';
export { receiveDelta, summariseReceiveFailure, type ReceiveFailure } from './receiveFailure';
export type { NetworkTier } from './tierController';
export {
  createTeacherNetworkDebugReporter,
  teacherNetworkDebugReporter,
  type TeacherNetworkDebugReporter,
} from './teacherNetworkDebugReporter';
