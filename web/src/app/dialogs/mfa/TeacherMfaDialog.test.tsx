// The MFA dialog through the DOM: input rules, the enrolment steps, the error texts, copying and the reset on close.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { serviceFailure } from '../../../testing/serviceFailures';
import { MemoryKeyValueStore } from '../../../testing/memoryKeyValueStore';
import type { OtpEnrolmentCalls } from '../../../services/auth/teacherMfa';
import { HalvThemeProvider } from '../../../providers/ThemeProvider';
import { qrPath } from '../../../ui/QrCode';
import { MFA_DIALOG_TEXTS as T, TeacherMfaDialog, type TeacherMfaDialogProps } from './TeacherMfaDialog';

afterEach(() => cleanup());

const ENROLMENT = { otpauthUrl: 'otpauth://totp/Tovanta:t%40x?secret=ABCDEFGH&issuer=Tovanta', secret: 'ABCDEFGH' };
const BACKUP = ['AAAA-BBBB-CCCC', 'DDDD-EEEE-FFFF'];

function setup(overrides: Partial<TeacherMfaDialogProps> = {}) {
  const onVerify = vi.fn();
  const onCancel = vi.fn();
  const copied: string[] = [];
  const enrolment: OtpEnrolmentCalls = {
    setup: vi.fn(async () => ENROLMENT),
    verifySetup: vi.fn(async () => BACKUP),
  };
  const props: TeacherMfaDialogProps = {
    visible: true,
    setupRequired: false,
    accessToken: 'access-1',
    loading: false,
    onVerify,
    onCancel,
    enrolment,
    copy: async (text) => (copied.push(text), true),
    ...overrides,
  };
  const tree = (next: Partial<TeacherMfaDialogProps>) => (
    <HalvThemeProvider store={new MemoryKeyValueStore()}>
      <TeacherMfaDialog {...props} {...next} />
    </HalvThemeProvider>
  );
  const view = render(tree({}));
  return {
    ...view,
    onVerify,
    onCancel,
    enrolment,
    copied,
    rerenderWith: (next: Partial<TeacherMfaDialogProps>) => view.rerender(tree(next)),
  };
}

const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
const field = (label: string) => (screen.getByLabelText(label) as HTMLInputElement).value;
const click = async (name: string) => {
  await act(async () => {
    fireEvent.click(button(name));
  });
};

describe('verify step', () => {
  it('keeps six digits only and enables "인증" at six', () => {
    const t = setup();
    expect(screen.getByRole('heading').textContent).toBe(T.titleVerify);
    expect(screen.getByText(T.verifyDefault)).toBeTruthy();
    type(T.codeLabel, '12a3-45 6789');
    expect(field(T.codeLabel)).toBe('123456');
    expect(button('인증').disabled).toBe(false);
    type(T.codeLabel, '12345');
    expect(button('인증').disabled).toBe(true);
    type(T.codeLabel, '654321');
    fireEvent.click(button('인증'));
    expect(t.onVerify).toHaveBeenCalledWith('654321', false);
  });

  it.each([
    ['ABCD-EFGH-JK12', true],
    ['abcd-efgh-jk12', true],
    ['ABCD-EFGH-JK1', false],
    ['ABCDEFGHJK12', true],
  ])('backup mode: %s enables "인증": %s', (code, enabled) => {
    setup();
    fireEvent.click(button(T.useBackup));
    expect(screen.getByText(T.verifyBackup)).toBeTruthy();
    expect(screen.getByPlaceholderText(T.backupPlaceholder)).toBeTruthy();
    type(T.backupCodeLabel, code);
    expect(button('인증').disabled).toBe(!enabled);
  });

  it('backup mode keeps at most 14 characters of letters, digits and dashes; switching empties the field', () => {
    const t = setup();
    fireEvent.click(button(T.useBackup));
    type(T.backupCodeLabel, 'ab!cd-ef gh-jk12-XYZ');
    expect(field(T.backupCodeLabel)).toBe('ABCD-EFGH-JK12');
    fireEvent.click(button('인증'));
    expect(t.onVerify).toHaveBeenCalledWith('ABCD-EFGH-JK12', true);
    fireEvent.click(button(T.backToOtp));
    expect(field(T.codeLabel)).toBe('');
    expect(screen.getByPlaceholderText(T.codePlaceholder)).toBeTruthy();
  });

  it('shows "확인 중..." while loading and cancels through "자동로그인 사용 안 함"', () => {
    const t = setup({ loading: true });
    expect(screen.getByRole('button', { name: T.verifying })).toBeTruthy();
    fireEvent.click(button(T.disableAutoLogin));
    expect(t.onCancel).toHaveBeenCalledTimes(1);
  });
});

