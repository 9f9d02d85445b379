// The scenes of the grid that the special-room sign-in fills in, and leaving demo access, until that area
// provides them: a scene with only a way back, and nothing to leave.
import { useLocale } from '../../providers/LocaleProvider';
import type { AuthSeams, SceneProps } from './authScreenDeps';
import { SceneCard } from './sceneParts';

function BackOnlyScene({ paginate, testId }: SceneProps & { testId: string }) {
  const { t } = useLocale();
  return (
    <SceneCard testId={testId} title={t('screen.auth.specialRoomPin.title')} onBack={() => paginate(-1, 0)}>
      {null}
    </SceneCard>
  );
}

export const defaultAuthSeams: AuthSeams = {
  SpecialRoomPinScene: (props) => <BackOnlyScene {...props} testId="auth-special-room-pin" />,
  SpecialRoomNameScene: (props) => <BackOnlyScene {...props} testId="auth-special-room-name" />,
  leaveDemoAccess: () => undefined,
};
