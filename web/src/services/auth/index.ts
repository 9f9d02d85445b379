// Sign-in services: the active-login lease, student sessions, the teacher auto-login MFA, the crash-recovery
// records and the error kinds sign-in reports.
export {
  ActiveLoginService,
  claimTeacherLease,
  getActiveLoginService,
  RENEWAL_INTERVAL_MS,
  TeacherLeaseMissingError,
  type ActiveLoginLease,
} from './activeLoginService';
export {
  getStudentSessionService,
  StudentSessionService,
  type ClaimResult,
  type StudentSession,
} from './studentSessionService';
export {
  AccountInUseError,
  isAccountInUseError,
  retryAfterMs,
  StudentSessionUnavailableError,
  TestSchoolUnavailableError,
  toActiveLoginError,
  toTestSchoolError,
} from './errors';
export {
  checkTeacherAutoLoginMfa,
  exchangeForAutoLogin,
  MFA_TEXTS,
  onMfaCancel,
  onMfaVerify,
  pageOtpEnrolment,
  startOtpSetup,
  verifyMfa,
  verifyOtpSetup,
  type MfaChallenge,
  type MfaSignInState,
  type MfaTokenPair,
} from './teacherMfa';
export {
  getSessionRecoveryHelper,
  isHardFailure,
  SessionRecoveryHelper,
  type RecoveryRecord,
  type RecoveryRecordInput,
} from './sessionRecoveryHelper';