describe('enrolment', () => {
  it('runs intro → QR → backup → verify', async () => {
    const t = setup({ setupRequired: true });
    expect(screen.getByRole('heading').textContent).toBe(T.titleSetup);
    expect(screen.getByText(T.introNotEnrolled)).toBeTruthy();
    expect(screen.getByText(T.introAdminSite)).toBeTruthy();
    type(T.passwordLabel, 'short12');
    expect(button(T.enrolNow).disabled).toBe(true);
    type(T.passwordLabel, 'long-enough');
    await click(T.enrolNow);
    expect(t.enrolment.setup).toHaveBeenCalledWith('access-1', 'long-enough');

    // QR step: the code of the otpauth address at 180 px with error correction M.
    expect(screen.getByText(T.qrText)).toBeTruthy();
    const qr = screen.getByRole('img', { name: 'QR' });
    expect([qr.getAttribute('width'), qr.getAttribute('height'), qr.getAttribute('data-error-correction')]).toEqual([
      '180',
      '180',
      'M',
    ]);
    expect(screen.queryByText('로딩 중...')).toBeNull();
    const drawn = qr.querySelector('path')?.getAttribute('d');
    expect(drawn).toBe(qrPath(ENROLMENT.otpauthUrl, 'M').path);
    expect(drawn).not.toBe(qrPath(ENROLMENT.otpauthUrl, 'L').path);
    await click(T.copySecret);
    expect(t.copied).toEqual(['ABCDEFGH']);
    expect(button(T.secretCopied)).toBeTruthy();
    type(T.codeLabel, '12 34 56x');
    expect(field(T.codeLabel)).toBe('123456');
    await click(T.confirmEnrolment);
    expect(t.enrolment.verifySetup).toHaveBeenCalledWith('access-1', '123456');

    // Backup step: numbered codes, copy all, the tick enables "계속".
    expect(screen.getByText(T.backupBold).tagName).toBe('STRONG');
    expect(screen.getByText(/백업 코드 2개가 발급되었습니다/)).toBeTruthy();
    expect(screen.getAllByRole('listitem').map((item) => item.textContent)).toEqual([
      '1. AAAA-BBBB-CCCC',
      '2. DDDD-EEEE-FFFF',
    ]);
    await click(T.copyAll);
    expect(t.copied[1]).toBe('1. AAAA-BBBB-CCCC\n2. DDDD-EEEE-FFFF');
    expect(button(T.copied)).toBeTruthy();
    expect(button(T.continue).disabled).toBe(true);
    fireEvent.click(screen.getByLabelText(T.savedTick));
    fireEvent.click(button(T.continue));

    // Back to verify for the first check, without the backup-code link.
    expect(screen.getByRole('heading').textContent).toBe(T.titleVerify);
    expect(screen.getByText(T.verifyAfterEnrolment)).toBeTruthy();
    expect(screen.queryByRole('button', { name: T.useBackup })).toBeNull();
  });

  it.each([
    ['invalid_password', serviceFailure(400, 'invalid_password'), T.invalidPassword],
    ['any other failure', serviceFailure(500), T.setupFailed],
  ])('set-up failing with %s shows its text', async (_, failure, text) => {
    const t = setup({ setupRequired: true });
    vi.mocked(t.enrolment.setup).mockRejectedValueOnce(failure);
    type(T.passwordLabel, 'wrong-password');
    await click(T.enrolNow);
    expect(screen.getByRole('alert').textContent).toBe(text);
    expect(screen.getByText(T.introNotEnrolled)).toBeTruthy();
  });

  it('a wrong enrolment code keeps the QR step with its text', async () => {
    const t = setup({ setupRequired: true });
    vi.mocked(t.enrolment.verifySetup).mockRejectedValueOnce(serviceFailure(400, 'invalid_code'));
    type(T.passwordLabel, 'long-enough');
    await click(T.enrolNow);
    type(T.codeLabel, '000000');
    await click(T.confirmEnrolment);
    expect(screen.getByRole('alert').textContent).toBe(T.wrongCode);
    expect(screen.getByText(T.qrText)).toBeTruthy();
  });

  it('closing resets every input and the step', async () => {
    const t = setup({ setupRequired: true });
    type(T.passwordLabel, 'long-enough');
    await click(T.enrolNow);
    type(T.codeLabel, '123');
    t.rerenderWith({ visible: false });
    expect(screen.queryByRole('dialog')).toBeNull();
    t.rerenderWith({ visible: true, setupRequired: false });
    expect(screen.getByRole('heading').textContent).toBe(T.titleVerify);
    expect(screen.getByText(T.verifyDefault)).toBeTruthy();
    expect(field(T.codeLabel)).toBe('');
    t.rerenderWith({ visible: false });
    t.rerenderWith({ visible: true, setupRequired: true });
    expect(field(T.passwordLabel)).toBe('');
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
