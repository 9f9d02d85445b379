// `AuthProvider` and `useAuth`: the sign-in state for the screens. Mounting registers the page's token contract and
// the forced logout, runs the start-up restore once, and shows the teacher MFA dialog while a challenge is pending.
import { createContext, useContext, useEffect, useMemo, useState, useSyncExternalStore, type ReactNode } from 'react';
import { TeacherMfaDialog } from '../../../app/dialogs/mfa/TeacherMfaDialog';
import { registerAuthTokenSource } from '../../contracts/authTokenSource';
import { AuthController, type AuthState, type SetProfileOptions } from './authController';
import { pageAuthDeps } from './authDeps';
import type { AuthMode, Profile } from './profiles';
import type { AuthTokens } from './tokenStore';

export interface AuthContextValue {
  isSaveLogin: boolean;
  setSaveLogin(on: boolean): void;
  authMode: AuthMode;
  setMode(mode: AuthMode): Promise<void>;
  profile: Profile;
  setProfile(profile: Profile, options?: SetProfileOptions): Promise<boolean>;
  setBrowserReceiverProfile(profile: Profile): Promise<boolean>;
  setWhiteboardProfile(profile: Profile): Promise<boolean>;
  setSpecialRoomProfile(profile: Profile): Promise<boolean>;
  updateProfile(pair?: AuthTokens | null, mode?: AuthMode): Promise<boolean>;
  token: AuthTokens | null;
  ensureFreshAuthToken(): Promise<AuthTokens>;
  SignIn(email: string, password: string, saveLogin: boolean): Promise<true>;
  changePassword(password: string): Promise<boolean>;
  SignOut(): Promise<true>;
  hasPermission(permission: string): Promise<boolean>;
  isAuthenticated: boolean;
  isInitializing: boolean;
  mfaChallenge: AuthState['mfaChallenge'];
}

const AuthContext = createContext<AuthContextValue | null>(null);

let pageController: AuthController | null = null;

// The page's one controller, made on first use.
export function getAuthController(): AuthController {
  pageController ??= new AuthController(pageAuthDeps());
  return pageController;
}

export function AuthProvider({ children, controller }: { children?: ReactNode; controller?: AuthController }) {
  const [auth] = useState(() => controller ?? getAuthController());
  const state = useSyncExternalStore(auth.subscribe, auth.getState);

  useEffect(() => auth.attach(registerAuthTokenSource), [auth]);
  useEffect(() => void auth.restore(), [auth]);

  const value = useMemo<AuthContextValue>(
    () => ({
      isSaveLogin: state.isSaveLogin,
      setSaveLogin: (on) => auth.update({ isSaveLogin: on }),
      authMode: state.authMode,
      setMode: (mode) => auth.setMode(mode),
      profile: state.profile,
      setProfile: (profile, options) => auth.setProfile(profile, options),
      setBrowserReceiverProfile: (profile) => auth.setBrowserReceiverProfile(profile),
      setWhiteboardProfile: (profile) => auth.setWhiteboardProfile(profile),
      setSpecialRoomProfile: (profile) => auth.setSpecialRoomProfile(profile),
      updateProfile: (pair, mode) => auth.updateProfile(pair, mode),
      token: state.token,
      ensureFreshAuthToken: () => auth.ensureFreshAuthToken(),
      SignIn: (email, password, saveLogin) => auth.signIn(email, password, saveLogin),
      changePassword: (password) => auth.changePassword(password),
      SignOut: () => auth.signOut(),
      hasPermission: (permission) => auth.hasPermission(permission),
      isAuthenticated: state.isAuthenticated,
      isInitializing: state.isInitializing,
      mfaChallenge: state.mfaChallenge,
    }),
    [auth, state],
  );

  const challenge = state.mfaChallenge;
  return (
    <AuthContext.Provider value={value}>
      {children}
      <TeacherMfaDialog
        visible={challenge !== null}
        setupRequired={challenge?.kind === 'setup'}
        accessToken={challenge?.token.accessToken ?? null}
        loading={state.mfaBusy}
        onVerify={(code, useBackupCode) => void auth.answerMfa(code, useBackupCode)}
        onCancel={() => void auth.cancelMfa()}
      />
    </AuthContext.Provider>
  );
}

export function useAuth(): AuthContextValue {
  const value = useContext(AuthContext);
  if (!value) throw new Error('useAuth must be used inside AuthProvider');
  return value;
}
