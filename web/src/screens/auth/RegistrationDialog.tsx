// Asks for the registration code of a school that admits only registered devices.
import { useState } from 'react';
import { useLocale } from '../../providers/LocaleProvider';
import { useHalvTheme } from '../../providers/ThemeProvider';
import { useAuthScreen } from './authScreenDeps';
import { fieldStyle, plainButton, PrimaryButton } from './sceneParts';
import type { SelectedSchool } from './schools';
import { DialogFrame } from '../../ui/DialogFrame';

const CODE_MAX_LENGTH = 20;
const CODE_MIN_LENGTH = 4;
export const REGISTRATION_DEFAULTS = {
  title: '기기 등록',
  subtitle: '학교에서 제공한 등록 코드를 입력해주세요',
  placeholder: '등록 코드',
  rateLimit: '너무 많은 시도입니다. 잠시 후 다시 시도해주세요',
  invalid: '등록 코드가 일치하지 않습니다',
} as const;

const key = (name: string) => `screen.auth.student.registration.${name}`;

export function RegistrationDialog({
  school,
  onRegistered,
  onClose,
}: {
  school: SelectedSchool;
  onRegistered(): void;
  onClose(): void;
}) {
  const { t } = useLocale();
  const theme = useHalvTheme();
  const { deps } = useAuthScreen();
  const [code, setCode] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  // The catalogue's text when it has one, else the dialog's own default.
  const text = (name: string, fallback: string) => {
    const found = t(key(name));
    return found === key(name) ? fallback : found;
  };

  const confirm = async () => {
    if (code.length < CODE_MIN_LENGTH || busy) return;
    setBusy(true);
    setError('');
    const result = await deps.registration.verifyCode(
      school.ATPT_OFCDC_SC_CODE,
      school.SD_SCHUL_CODE,
      code,
      school.schoolId ?? null,
    );
    setBusy(false);
    if (result.success) {
      onRegistered();
      return;
    }
    if (result.isRateLimit) setError(text('error.rateLimit', REGISTRATION_DEFAULTS.rateLimit));
    else setError(result.message || text('error.invalid', REGISTRATION_DEFAULTS.invalid));
  };

  return (
    <DialogFrame
      label={text('title', REGISTRATION_DEFAULTS.title)}
      testId="registration-dialog"
      cardStyle={{ width: 'min(380px, 90%)' }}
    >
      <h3 style={{ margin: 0 }}>{text('title', REGISTRATION_DEFAULTS.title)}</h3>
      <div style={{ color: theme.colors.textSecondary }}>{text('subtitle', REGISTRATION_DEFAULTS.subtitle)}</div>
      <input
        data-testid="registration-code"
        maxLength={CODE_MAX_LENGTH}
        placeholder={text('placeholder', REGISTRATION_DEFAULTS.placeholder)}
        value={code}
        onChange={(event) => setCode(event.target.value.slice(0, CODE_MAX_LENGTH))}
        style={fieldStyle}
      />
      {error && (
        <div data-testid="registration-error" style={{ color: theme.colors.error }}>
          {error}
        </div>
      )}
      <div style={{ display: 'flex', gap: 8, justifyContent: 'flex-end' }}>
        <button type="button" style={{ ...plainButton, fontSize: 15 }} onClick={onClose}>
          {t('common.cancel')}
        </button>
        <PrimaryButton
          testId="registration-confirm"
          label={text('confirm', '확인')}
          disabled={code.length < CODE_MIN_LENGTH || busy}
          onClick={() => void confirm()}
        />
      </div>
    </DialogFrame>
  );
}
