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

function mount(auth: AuthController, restoreAfter?: Promise<unknown>) {
  let seen: AuthContextValue | null = null;
  function Probe() {
    seen = useAuth();
    return <div data-testid="mode">{`${seen.authMode}:${seen.isInitializing}`}</div>;
  }
  const view = render(
    <HalvThemeProvider store={new MemoryKeyValueStore()}>
      <AuthProvider controller={auth} mfaDialog={TeacherMfaDialog} restoreAfter={restoreAfter}>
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

  // The page's start-up clean-up runs first: nothing of the stored sign-in is read until it has settled, and a
  // failed clean-up still lets the restore go on.
  it.each([
    ['settles', (gate: { resolve(): void; reject(): void }) => gate.resolve()],
    ['fails', (gate: { resolve(): void; reject(): void }) => gate.reject()],
  ])('restores only once the clean-up it waits for %s', async (_, settle) => {
    const pair = { accessToken: jwt(3600, 'saved'), refreshToken: 'refresh-saved' };
    await StorageHelper.setTeacherAutoLogin(pair.accessToken, pair.refreshToken);
    const controller = new AuthController(scriptedAuthDeps(events));
    const restore = vi.spyOn(controller, 'restore');
    const gate = { resolve: () => undefined, reject: () => undefined } as { resolve(): void; reject(): void };
    const cleanupDone = new Promise<void>((resolve, reject) =>
      Object.assign(gate, { resolve, reject: () => reject(new Error('clean-up failed')) }),
    );
    mount(controller, cleanupDone);

    await act(async () => undefined);
    expect(restore).not.toHaveBeenCalled();
    expect(screen.getByTestId('mode').textContent).toMatch(/:true$/);

    settle(gate);
    await waitFor(() => expect(screen.getByTestId('mode').textContent).toBe(`${AuthMode.Teacher}:false`));
    expect(restore).toHaveBeenCalledTimes(1);
  });
});
