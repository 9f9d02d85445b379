// The sign-in screen and what other screens take from it: device registration and test-school class information.
export { AuthScreen, type AuthScreenProps } from './AuthScreen';
export type { SceneProps } from './authScreenDeps';
export {
  DeviceRegistrationService,
  createDeviceRegistrationService,
  type VerifyCodeResult,
} from './deviceRegistration';
export {
  fetchTestSchoolClassInfo,
  type ClassEntry,
  type ClassInfo,
  type SelectedSchool,
  type TestSchoolClassInfo,
} from './schools';
export { currentSchoolYear } from './schoolYear';
