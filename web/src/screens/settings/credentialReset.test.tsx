// Deleting the smart-login credentials: the teacher's password check, the student's PIN, the deletion that reports
// a credential it could not delete, and the row's flow from the password dialog to the confirmation.
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { PIN_TEXTS } from '../../browser/core/autoLoginFlow';
import { AccountInUseError } from '../../services/auth/errors';
import { PasswordDialog, PASSWORD_DIALOG_TEXTS } from '../../app/prompts/PasswordDialog';
import { HalvThemeProvider } from '../../providers/ThemeProvider';
import { appAlert, type AlertButton } from '../../ui/appAlert';
import { AppServicesProvider, type AppServices } from '../../ui/appServices/appServices';
import { CredentialResetSection } from './CredentialResetSection';
import {
  CREDENTIAL_RESET_TEXTS,
  deleteAllCredentials,
  studentPinError,
  teacherPasswordError,
  type CredentialResetDeps,
} from './credentialReset';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const httpError = (status: number, message = 'refused') => Object.assign(new Error(message), { response: { status } });

function vault(overrides: Partial<CredentialResetDeps> = {}): CredentialResetDeps {
  return {
    isPinSet: vi.fn(async () => true),
    teacherEmail: vi.fn(async () => 'teacher@school.test'),
    signIn: vi.fn(async () => ({ accessToken: 'a', refreshToken: 'r' })),
    verifyPin: vi.fn(async () => ({ success: true })),
    credentials: vi.fn(async () => [{ id: 'server_1' }, { id: 2 }]),
    deleteCredential: vi.fn(async () => true),
    lockSession: vi.fn(async () => undefined),
    ...overrides,
  };
}

describe('teacher password check', () => {
  it.each<[string, Partial<CredentialResetDeps>, string | null]>([
    ['accepts the right password', {}, null],
    [
      'accepts a password whose account is in use elsewhere',
      { signIn: async () => Promise.reject(new AccountInUseError('in use')) },
      null,
    ],
    ['needs the stored e-mail', { teacherEmail: async () => '  ' }, CREDENTIAL_RESET_TEXTS.noEmail],
    [
      'refuses a wrong password',
      { signIn: async () => Promise.reject(httpError(401)) },
      CREDENTIAL_RESET_TEXTS.wrongPassword,
    ],
    [
      'names a failure that is not the password',
      { signIn: async () => Promise.reject(httpError(503, 'Service down')) },
      'Service down',
    ],
  ])('%s', async (_, overrides, expected) => {
    expect(await teacherPasswordError(vault(overrides), 'secret')).toBe(expected);
  });

  it('signs in with the stored e-mail and the typed password', async () => {
    const deps = vault();
    await teacherPasswordError(deps, 'secret');
    expect(deps.signIn).toHaveBeenCalledWith('teacher@school.test', 'secret');
  });
});

describe('student PIN and deletion', () => {
  it.each([
    [{ success: true }, null],
    [{ success: false }, PIN_TEXTS.wrong],
    [{ success: false, locked: true }, PIN_TEXTS.lockedOut],
  ])('the vault answering %j shows %s', async (answer, expected) => {
    expect(await studentPinError(vault({ verifyPin: async () => answer }), '123456')).toBe(expected);
  });

  it('deletes every credential, locks the vault, and fails when one stays', async () => {
    const deps = vault({ deleteCredential: vi.fn(async (id) => id !== 2) });
    await expect(deleteAllCredentials(deps)).rejects.toThrow('1 of 2 credentials');
    expect(deps.deleteCredential).toHaveBeenCalledTimes(2);
    expect(deps.lockSession).toHaveBeenCalled();
  });
});

describe('credential reset row', () => {
  function row(deps: CredentialResetDeps, teacher = true) {
    const alerts: { title: string; message: string; buttons?: AlertButton[] }[] = [];
    vi.spyOn(appAlert, 'alert').mockImplementation((title, message, buttons) => {
      alerts.push({ title, message: message ?? '', buttons });
    });
    const memory = { get: async () => null, set: async () => undefined, remove: async () => undefined };
    const services = { PasswordPrompt: PasswordDialog } as Partial<AppServices> as AppServices;
    const view = render(
      <HalvThemeProvider store={memory}>
        <AppServicesProvider services={services}>
          <CredentialResetSection deps={deps} teacher={teacher} row={(button) => button} />
        </AppServicesProvider>
      </HalvThemeProvider>,
    );
    return { view, alerts };
  }

  it('without a PIN only says there is nothing to delete', async () => {
    const deps = vault({ isPinSet: async () => false });
    const { view, alerts } = row(deps);
    await act(async () => void fireEvent.click(view.getByTestId('settings-credentials-reset')));
    expect(alerts.map((alert) => alert.message)).toEqual(['settings.general.smartLogin.resetCredentials.noPinSet']);
    expect(view.queryByRole('dialog')).toBeNull();
  });

  it('asks the teacher again after a wrong password, checking each one, then confirms and deletes', async () => {
    let right = false;
    let answer = (_: unknown) => undefined as unknown;
    const deps = vault({
      signIn: vi.fn(
        () =>
          new Promise((resolve, reject) => {
            answer = () => (right ? resolve({}) : reject(httpError(401)));
          }),
      ),
    });
    const { view, alerts } = row(deps);
    await act(async () => void fireEvent.click(view.getByTestId('settings-credentials-reset')));
    const dialog = view.getByRole('dialog');
    expect(dialog.textContent).toContain(CREDENTIAL_RESET_TEXTS.passwordMessage);
    const input = view.getByPlaceholderText(PASSWORD_DIALOG_TEXTS.placeholder);
    const confirm = () => view.getByRole('button', { name: /확인/ });

    fireEvent.change(input, { target: { value: 'wrong' } });
    await act(async () => void fireEvent.click(confirm()));
    // While the password is checked the button says so and typing is ignored.
    expect(confirm().textContent).toBe(PASSWORD_DIALOG_TEXTS.verifying);
    fireEvent.change(input, { target: { value: 'changed' } });
    expect((input as HTMLInputElement).value).toBe('wrong');
    await act(async () => void answer(null));
    expect(view.getByRole('alert').textContent).toBe(CREDENTIAL_RESET_TEXTS.wrongPassword);
    expect(alerts).toEqual([]);

    right = true;
    await act(async () => void fireEvent.click(confirm()));
    await act(async () => void answer(null));
    expect(view.queryByRole('dialog')).toBeNull();
    expect(alerts[0].title).toBe('settings.general.smartLogin.resetCredentials.confirmTitle');
    expect(deps.deleteCredential).not.toHaveBeenCalled();
    await act(async () => alerts[0].buttons?.find((button) => button.style === 'destructive')?.onPress?.());
    expect(deps.deleteCredential).toHaveBeenCalledTimes(2);
    expect(alerts[1].message).toBe('settings.general.smartLogin.resetCredentials.success');
  });
});
