// The card a locked student sees in place of the settings: the school's six-digit password, or the code of the
// teacher's unlock QR typed in.
import { useState } from 'react';
import { useLocale } from '../../providers/LocaleProvider';
import { useHalvTheme } from '../../providers/ThemeProvider';
import {
  canConfirmPin,
  pinDigits,
  verifyLockPassword,
  verifyLockQr,
  type LockDeps,
  type LockSchool,
  type UnlockOutcome,
} from './settingsLock';

export function SettingsLockCard({
  deps,
  school,
  onUnlocked,
}: {
  deps: LockDeps;
  school: LockSchool;
  onUnlocked(): void;
}) {
  const { t } = useLocale();
  const theme = useHalvTheme();
  const [pin, setPin] = useState('');
  const [code, setCode] = useState('');
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);

  const settle = (outcome: UnlockOutcome, clear: () => void) => {
    if (outcome.unlocked) {
      onUnlocked();
      return;
    }
    setMessage(outcome.isKey ? t(outcome.text) : outcome.text);
    if (outcome.clearField) clear();
  };

  const confirmPin = async () => {
    if (!canConfirmPin(pin) || busy) return;
    setBusy(true);
    setMessage(null);
    const outcome = await verifyLockPassword(deps, school, pin);
    setBusy(false);
    settle(outcome, () => setPin(''));
  };

  const confirmCode = async () => {
    if (!code.trim() || busy) return;
    setBusy(true);
    setMessage(null);
    const outcome = await verifyLockQr(deps, school, code);
    setBusy(false);
    settle(outcome, () => setCode(''));
  };

  const input = {
    padding: '10px 12px',
    borderRadius: 8,
    border: `1px solid ${theme.colors.border}`,
    background: theme.colors.surface,
    color: theme.colors.text,
    fontSize: 16,
  };
  return (
    <div
      data-testid="settings-lock"
      style={{
        margin: '40px auto',
        maxWidth: 420,
        display: 'flex',
        flexDirection: 'column',
        gap: 12,
        padding: 24,
        borderRadius: 16,
        background: theme.colors.surface,
      }}
    >
      <h2 style={{ margin: 0 }}>{t('settings.pin.title')}</h2>
      <div style={{ color: theme.colors.textSecondary }}>{t('settings.pin.description')}</div>
      <input
        data-testid="settings-lock-pin"
        inputMode="numeric"
        placeholder="000000"
        value={pin}
        onChange={(event) => setPin(pinDigits(event.target.value))}
        onKeyDown={(event) => event.key === 'Enter' && void confirmPin()}
        style={{ ...input, letterSpacing: 6, textAlign: 'center' }}
      />
      <button
        type="button"
        data-testid="settings-lock-confirm"
        disabled={!canConfirmPin(pin) || busy}
        onClick={() => void confirmPin()}
      >
        {t('common.confirm')}
      </button>
      <div style={{ marginTop: 8, fontWeight: 600 }}>또는 선생님 보안 QR로 잠금 해제</div>
      <input
        data-testid="settings-lock-code"
        placeholder="또는 코드 직접 입력"
        value={code}
        onChange={(event) => setCode(event.target.value)}
        onKeyDown={(event) => event.key === 'Enter' && void confirmCode()}
        style={input}
      />
      <button
        type="button"
        data-testid="settings-lock-code-confirm"
        disabled={!code.trim() || busy}
        onClick={() => void confirmCode()}
      >
        {t('common.confirm')}
      </button>
      {message && (
        <div data-testid="settings-lock-message" role="alert" style={{ color: theme.colors.error }}>
          {message}
        </div>
      )}
    </div>
  );
}
