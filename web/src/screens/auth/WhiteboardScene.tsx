// A classroom whiteboard enrols with its school: the approval code a signed-in teacher issued (8 digits, typed with
// any separators) and the name the school will see. Enrolled, the device signs in as a whiteboard and goes on to the
// class selection, where it finds the school's open rooms.
import { useRef, useState } from 'react';
import { useLocale } from '../../providers/LocaleProvider';
import { normalizeWhiteboardApprovalCode, WHITEBOARD_ERRORS } from '../../services/whiteboard/whiteboardDeviceService';
import { useAuthScreen, type SceneProps } from './authScreenDeps';
import { errorMessageOf, fieldStyle, PrimaryButton, SceneCard, useFocusWhenVisible } from './sceneParts';

const CODE_DIGITS = 8;
const NAME_MAX_LENGTH = 40;

const FAILURE_TEXTS: Record<string, string> = {
  [WHITEBOARD_ERRORS.invalidEnrollment]: '승인 코드 8자리와 기기 이름을 입력해 주세요.',
  [WHITEBOARD_ERRORS.invalidSession]: '승인 코드가 맞지 않거나 만료되었습니다.',
  [WHITEBOARD_ERRORS.superseded]: '다른 등록이 먼저 진행되었습니다. 다시 시도해 주세요.',
  [WHITEBOARD_ERRORS.storageFailed]: '등록 정보를 저장하지 못했습니다.',
};
const FAILED = '전자칠판을 등록하지 못했습니다.';

export function WhiteboardScene({ visible, paginate }: SceneProps) {
  const { t } = useLocale();
  const { deps, auth } = useAuthScreen();
  const codeRef = useRef<HTMLInputElement>(null);
  useFocusWhenVisible(visible, codeRef);
  const [code, setCode] = useState('');
  const [name, setName] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const ready = !busy && code.length === CODE_DIGITS && name.trim() !== '';

  const submit = async () => {
    if (!ready) return;
    setBusy(true);
    setError(null);
    try {
      const identity = await deps.whiteboard.enroll(code, name);
      const signedIn = await auth.setWhiteboardProfile({
        SchoolName: identity.schoolName,
        UserName: identity.displayName || name.trim(),
        schoolId: identity.schoolId,
        schoolCode: identity.schoolNeisCode,
        deviceId: identity.deviceId,
      });
      if (!signedIn) {
        setError(FAILED);
        return;
      }
      setCode('');
      deps.emit('auth-login-success');
    } catch (failure) {
      const message = errorMessageOf(failure);
      console.warn('[WhiteboardScene] Enrolment failed:', message);
      setError(FAILURE_TEXTS[message] ?? FAILED);
    } finally {
      setBusy(false);
    }
  };

  return (
    <SceneCard testId="auth-whiteboard" title={t('common.whiteboard')} onBack={() => paginate(-1, 1)}>
      <input
        ref={codeRef}
        data-testid="whiteboard-code"
        aria-label="승인 코드"
        placeholder="승인 코드 8자리"
        inputMode="numeric"
        autoComplete="off"
        value={code}
        onChange={(event) => {
          setCode(normalizeWhiteboardApprovalCode(event.target.value));
          setError(null);
        }}
        style={{ ...fieldStyle, letterSpacing: 4, fontSize: 20, textAlign: 'center' }}
      />
      <input
        data-testid="whiteboard-name"
        aria-label="기기 이름"
        placeholder="기기 이름"
        autoComplete="off"
        maxLength={NAME_MAX_LENGTH}
        value={name}
        onChange={(event) => {
          setName(event.target.value);
          setError(null);
        }}
        onKeyDown={(event) => event.key === 'Enter' && void submit()}
        style={fieldStyle}
      />
      {error && (
        <div role="alert" data-testid="whiteboard-error" style={{ color: '#e5484d', fontSize: 14 }}>
          {error}
        </div>
      )}
      <PrimaryButton
        testId="whiteboard-submit"
        label={busy ? t('common.loading') : t('common.confirm')}
        disabled={!ready}
        onClick={() => void submit()}
      />
    </SceneCard>
  );
}
