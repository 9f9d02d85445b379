// `AuthProvider` and `useAuth`: the sign-in state for the screens. Mounting registers the page's token contract and
// the forced logout, runs the start-up restore once, and shows the teacher MFA dialog while a challenge is pending.
import {
  createContext,
  useContext,
  useEffect,
  useMemo,
  useState,
  useSyncExternalStore,
  type ComponentType,
  type ReactNode,
} from 'react';
import { registerAuthTokenSource } from '../services/contracts/authTokenSource';
import { AuthController, type AuthState, type SetProfileOptions } from '../services/auth/provider/authController';
import { getAuthController } from '../services/auth/provider/pageAuth';
import type { AuthMode, Profile } from '../services/auth/provider/profiles';
import type { AuthTokens } from '../services/auth/provider/tokenStore';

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

export { getAuthController };

/** What the sign-in flow shows while the service asks for a second factor; app/ hands in its dialog. */
export interface MfaDialogProps {
  visible: boolean;
  setupRequired: boolean;
  accessToken: string | null;
  loading: boolean;
  onVerify(code: string, useBackupCode: boolean): void;
  onCancel(): void;
}

export function AuthProvider({
  children,
  controller,
  mfaDialog: MfaDialog,
  restoreAfter,
}: {
  children?: ReactNode;
  controller?: AuthController;
  /** Without one (tests, pages that never sign in) a second-factor challenge shows nothing. */
  mfaDialog?: ComponentType<MfaDialogProps>;
  /** The stored sign-in is restored once this settles (the page's start-up clean-up); at once without one. */
  restoreAfter?: Promise<unknown>;
}) {
  const [auth] = useState(() => controller ?? getAuthController());
  const state = useSyncExternalStore(auth.subscribe, auth.getState);

  useEffect(() => auth.attach(registerAuthTokenSource), [auth]);
  useEffect(() => {
    if (!restoreAfter) {
      void auth.restore();
      return;
    }
    let live = true;
    const restore = () => void (live && auth.restore());
    void restoreAfter.then(restore, restore);
    return () => {
      live = false;
    };
  }, [auth, restoreAfter]);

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
      {MfaDialog && (
        <MfaDialog
          visible={challenge !== null}
          setupRequired={challenge?.kind === 'setup'}
          accessToken={challenge?.token.accessToken ?? null}
          loading={state.mfaBusy}
          onVerify={(code, useBackupCode) => void auth.answerMfa(code, useBackupCode)}
          onCancel={() => void auth.cancelMfa()}
        />
      )}
    </AuthContext.Provider>
  );
}

export function useAuth(): AuthContextValue {
  const value = useContext(AuthContext);
  if (!value) throw new Error('useAuth must be used inside AuthProvider');
  return value;
}
