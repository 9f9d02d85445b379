// The settings row that deletes the in-app browser's saved site sign-ins, after the teacher's password or the
// student's vault PIN and a confirmation.
import { useState } from 'react';
import { useLocale } from '../../providers/LocaleProvider';
import { appAlert } from '../../ui/appAlert';
import { useOptionalAppServices } from '../../ui/appServices/appServices';
import {
  CREDENTIAL_RESET_TEXTS,
  deleteAllCredentials,
  studentPinError,
  teacherPasswordError,
  type CredentialResetDeps,
} from './credentialReset';

type Step = { kind: 'idle' } | { kind: 'password' | 'pin'; error: string | null; busy: boolean };

export function CredentialResetSection({
  deps,
  teacher,
  row,
}: {
  deps: CredentialResetDeps;
  teacher: boolean;
  row(button: React.ReactNode): React.ReactNode;
}) {
  const { t } = useLocale();
  const services = useOptionalAppServices();
  const PinPrompt = services?.PinPrompt;
  const PasswordPrompt = services?.PasswordPrompt;
  const [step, setStep] = useState<Step>({ kind: 'idle' });

  const close = () => setStep({ kind: 'idle' });

  const confirmAndDelete = () => {
    close();
    appAlert.alert(
      t('settings.general.smartLogin.resetCredentials.confirmTitle'),
      t('settings.general.smartLogin.resetCredentials.confirmMessage'),
      [
        { text: t('common.cancel'), style: 'cancel' },
        {
          text: t('settings.general.smartLogin.resetCredentials.button'),
          style: 'destructive',
          onPress: () =>
            void deleteAllCredentials(deps).then(
              () => appAlert.alert(t('common.notice'), t('settings.general.smartLogin.resetCredentials.success')),
              (error: unknown) => {
                console.error('[Settings] Credential reset failed:', error);
                appAlert.alert(t('common.error'), t('settings.general.smartLogin.resetCredentials.error'));
              },
            ),
        },
      ],
    );
  };

  const start = async () => {
    const pinSet = await deps.isPinSet().catch(() => false);
    if (!pinSet) {
      appAlert.alert(t('common.notice'), t('settings.general.smartLogin.resetCredentials.noPinSet'));
      return;
    }
    setStep({ kind: teacher ? 'password' : 'pin', error: null, busy: false });
  };

  const check = async (error: Promise<string | null>, kind: 'password' | 'pin') => {
    setStep({ kind, error: null, busy: true });
    const text = await error.catch((failure: unknown) =>
      failure instanceof Error && failure.message ? failure.message : String(failure),
    );
    if (text === null) confirmAndDelete();
    else setStep({ kind, error: text, busy: false });
  };

  return (
    <>
      {row(
        <button type="button" data-testid="settings-credentials-reset" onClick={() => void start()}>
          {t('settings.general.smartLogin.resetCredentials.button')}
        </button>,
      )}
      {step.kind === 'password' && PasswordPrompt && (
        <PasswordPrompt
          visible
          title={CREDENTIAL_RESET_TEXTS.passwordTitle}
          subtitle={CREDENTIAL_RESET_TEXTS.passwordMessage}
          error={step.error}
          loading={step.busy}
          onSubmit={(password) => void check(teacherPasswordError(deps, password), 'password')}
          onCancel={close}
        />
      )}
      {step.kind === 'pin' && PinPrompt && (
        <PinPrompt
          visible
          mode="verify"
          error={step.error}
          onSubmit={(pin) => void check(studentPinError(deps, pin), 'pin')}
          onCancel={close}
        />
      )}
    </>
  );
}
