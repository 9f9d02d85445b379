// Sign-in and sessions: the token store, the profiles, the controller and its React provider.
export { AuthController, type AuthState, type SetProfileOptions } from './authController';
export { pageAuthDeps, type AuthDeps } from './authDeps';
export { configureAutoConnectWatcher, disableAutoConnectWatcher } from './autoConnectWatcher';
export {
  AuthMode,
  buildSocketProfile,
  defaultProfile,
  isBrowserReceiverProfile,
  isSpecialRoomAccount,
  isStudentProfile,
  isTeacherProfile,
  isWhiteboardProfile,
  type Profile,
} from './profiles';
export { AuthTokenStore, type AuthTokens } from './tokenStore';
export { isFreshToken, tokenLifetimeMs } from './tokenLifetime';
