// What the sign-in state holds; the controller owns it, its start-up restore patches it.
import type { MfaChallenge } from '../teacherMfa';
import type { AuthMode, Profile } from './profiles';
import type { AuthTokens } from './tokenStore';

export interface AuthState {
  isSaveLogin: boolean;
  authMode: AuthMode;
  profile: Profile;
  token: AuthTokens | null;
  isAuthenticated: boolean;
  isInitializing: boolean;
  mfaChallenge: MfaChallenge | null;
  mfaBusy: boolean;
}
