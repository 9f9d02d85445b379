// Teacher sign-in with e-mail and password.
import { useRef, useState } from 'react';
import { useLocale } from '../../providers/LocaleProvider';
import { isAccountInUseError } from '../../services/auth/errors';
import { SUCCESS_TOAST_DELAY_MS, useAuthScreen, type SceneProps } from './authScreenDeps';
import { errorMessageOf, fieldStyle, plainButton, PrimaryButton, SceneCard, useFocusWhenVisible } from './sceneParts';
import { FieldLabel } from '../../ui/FieldLabel';

const key = (name: string) => `screen.auth.teacher.login.${name}`;

export function TeacherLoginScene({ visible, paginate }: SceneProps) {
  const { t } = useLocale();
  const { auth, deps } = useAuthScreen();
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [keep, setKeep] = useState(false);
  const [busy, setBusy] = useState(false);
  const emailRef = useRef<HTMLInputElement>(null);
  const passwordRef = useRef<HTMLInputElement>(null);
  useFocusWhenVisible(visible, emailRef);

  const disabled = busy || email === '' || password === '';

  const submit = async () => {
    if (disabled) return;
    setBusy(true);
    try {
      await auth.SignIn(email, password, keep);
      deps.emit('auth-login-success');
      setPassword('');
      deps.timers.setTimeout(() => deps.toast('success', t('common.loginSuccess')), SUCCESS_TOAST_DELAY_MS);
    } catch (error) {
      console.error('[LoginScene] Login failed:', errorMessageOf(error));
      deps.toast('error', t(isAccountInUseError(error) ? 'common.accountInUse' : 'common.loginError'));
    } finally {
      setBusy(false);
    }
  };

  return (
    <SceneCard testId="auth-teacher" title={t(key('title'))} onBack={() => paginate(0, 1)}>
      <FieldLabel htmlFor="teacher-email" text={t(key('label.email'))}>
        <input
          id="teacher-email"
          ref={emailRef}
          type="email"
          inputMode="email"
          autoCapitalize="none"
          autoCorrect="off"
          aria-label={t(key('label.email'))}
          data-testid="teacher-email"
          placeholder={t(key('input.email.placeholder'))}
          value={email}
          onChange={(event) => setEmail(event.target.value)}
          onKeyDown={(event) => event.key === 'Enter' && passwordRef.current?.focus()}
          style={fieldStyle}
        />
      </FieldLabel>
      <FieldLabel htmlFor="teacher-password" text={t(key('label.password'))}>
        <input
          id="teacher-password"
          ref={passwordRef}
          type="password"
          aria-label={t(key('label.password'))}
          data-testid="teacher-password"
          placeholder={t(key('input.password.placeholder'))}
          value={password}
          onChange={(event) => setPassword(event.target.value)}
          onKeyDown={(event) => event.key === 'Enter' && void submit()}
          style={fieldStyle}
        />
      </FieldLabel>
      <label style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
        <input
          type="checkbox"
          data-testid="teacher-keep"
          checked={keep}
          onChange={(event) => {
            setKeep(event.target.checked);
            auth.setSaveLogin(event.target.checked);
          }}
        />
        {t(key('checkbox.autologin'))}
      </label>
      <PrimaryButton
        testId="teacher-submit"
        label={t(key('button.login'))}
        disabled={disabled}
        onClick={() => void submit()}
      />
      <button type="button" style={{ ...plainButton, fontSize: 14 }}>
        {t(key('link.forgotPassword'))}
      </button>
    </SceneCard>
  );
}
