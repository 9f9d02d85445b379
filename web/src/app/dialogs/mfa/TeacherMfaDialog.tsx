// The teacher's auto-login MFA dialog: the code check ("verify"), and the OTP enrolment in three steps
// ("setup-intro" with the password, "setup-qr" with the QR code and the first code, "setup-backup" with the backup
// codes). The password, the enrolment secret, the codes and the backup codes live only in this dialog's state and,
// when the user asks, on the clipboard; closing the dialog forgets them all.
import { useEffect, useState, type CSSProperties, type ReactNode } from 'react';
import { copyToClipboard } from '../../../ui/copyToClipboard';
import { serviceCodeOf, serviceMessageOf } from '../../../services/auth/errors';
import { pageOtpEnrolment, type OtpEnrolment, type OtpEnrolmentCalls } from '../../../services/auth/teacherMfa';
import { useHalvTheme } from '../../../providers/ThemeProvider';
import { QrCode } from '../../../ui/QrCode';

type MfaStep = 'verify' | 'setup-intro' | 'setup-qr' | 'setup-backup';

export const MFA_DIALOG_TEXTS = {
  titleVerify: '자동로그인 보안 확인',
  titleSetup: 'Google OTP 등록',
  verifyAfterEnrolment:
    'Google OTP 등록이 완료되었습니다. 자동로그인을 켜려면 Authenticator 앱의 6자리 코드를 한 번 더 입력하세요.',
  verifyBackup: '저장해둔 백업 코드를 입력하세요. 각 코드는 1회만 사용할 수 있습니다.',
  verifyDefault: '마지막 인증 후 7일이 지났습니다. Google Authenticator의 6자리 코드를 입력하세요.',
  codePlaceholder: '000000',
  backupPlaceholder: 'XXXX-XXXX-XXXX',
  verifyButton: '인증',
  verifying: '확인 중...',
  useBackup: '폰 분실? 백업 코드 사용',
  backToOtp: '← OTP 코드로 돌아가기',
  disableAutoLogin: '자동로그인 사용 안 함',
  introNotEnrolled:
    'Google OTP가 등록되어 있지 않습니다. 자동로그인을 사용하려면 Google OTP를 등록해야 합니다. 등록하지 않으면 자동로그인이 비활성화되며, 매번 직접 로그인해야 합니다.',
  introAdminSite: '등록한 OTP는 이 계정의 관리자 홈페이지 로그인에도 함께 적용됩니다.',
  passwordPlaceholder: '본인 확인을 위해 비밀번호 입력',
  enrolNow: '지금 등록하기',
  preparing: '준비 중...',
  invalidPassword: '비밀번호가 올바르지 않습니다.',
  setupFailed: '등록을 시작할 수 없습니다. 잠시 후 다시 시도하세요.',
  later: '나중에 (자동로그인 사용 안 함)',
  qrText: '휴대폰의 Google Authenticator 앱으로 아래 QR코드를 스캔한 뒤, 앱에 표시되는 6자리 코드를 입력하세요.',
  copySecret: 'QR을 찍을 수 없나요? 설정 키 복사 (직접 입력용)',
  secretCopied: '설정 키가 복사되었습니다',
  confirmEnrolment: '등록 확인',
  wrongCode: '코드가 올바르지 않습니다. 다시 확인해주세요.',
  cancel: '취소',
  backupIntro: (count: number) =>
    `백업 코드 ${count}개가 발급되었습니다. 휴대폰을 분실했을 때 이 코드로 인증할 수 있습니다. 각 코드는 1회용이며,`,
  backupBold: '지금이 아니면 다시 볼 수 없습니다.',
  backupKeep: '반드시 안전한 곳에 보관하세요.',
  copyAll: '전체 복사',
  copied: '복사되었습니다',
  savedTick: '백업 코드를 안전한 곳에 저장했습니다',
  continue: '계속',
  codeLabel: 'OTP 코드',
  backupCodeLabel: '백업 코드',
  passwordLabel: '비밀번호',
} as const;
const T = MFA_DIALOG_TEXTS;

const QR_SIZE = 180;
const MIN_PASSWORD_LENGTH = 8;

// What the code fields accept: six digits; in backup mode upper-case letters, digits and "-" up to 14 characters
// (letters typed in lower case are taken in upper case).
const otpInput = (text: string) => text.replace(/\D/g, '').slice(0, 6);
const backupInput = (text: string) =>
  text
    .toUpperCase()
    .replace(/[^A-Z0-9-]/g, '')
    .slice(0, 14);
const isCompleteOtp = (code: string) => /^\d{6}$/.test(code);
const isCompleteBackup = (code: string) => code.replace(/-/g, '').length === 12;

