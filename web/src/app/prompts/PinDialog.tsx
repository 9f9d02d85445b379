// The six-digit PIN prompt that guards the reset of the stored web sign-ins (students).
import { useEffect, useRef, useState } from 'react';
import { useHalvTheme } from '../../providers/ThemeProvider';
import { promptStyles } from './promptStyles';

export const PIN_LENGTH = 6;
export const PIN_FOCUS_DELAYS_MS = [100, 300, 500] as const;

export const PIN_DIALOG_TEXTS = {
  verifyTitle: 'PIN 입력',
  verifySubtitle: '저장된 로그인 정보에 접근하려면 PIN을 입력하세요',
  verifying: 'PIN 확인 중...',
  cancel: '취소',
  confirm: '확인',
} as const;

export type PinDialogMode = 'verify';

// Digits only, at most six: letters, hyphens and blanks are dropped.
export function normalisePin(text: string): string {
  return text.replace(/\D/g, '').slice(0, PIN_LENGTH);
}

export interface PinDialogProps {
  visible: boolean;
  mode?: PinDialogMode;
  onSubmit(pin: string): void | Promise<unknown>;
  onCancel(): void;
  error?: string | null;
  loading?: boolean;
  // Timers for the delayed focus; the page's own by default.
  schedule?: (fn: () => void, ms: number) => unknown;
}

export function PinDialog({
  visible,
  onSubmit,
  onCancel,
  error,
  loading = false,
  schedule = (fn, ms) => setTimeout(fn, ms),
}: PinDialogProps) {
  const theme = useHalvTheme();
  const [pin, setPin] = useState('');
  const [shownError, setShownError] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);

  // Each opening starts empty; the web view needs a few tries before the hidden input takes focus.
  useEffect(() => {
    if (!visible) return;
    setPin('');
    setShownError(null);
    for (const ms of PIN_FOCUS_DELAYS_MS) schedule(() => input.current?.focus(), ms);
  }, [visible, schedule]);

  useEffect(() => setShownError(error ?? null), [error]);

  if (!visible) return null;
  const styles = promptStyles(theme.colors);
  const canSubmit = pin.length === PIN_LENGTH && !loading;
  const submit = () => {
    if (canSubmit) void onSubmit(pin);
  };

  return (
    <div style={styles.backdrop}>
      <div role="dialog" aria-modal="true" aria-labelledby="pin-dialog-title" style={styles.card}>
        <h2 id="pin-dialog-title" style={styles.title}>
          {PIN_DIALOG_TEXTS.verifyTitle}
        </h2>
        <p style={styles.muted}>{PIN_DIALOG_TEXTS.verifySubtitle}</p>
        <div
          data-testid="pin-boxes"
          style={{ display: 'flex', gap: 8, justifyContent: 'center', margin: '20px 0 8px' }}
          onClick={() => input.current?.focus()}
        >
          {Array.from({ length: PIN_LENGTH }, (_, index) => (
            <div
              key={index}
              style={{ ...styles.box, borderColor: index === pin.length ? theme.colors.primary : theme.colors.border }}
            >
              {index < pin.length ? '●' : ''}
            </div>
          ))}
        </div>
        <input
          ref={input}
          aria-label={PIN_DIALOG_TEXTS.verifyTitle}
          inputMode="numeric"
          autoComplete="off"
          value={pin}
          disabled={loading}
          onChange={(event) => setPin(normalisePin(event.target.value))}
          onKeyDown={(event) => {
            if (event.key === 'Enter') submit();
          }}
          style={{ position: 'absolute', opacity: 0, width: 1, height: 1, pointerEvents: 'none' }}
        />
        {shownError && (
          <p role="alert" style={styles.error}>
            {shownError}
          </p>
        )}
        {loading && <p style={styles.muted}>{PIN_DIALOG_TEXTS.verifying}</p>}
        <div style={styles.buttons}>
          <button type="button" style={styles.secondary} onClick={onCancel}>
            {PIN_DIALOG_TEXTS.cancel}
          </button>
          <button type="button" style={styles.primary} disabled={!canSubmit} onClick={submit}>
            {PIN_DIALOG_TEXTS.confirm}
          </button>
        </div>
      </div>
    </div>
  );
}
