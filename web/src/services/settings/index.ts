// The classroom network settings of this machine and the teacher's receive preferences.
export {
  SettingsService,
  teacherReceivePreferences,
  DEFAULT_TEACHER_BROADCAST_NETWORK_PROFILE,
  DEFAULT_TEACHER_RECEIVE_QUALITY_LEVEL,
} from './settingsService';
export type { TeacherBroadcastNetworkProfile } from './settingsService';
export type { ReceiveLevel, TeacherReceivePreferences } from './receivePreferences';
