// The six-digit PIN prompt of the stored web sign-ins: verify (the reset of students' sign-ins, the browser's
// sign-in offers) and setup (entered twice) when the browser saves the first sign-in. It is the application's own
// dialog, never drawn inside a visited page, whose scripts could read the digits.
import { useEffect, useRef, useState } from 'react';
import { useHalvTheme } from '../../providers/ThemeProvider';
import { promptStyles } from './promptStyles';

export const PIN_LENGTH = 6;
export const PIN_FOCUS_DELAYS_MS = [100, 300, 500] as const;

export const PIN_DIALOG_TEXTS = {
  verifyTitle: 'PIN 입력',
  verifySubtitle: '저장된 로그인 정보에 접근하려면 PIN을 입력하세요',
  setupTitle: 'PIN 설정',
  setupSubtitle: '로그인 정보 보호를 위한 6자리 PIN을 설정하세요',
  repeatTitle: 'PIN 확인',
  repeatSubtitle: '확인을 위해 동일한 PIN을 다시 입력하세요',
  mismatch: 'PIN이 일치하지 않습니다. 다시 입력해주세요.',
  verifying: 'PIN 확인 중...',
  cancel: '취소',
  back: '뒤로',
  next: '다음',
  confirm: '확인',
} as const;

export type PinDialogMode = 'verify' | 'setup';

// One function for every render: the opening effect depends on it, and a new one each render would empty the boxes
// after every digit.
const pageSchedule = (fn: () => void, ms: number): unknown => setTimeout(fn, ms);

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
  mode = 'verify',
  onSubmit,
  onCancel,
  error,
  loading = false,
  schedule = pageSchedule,
}: PinDialogProps) {
  const theme = useHalvTheme();
  const [pin, setPin] = useState('');
  // The first entry of a setup while the repeat is asked; null on the first step and in verify mode.
  const [first, setFirst] = useState<string | null>(null);
  const [shownError, setShownError] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);

  // Each opening starts empty; the web view needs a few tries before the hidden input takes focus.
  useEffect(() => {
    if (!visible) return;
    setPin('');
    setFirst(null);
    setShownError(null);
    for (const ms of PIN_FOCUS_DELAYS_MS) schedule(() => input.current?.focus(), ms);
  }, [visible, schedule]);

  useEffect(() => setShownError(error ?? null), [error]);

  if (!visible) return null;
  const styles = promptStyles(theme.colors);
  const canSubmit = pin.length === PIN_LENGTH && !loading;
  const setup = mode === 'setup';
  const repeating = setup && first !== null;
  const title = !setup
    ? PIN_DIALOG_TEXTS.verifyTitle
    : repeating
      ? PIN_DIALOG_TEXTS.repeatTitle
      : PIN_DIALOG_TEXTS.setupTitle;
  const subtitle = !setup
    ? PIN_DIALOG_TEXTS.verifySubtitle
    : repeating
      ? PIN_DIALOG_TEXTS.repeatSubtitle
      : PIN_DIALOG_TEXTS.setupSubtitle;
  const submit = () => {
    if (!canSubmit) return;
    if (setup && first === null) {
      setFirst(pin);
      setPin('');
      setShownError(null);
      return;
    }
    if (setup && pin !== first) {
      setPin('');
      setShownError(PIN_DIALOG_TEXTS.mismatch);
      return;
    }
    void onSubmit(pin);
  };
  const back = () => {
    if (repeating) {
      setFirst(null);
      setPin('');
      setShownError(null);
      return;
    }
    onCancel();
  };
  const type = (text: string) => {
    const next = normalisePin(text);
    if (next.length > pin.length) setShownError(null);
    setPin(next);
  };

  return (
    <div style={styles.backdrop}>
      <div role="dialog" aria-modal="true" aria-labelledby="pin-dialog-title" style={styles.card}>
        <h2 id="pin-dialog-title" style={styles.title}>
          {title}
        </h2>
        <p style={styles.muted}>{subtitle}</p>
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
          aria-label={title}
          inputMode="numeric"
          autoComplete="off"
          value={pin}
          disabled={loading}
          onChange={(event) => type(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === 'Enter') submit();
            else if (event.key === 'Escape') {
              event.preventDefault();
              back();
            }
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
          <button type="button" style={styles.secondary} onClick={back}>
            {repeating ? PIN_DIALOG_TEXTS.back : PIN_DIALOG_TEXTS.cancel}
          </button>
          <button type="button" style={styles.primary} disabled={!canSubmit} onClick={submit}>
            {setup && !repeating ? PIN_DIALOG_TEXTS.next : PIN_DIALOG_TEXTS.confirm}
          </button>
        </div>
      </div>
    </div>
  );
}
