// The provider as the screens see it: mounting restores once and registers the token contract, `useAuth` gives the
// state, and a pending MFA challenge opens the dialog whose answers reach the provider.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MFA_DIALOG_TEXTS, TeacherMfaDialog } from '../app/dialogs/mfa/TeacherMfaDialog';
import '../testing/fakeNativeStores';
import { installFakeOrvel, type FakeOrvel } from '../testing/fakeOrvel';
import { MemoryKeyValueStore } from '../testing/memoryKeyValueStore';
import { AUTH_NOW, jwt, scriptedAuthDeps } from '../testing/scriptedAuthDeps';
import { HalvThemeProvider } from './ThemeProvider';
import { authTokenSource } from '../services/contracts/authTokenSource';
import { resetStorageHelperForTests, StorageHelper } from '../services/storage/storageHelper';
import { MFA_TEXTS } from '../services/auth/teacherMfa';
import { AuthController } from '../services/auth/provider/authController';
import { AuthProvider, useAuth, type AuthContextValue } from './AuthProvider';
import { AuthMode } from '../services/auth/provider/profiles';

let fake: FakeOrvel;
let events: string[];

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  localStorage.clear();
  fake = installFakeOrvel();
  resetStorageHelperForTests({ now: () => AUTH_NOW, sleep: async () => undefined });
  events = [];
});

afterEach(() => {
  cleanup();
  fake.uninstall();
  vi.restoreAllMocks();
});

function mount(auth: AuthController) {
  let seen: AuthContextValue | null = null;
  function Probe() {
    seen = useAuth();
    return <div data-testid="mode">{`${seen.authMode}:${seen.isInitializing}`}</div>;
  }
  const view = render(
    <HalvThemeProvider store={new MemoryKeyValueStore()}>
      <AuthProvider controller={auth} mfaDialog={TeacherMfaDialog}>
        <Probe />
      </AuthProvider>
    </HalvThemeProvider>,
  );
  return { view, auth: () => seen! };
}

describe('AuthProvider', () => {
  it('restores once, registers the token contract while mounted and answers the MFA dialog', async () => {
    const pair = { accessToken: jwt(3600, 'saved'), refreshToken: 'refresh-saved' };
    await StorageHelper.setTeacherAutoLogin(pair.accessToken, pair.refreshToken);
    const gate = vi.fn(async () => {
      await StorageHelper.clearAllAutoLoginData();
      return { allowed: false as const, challenge: { kind: 'setup' as const, token: pair, resumeAutoLogin: true } };
    });
    const controller = new AuthController(scriptedAuthDeps(events, { mfaGate: gate }));
    const { view, auth } = mount(controller);

    await waitFor(() => expect(screen.getByTestId('mode').textContent).toBe(`${AuthMode.Teacher}:false`));
    expect(gate).toHaveBeenCalledTimes(1);
    expect(auth().mfaChallenge).toMatchObject({ kind: 'setup' });
    expect(screen.getByText(MFA_DIALOG_TEXTS.titleSetup)).toBeTruthy();

    // While mounted the socket's fresh-token request reaches the provider.
    controller.tokenStore.setTokens(pair.accessToken, pair.refreshToken);
    expect(await authTokenSource.getFreshAuthToken()).toBe(pair.accessToken);

    await act(async () => fireEvent.click(screen.getByText(MFA_DIALOG_TEXTS.later)));
    await waitFor(() => expect(auth().mfaChallenge).toBeNull());
    expect(screen.queryByText(MFA_DIALOG_TEXTS.titleSetup)).toBeNull();
    expect(auth().isSaveLogin).toBe(false);
    expect(events).toContain(`info toast ${MFA_TEXTS.cancelled}`);

    view.unmount();
    expect(await authTokenSource.getFreshAuthToken()).toBeNull(); // the stored tokens were cleared
  });
});