const numberedLines = (codes: string[]) => codes.map((code, i) => `${i + 1}. ${code}`);

function isInvalidPassword(error: unknown): boolean {
  if (serviceCodeOf(error) === 'invalid_password' || serviceMessageOf(error) === 'invalid_password') return true;
  return error instanceof Error && error.message === 'invalid_password';
}

export interface TeacherMfaDialogProps {
  visible: boolean;
  setupRequired: boolean;
  accessToken: string | null;
  loading: boolean;
  onVerify(code: string, useBackupCode: boolean): void;
  onCancel(): void;
  enrolment?: OtpEnrolmentCalls;
  copy?: (text: string) => Promise<boolean>;
}

interface DialogState {
  step: MfaStep;
  code: string;
  backupMode: boolean;
  password: string;
  enrolment: OtpEnrolment | null;
  enrolmentCode: string;
  backupCodes: string[];
  savedTick: boolean;
  copied: boolean;
  enrolmentCompleted: boolean;
  busy: boolean;
  error: string | null;
}

const initialState = (step: MfaStep = 'verify'): DialogState => ({
  step,
  code: '',
  backupMode: false,
  password: '',
  enrolment: null,
  enrolmentCode: '',
  backupCodes: [],
  savedTick: false,
  copied: false,
  enrolmentCompleted: false,
  busy: false,
  error: null,
});

