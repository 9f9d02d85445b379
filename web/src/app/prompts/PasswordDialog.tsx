// The account-password prompt that guards the reset of the stored web sign-ins (teachers).
import { useEffect, useState } from 'react';
import { useHalvTheme } from '../../providers/ThemeProvider';
import { promptStyles } from './promptStyles';

export const PASSWORD_DIALOG_TEXTS = {
  title: '비밀번호 확인',
  subtitle: '본인 확인을 위해 비밀번호를 입력하세요',
  placeholder: '비밀번호 입력',
  verifying: '비밀번호 확인 중...',
  cancel: '취소',
  confirm: '확인',
} as const;

export interface PasswordDialogProps {
  visible: boolean;
  onSubmit(password: string): void | Promise<unknown>;
  onCancel(): void;
  error?: string | null;
  loading?: boolean;
  title?: string;
  subtitle?: string;
}

export function PasswordDialog({
  visible,
  onSubmit,
  onCancel,
  error,
  loading = false,
  title = PASSWORD_DIALOG_TEXTS.title,
  subtitle = PASSWORD_DIALOG_TEXTS.subtitle,
}: PasswordDialogProps) {
  const theme = useHalvTheme();
  const [password, setPassword] = useState('');

  // The password lives only while the dialog is open.
  useEffect(() => {
    if (visible) setPassword('');
  }, [visible]);

  if (!visible) return null;
  const styles = promptStyles(theme.colors);
  const canSubmit = password.length > 0 && !loading;
  const submit = () => {
    if (canSubmit) void onSubmit(password);
  };

  return (
    <div style={styles.backdrop}>
      <div role="dialog" aria-modal="true" aria-labelledby="password-dialog-title" style={styles.card}>
        <h2 id="password-dialog-title" style={styles.title}>
          {title}
        </h2>
        <p style={styles.muted}>{subtitle}</p>
        <input
          type="password"
          autoFocus
          aria-label={PASSWORD_DIALOG_TEXTS.placeholder}
          placeholder={PASSWORD_DIALOG_TEXTS.placeholder}
          value={password}
          readOnly={loading}
          onChange={(event) => {
            if (!loading) setPassword(event.target.value);
          }}
          onKeyDown={(event) => {
            if (event.key === 'Enter') submit();
          }}
          style={styles.input}
        />
        {error && (
          <p role="alert" style={styles.error}>
            {error}
          </p>
        )}
        <div style={styles.buttons}>
          <button type="button" style={styles.secondary} onClick={onCancel}>
            {PASSWORD_DIALOG_TEXTS.cancel}
          </button>
          <button type="button" style={styles.primary} disabled={!canSubmit} onClick={submit}>
            {loading ? PASSWORD_DIALOG_TEXTS.verifying : PASSWORD_DIALOG_TEXTS.confirm}
          </button>
        </div>
      </div>
    </div>
  );
}
