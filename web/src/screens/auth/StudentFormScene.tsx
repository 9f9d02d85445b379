// The student's details for the chosen school: grade, class, number and name, staying signed in with an optional
// expiry, and the device registration code when the school asks for one.
import { useMemo, useState } from 'react';
import { useLocale } from '../../providers/LocaleProvider';
import { isAccountInUseError } from '../../services/auth/errors';
import { AuthMode } from '../../services/auth/provider/profiles';
import { useHalvTheme } from '../../providers/ThemeProvider';
import { SUCCESS_TOAST_DELAY_MS, useAuthScreen, type SceneProps } from './authScreenDeps';
import { classOptions } from './classLabels';
import { ExpiryPicker } from './ExpiryPicker';
import { formatExpiryDate } from './loginExpiry';
import { RegistrationDialog } from './RegistrationDialog';
import { errorMessageOf, fieldStyle, PrimaryButton, SceneCard } from './sceneParts';
import type { SelectedSchool } from './schools';

const key = (name: string) => `screen.auth.student.form.${name}`;

export function StudentFormScene({ paginate, school }: SceneProps & { school: SelectedSchool }) {
  const { t } = useLocale();
  const theme = useHalvTheme();
  const { auth, deps } = useAuthScreen();
  const [grade, setGrade] = useState('');
  const [classIndex, setClassIndex] = useState('');
  const [number, setNumber] = useState('');
  const [name, setName] = useState('');
  const [keep, setKeep] = useState(false);
  const [expiry, setExpiry] = useState<Date | null>(null);
  const [picking, setPicking] = useState(false);
  const [registering, setRegistering] = useState(false);
  const [busy, setBusy] = useState(false);

  const grades = Object.keys(school.classInfo ?? {});
  const options = useMemo(() => classOptions(school.classInfo?.[grade] ?? []), [school, grade]);
  const chosenClass = classIndex === '' ? null : options[Number(classIndex)];
  const ready = grade !== '' && chosenClass !== null && number !== '' && name.trim() !== '' && !busy;

  const signIn = async () => {
    setBusy(true);
    try {
      auth.setSaveLogin(keep);
      await auth.setMode(AuthMode.Student);
      const saved = await auth.setProfile(
        {
          SchoolName: school.name,
          studentGrade: grade,
          studentClass: chosenClass?.entry.CLASS_NM ?? '',
          studentNumber: Number.parseInt(number, 10),
          UserName: name.trim(),
          schoolCode: school.SD_SCHUL_CODE,
          neisOfficeCode: school.ATPT_OFCDC_SC_CODE,
          schoolId: school.schoolId ?? null,
        },
        { requireActiveLoginClaim: true },
      );
      if (!saved) return;
      const expiryToKeep = keep ? expiry : null;
      const expirySaved = await deps.applyStudentAutoLoginExpiry(keep, expiryToKeep);
      if (!expirySaved) {
        deps.emit('auth-logout', { reason: 'login_expiry_save_failed' });
        return;
      }
      deps.emit('student-login-expiry-changed');
      deps.emit('auth-login-success');
      const message = expiryToKeep
        ? `${t('common.loginSuccess')}\n${t('common.loginValidUntil', { date: formatExpiryDate(expiryToKeep) })}`
        : t('common.loginSuccess');
      deps.timers.setTimeout(() => deps.toast('success', message), SUCCESS_TOAST_DELAY_MS);
    } catch (error) {
      console.error('[StudentFormScene] Error during profile setup:', errorMessageOf(error));
      deps.toast(
        'error',
        isAccountInUseError(error) ? t('common.accountInUse') : errorMessageOf(error) || t('common.loginError'),
      );
    } finally {
      setBusy(false);
    }
  };

  const submit = async () => {
    if (!ready) return;
    setBusy(true);
    const needed = await deps.registration.needsRegistration(
      school.ATPT_OFCDC_SC_CODE,
      school.SD_SCHUL_CODE,
      school.schoolId ?? null,
    );
    setBusy(false);
    if (needed) setRegistering(true);
    else await signIn();
  };

  const select = (
    testId: string,
    label: string,
    value: string,
    choices: { value: string; label: string }[],
    change: (value: string) => void,
    disabled = false,
  ) => (
    <select
      aria-label={label}
      data-testid={testId}
      value={value}
      disabled={disabled}
      onChange={(event) => change(event.target.value)}
      style={fieldStyle}
    >
      <option value="">{label}</option>
      {choices.map((choice) => (
        <option key={choice.value} value={choice.value}>
          {choice.label}
        </option>
      ))}
    </select>
  );

  return (
    <SceneCard testId="auth-student-form" title={school.name} onBack={() => paginate(-1, 0)}>
      <div style={{ color: theme.colors.textSecondary, marginTop: -8 }}>{school.address}</div>
      {select(
        'student-grade',
        t(key('select.grade')),
        grade,
        grades.map((value) => ({ value, label: `${value}` })),
        (value) => {
          setGrade(value);
          setClassIndex('');
        },
      )}
      {select(
        'student-class',
        t(key('select.class')),
        classIndex,
        options.map((option, index) => ({ value: String(index), label: option.label })),
        setClassIndex,
        grade === '',
      )}
      <input
        data-testid="student-number"
        inputMode="numeric"
        aria-label={t(key('input.id.placeholder'))}
        placeholder={t(key('input.id.placeholder'))}
        value={number}
        onChange={(event) => setNumber(event.target.value.replace(/\D/g, ''))}
        style={fieldStyle}
      />
      <input
        data-testid="student-name"
        aria-label={t(key('input.name.placeholder'))}
        placeholder={t(key('input.name.placeholder'))}
        value={name}
        onChange={(event) => setName(event.target.value)}
        style={fieldStyle}
      />
      <label style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
        <input
          type="checkbox"
          data-testid="student-keep"
          checked={keep}
          onChange={(event) => {
            setKeep(event.target.checked);
            auth.setSaveLogin(event.target.checked);
            if (!event.target.checked) setExpiry(null);
          }}
        />
        {t(key('checkbox.autologin'))}
      </label>
      {keep && (
        <button
          type="button"
          data-testid="student-expiry"
          onClick={() => setPicking(true)}
          style={{ ...fieldStyle, textAlign: 'left', cursor: 'pointer' }}
        >
          {expiry ? formatExpiryDate(expiry) : t('student.loginExpiry.noExpiry')}
        </button>
      )}
      <PrimaryButton
        testId="student-submit"
        label={t(key('button.login'))}
        disabled={!ready}
        onClick={() => void submit()}
      />
      {picking && (
        <ExpiryPicker
          now={deps.now()}
          value={expiry}
          onCancel={() => setPicking(false)}
          onConfirm={(value) => {
            setExpiry(value);
            setPicking(false);
          }}
        />
      )}
      {registering && (
        <RegistrationDialog
          school={school}
          onClose={() => setRegistering(false)}
          onRegistered={() => {
            setRegistering(false);
            void signIn();
          }}
        />
      )}
    </SceneCard>
  );
}
