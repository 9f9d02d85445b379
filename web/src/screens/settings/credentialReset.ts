// Deleting the smart-login credentials of the in-app browser: who may (the teacher's password, the student's vault
// PIN) and the deletion itself. The vault's PIN stays; every credential goes and the vault's session is locked.
import { PIN_TEXTS } from '../../browser/core/autoLoginFlow';
import { isAccountInUseError, statusOf } from '../../services/auth/errors';

export const CREDENTIAL_RESET_TEXTS = {
  passwordTitle: '비밀번호 확인',
  passwordMessage: '스마트 로그인 자격증명 삭제를 위해 비밀번호를 입력하세요',
  noEmail: '저장된 이메일 정보가 없습니다. 다시 로그인해 주세요.',
  wrongPassword: '비밀번호가 일치하지 않습니다.',
} as const;

export interface CredentialResetDeps {
  isPinSet(): Promise<boolean>;
  teacherEmail(): Promise<string | null>;
  /** The account sign-in request alone: resolves when the password is right, rejects with its failure. */
  signIn(email: string, password: string): Promise<unknown>;
  verifyPin(pin: string): Promise<{ success: boolean; locked?: boolean }>;
  credentials(): Promise<{ id: string | number }[]>;
  deleteCredential(id: string | number): Promise<boolean>;
  lockSession(): Promise<void>;
}

// A sign-in refused for its credentials; any other failure (network, service) is not the user's typing.
const REFUSED = new Set([400, 401, 403, 404]);

/** null when the password is the teacher's; else the text the password dialog shows. */
export async function teacherPasswordError(deps: CredentialResetDeps, password: string): Promise<string | null> {
  const email = ((await deps.teacherEmail().catch(() => null)) ?? '').trim();
  if (!email) return CREDENTIAL_RESET_TEXTS.noEmail;
  try {
    await deps.signIn(email, password);
    return null;
  } catch (error) {
    // The password was right; only the account's lease is held elsewhere, and this check claims none.
    if (isAccountInUseError(error)) return null;
    const status = statusOf(error);
    if (status !== null && REFUSED.has(status)) return CREDENTIAL_RESET_TEXTS.wrongPassword;
    return error instanceof Error && error.message ? error.message : CREDENTIAL_RESET_TEXTS.wrongPassword;
  }
}

/** null when the PIN opens the vault; else the text the PIN dialog shows. The vault counts the attempts. */
export async function studentPinError(deps: CredentialResetDeps, pin: string): Promise<string | null> {
  const result = await deps.verifyPin(pin);
  if (result.success) return null;
  return result.locked ? PIN_TEXTS.lockedOut : PIN_TEXTS.wrong;
}

/** Deletes every credential and locks the vault; rejects when any credential stays. */
export async function deleteAllCredentials(deps: CredentialResetDeps): Promise<void> {
  const list = await deps.credentials();
  const kept: (string | number)[] = [];
  for (const credential of list) {
    if (!(await deps.deleteCredential(credential.id))) kept.push(credential.id);
  }
  await deps.lockSession();
  if (kept.length > 0) throw new Error(`${kept.length} of ${list.length} credentials could not be deleted`);
}
