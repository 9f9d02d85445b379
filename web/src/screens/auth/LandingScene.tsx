// The start cell: the application's name and the three ways to sign in.
import { useLocale } from '../../providers/LocaleProvider';
import { AuthMode } from '../../services/auth/provider/profiles';
import { getAppName } from '../../ui/brand';
import { useAuthScreen, type SceneProps } from './authScreenDeps';
import { plainButton, PrimaryButton } from './sceneParts';

export function LandingScene({ paginate }: SceneProps) {
  const { t } = useLocale();
  const { auth } = useAuthScreen();
  const choose = (dx: number, dy: number, mode: AuthMode) => {
    void auth.setMode(mode);
    paginate(dx, dy);
  };
  return (
    <div
      data-testid="auth-landing"
      style={{ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 16, width: 'min(360px, 90%)' }}
    >
      <h1 style={{ fontSize: 44, margin: '0 0 24px' }}>{getAppName()}</h1>
      <div style={{ display: 'flex', flexDirection: 'column', gap: 12, alignSelf: 'stretch' }}>
        <PrimaryButton
          testId="landing-teacher"
          label={t('screen.auth.landing.button.login.teacher')}
          onClick={() => choose(0, -1, AuthMode.Teacher)}
        />
        <PrimaryButton
          testId="landing-student"
          label={t('screen.auth.landing.button.login.student')}
          onClick={() => choose(0, 1, AuthMode.Student)}
        />
      </div>
      <button
        type="button"
        data-testid="landing-special-room"
        style={{ ...plainButton, fontSize: 14, textDecoration: 'underline' }}
        onClick={() => choose(1, 0, AuthMode.Student)}
      >
        {t('screen.auth.landing.button.login.specialRoomPin')}
      </button>
      <button
        type="button"
        data-testid="landing-whiteboard"
        style={{ ...plainButton, fontSize: 14, textDecoration: 'underline' }}
        onClick={() => paginate(1, -1)}
      >
        {t('common.whiteboard')}
      </button>
    </div>
  );
}