export function TeacherMfaDialog(props: TeacherMfaDialogProps) {
  const { visible, setupRequired, accessToken, loading, onVerify, onCancel } = props;
  const enrolment = props.enrolment ?? pageOtpEnrolment;
  const copyText = props.copy ?? copyToClipboard;
  const theme = useHalvTheme();
  const [state, setState] = useState<DialogState>(initialState);
  const update = (patch: Partial<DialogState>) => setState((current) => ({ ...current, ...patch }));

  // Opening starts on the step the account needs; closing forgets every input.
  useEffect(() => {
    setState(initialState(visible && setupRequired ? 'setup-intro' : 'verify'));
  }, [visible, setupRequired]);

  if (!visible) return null;

  // A refused copy leaves the link with its text.
  const copy = async (text: string, patch: Partial<DialogState>) => {
    if (await copyText(text)) update(patch);
  };

  const startSetup = async () => {
    update({ busy: true, error: null });
    try {
      const reply = await enrolment.setup(accessToken ?? '', state.password);
      update({ busy: false, enrolment: reply, password: '', step: 'setup-qr' });
    } catch (error) {
      update({ busy: false, error: isInvalidPassword(error) ? T.invalidPassword : T.setupFailed });
    }
  };

  const confirmEnrolment = async () => {
    update({ busy: true, error: null });
    try {
      const codes = await enrolment.verifySetup(accessToken ?? '', state.enrolmentCode);
      update({
        busy: false,
        backupCodes: codes,
        enrolmentCompleted: true,
        step: 'setup-backup',
        enrolmentCode: '',
        copied: false,
      });
    } catch {
      update({ busy: false, error: T.wrongCode });
    }
  };

  const { colors } = theme;
  const styles = {
    overlay: {
      position: 'fixed',
      inset: 0,
      zIndex: theme.zIndex.modalOverlay,
      background: colors.overlay,
      display: 'flex',
      alignItems: 'center',
      justifyContent: 'center',
    } satisfies CSSProperties,
    card: {
      background: colors.surface,
      color: colors.text,
      borderRadius: 16,
      padding: 24,
      width: 400,
      display: 'flex',
      flexDirection: 'column',
      gap: 12,
    } satisfies CSSProperties,
    input: { padding: 10, fontSize: 18, letterSpacing: 2, border: `1px solid ${colors.border}`, borderRadius: 8 },
    primary: { padding: 12, borderRadius: 8, border: 'none', background: colors.primary, color: '#ffffff' },
    link: { background: 'none', border: 'none', color: colors.primary, cursor: 'pointer', padding: 0 },
    muted: { background: 'none', border: 'none', color: colors.textMuted, cursor: 'pointer', padding: 4 },
    error: { color: colors.error, margin: 0 },
  } as const;

  const errorLine = state.error ? (
    <p role="alert" style={styles.error}>
      {state.error}
    </p>
  ) : null;

  let body: ReactNode;
  switch (state.step) {
    case 'verify': {
      const complete = state.backupMode ? isCompleteBackup(state.code) : isCompleteOtp(state.code);
      const text = state.enrolmentCompleted
        ? T.verifyAfterEnrolment
        : state.backupMode
          ? T.verifyBackup
          : T.verifyDefault;
      body = (
        <>
          <p>{text}</p>
          <input
            aria-label={state.backupMode ? T.backupCodeLabel : T.codeLabel}
            style={styles.input}
            value={state.code}
            inputMode={state.backupMode ? 'text' : 'numeric'}
            placeholder={state.backupMode ? T.backupPlaceholder : T.codePlaceholder}
            onChange={(event) => update({ code: (state.backupMode ? backupInput : otpInput)(event.target.value) })}
          />
          <button
            type="button"
            style={styles.primary}
            disabled={!complete || loading}
            onClick={() => onVerify(state.code, state.backupMode)}
          >
            {loading ? T.verifying : T.verifyButton}
          </button>
          {!state.enrolmentCompleted && (
            <button
              type="button"
              style={styles.link}
              onClick={() => update({ backupMode: !state.backupMode, code: '' })}
            >
              {state.backupMode ? T.backToOtp : T.useBackup}
            </button>
          )}
          <button type="button" style={styles.muted} onClick={onCancel}>
            {T.disableAutoLogin}
          </button>
        </>
      );
      break;
    }
    case 'setup-intro':
      body = (
        <>
          <p>{T.introNotEnrolled}</p>
          <p>{T.introAdminSite}</p>
          <input
            aria-label={T.passwordLabel}
            type="password"
            autoComplete="current-password"
            style={styles.input}
            value={state.password}
            placeholder={T.passwordPlaceholder}
            onChange={(event) => update({ password: event.target.value })}
          />
          {errorLine}
          <button
            type="button"
            style={styles.primary}
            disabled={state.password.length < MIN_PASSWORD_LENGTH || state.busy}
            onClick={() => void startSetup()}
          >
            {state.busy ? T.preparing : T.enrolNow}
          </button>
          <button type="button" style={styles.muted} onClick={onCancel}>
            {T.later}
          </button>
        </>
      );
      break;
    case 'setup-qr':
      body = (
        <>
          <p>{T.qrText}</p>
          <div style={{ display: 'flex', justifyContent: 'center' }}>
            {state.enrolment && <QrCode value={state.enrolment.otpauthUrl} size={QR_SIZE} level="M" />}
          </div>
          <button
            type="button"
            style={styles.link}
            onClick={() => state.enrolment && void copy(state.enrolment.secret, { copied: true })}
          >
            {state.copied ? T.secretCopied : T.copySecret}
          </button>
          <input
            aria-label={T.codeLabel}
            style={styles.input}
            inputMode="numeric"
            value={state.enrolmentCode}
            placeholder={T.codePlaceholder}
            onChange={(event) => update({ enrolmentCode: otpInput(event.target.value) })}
          />
          {errorLine}
          <button
            type="button"
            style={styles.primary}
            disabled={!isCompleteOtp(state.enrolmentCode) || state.busy}
            onClick={() => void confirmEnrolment()}
          >
            {state.busy ? T.verifying : T.confirmEnrolment}
          </button>
          <button type="button" style={styles.muted} onClick={onCancel}>
            {T.cancel}
          </button>
        </>
      );
      break;
    case 'setup-backup':
      body = (
        <>
          <p>
            {T.backupIntro(state.backupCodes.length)} <strong>{T.backupBold}</strong> {T.backupKeep}
          </p>
          <ol aria-label={T.backupCodeLabel} style={{ listStyle: 'none', padding: 0, fontFamily: 'monospace' }}>
            {numberedLines(state.backupCodes).map((line) => (
              <li key={line}>{line}</li>
            ))}
          </ol>
          <button
            type="button"
            style={styles.link}
            onClick={() => void copy(numberedLines(state.backupCodes).join('\n'), { copied: true })}
          >
            {state.copied ? T.copied : T.copyAll}
          </button>
          <label>
            <input
              type="checkbox"
              checked={state.savedTick}
              onChange={(event) => update({ savedTick: event.target.checked })}
            />{' '}
            {T.savedTick}
          </label>
          <button
            type="button"
            style={styles.primary}
            disabled={!state.savedTick}
            onClick={() => update({ step: 'verify', code: '', backupMode: false, copied: false, error: null })}
          >
            {T.continue}
          </button>
        </>
      );
      break;
  }

  return (
    <div style={styles.overlay}>
      <div
        role="dialog"
        aria-modal="true"
        aria-label={state.step === 'verify' ? T.titleVerify : T.titleSetup}
        style={styles.card}
      >
        <h2 style={{ margin: 0 }}>{state.step === 'verify' ? T.titleVerify : T.titleSetup}</h2>
        {body}
      </div>
    </div>
  );
}
