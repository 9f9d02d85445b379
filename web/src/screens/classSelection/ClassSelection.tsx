// The home screen after sign-in: a teacher creates a class room or goes to join one; a student sees the open class
// rooms of the own class and enters one, or is taken into one by the background watcher; an interrupted class is
// offered again. The logic lives in the modules beside this file; this component wires them to the page.
import { isWhiteboardProfile } from '../../services/auth/provider/profiles';
import { WhiteboardRooms } from './WhiteboardRooms';
import { useEffect, useState, useSyncExternalStore } from 'react';
import { useAppServices } from '../../ui/appServices/appServices';
import { useTransitionController } from '../../ui/transitions';
import { useLocale } from '../../providers/LocaleProvider';
import { useAuth } from '../../providers/AuthProvider';
import { useSocket } from '../../providers/SocketProvider';
import { useHalvTheme } from '../../providers/ThemeProvider';
import { pageClassSelectionDeps, type ClassSelectionDeps } from './classSelectionDeps';
import { ClassSelectionController } from './classSelectionController';
import { identityOf } from './identity';
import {
  AdmissionStatus,
  buttonStyle,
  Card,
  secondaryButtonStyle,
  ClassBanner,
  ClassRoomDialog,
  Cover,
  PasswordDialog,
  ProfileCard,
  TeacherProfileDialog,
  type AdmissionStatusKind,
} from './parts';
import { defaultClassSelectionSeams, type ClassSelectionSeams } from './seams';

export interface ClassSelectionProps {
  params?: unknown;
  deps?: ClassSelectionDeps;
  seams?: ClassSelectionSeams;
}

// Binds the screen's controller: the providers' values go in on each render, its work follows them after each
// commit, and its snapshot comes out.
function useClassSelection({ params, deps: givenDeps, seams = defaultClassSelectionSeams }: ClassSelectionProps) {
  const [deps] = useState(() => givenDeps ?? pageClassSelectionDeps());
  const auth = useAuth();
  const socket = useSocket();
  const services = useAppServices();
  const transition = useTransitionController();
  const { t } = useLocale();
  const identity = identityOf(auth.authMode, auth.isAuthenticated, auth.profile, auth.token);
  const inputs = { identity, auth, socket, t, params };
  const [controller] = useState(
    () => new ClassSelectionController(deps, seams, { navigation: services.navigation, transition }, inputs),
  );
  controller.setInputs(inputs);
  const autoConnect = seams.useAutoConnect(controller.autoConnectOptions());
  controller.setAutoConnect(autoConnect);

  useEffect(() => controller.mount(), [controller]);
  // After every commit: the controller compares what it follows with what it last saw.
  useEffect(() => controller.sync());

  // Back in focus (not the first time), the auto-connect hook may take the same rooms again.
  useEffect(() => {
    let first = true;
    const onFocus = () => {
      if (first) {
        first = false;
        return;
      }
      autoConnect.resetProcessed();
    };
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, [autoConnect]);

  return {
    controller,
    snapshot: useSyncExternalStore(controller.subscribe, controller.get),
    identity,
    services,
    seams,
    t,
  };
}

export function ClassSelection(props: ClassSelectionProps) {
  const theme = useHalvTheme();
  const { controller, snapshot, identity, services, seams, t } = useClassSelection(props);
  const { checking, entering, admissionBusy, queuePosition, banner, dialog } = snapshot;
  const { setDialog, joinFromScreen, goJoinClass } = controller;
  const onCreate = controller.create;
  const onSignOut = controller.signOut;
  const onSaveProfile = controller.saveProfile;
  const onPassword = controller.changePassword;
  const onAvatar = controller.changeAvatar;
  const isStudentLike = identity.kind === 'student' || identity.kind === 'special-room';
  const { scope, bannerOn } = controller.bannerScope();

  // ---- view
  const role = identity.kind === 'teacher' ? 'teacher' : isStudentLike ? 'student' : 'default';
  const status: AdmissionStatusKind =
    queuePosition > 0 ? { kind: 'waiting', position: queuePosition } : admissionBusy ? { kind: 'entering' } : null;
  const Support = seams.SupportDialog;
  return (
    <div
      data-testid="screen-ClassSelection"
      data-route="ClassSelection"
      data-role={role}
      style={{
        position: 'relative',
        flex: 1,
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        gap: 20,
        padding: 32,
        overflowY: 'auto',
        background: theme.colors.background,
        color: theme.colors.text,
      }}
    >
      <div style={{ width: 'min(720px, 100%)', display: 'flex', flexDirection: 'column', gap: 20 }}>
        <ProfileCard
          profile={identity.profile}
          isTeacher={identity.kind === 'teacher'}
          onEditProfile={() => setDialog('profile')}
          onAvatarPicked={(picture) => void onAvatar(picture)}
          onSettings={() => void services.navigation.navigate('GeneralSettings')}
          onSupport={() => Support && setDialog('support')}
          onSignOut={() => void onSignOut()}
        />
        {bannerOn ? (
          <ClassBanner
            rooms={banner.rooms}
            stale={banner.stale}
            grade={scope.grade}
            cls={scope.cls}
            status={status}
            onOpen={() => setDialog('rooms')}
          />
        ) : (
          status && (
            <Card testId="class-banner-status">
              <AdmissionStatus status={status} />
            </Card>
          )
        )}
        <Card testId="class-selection-actions" style={{ alignItems: 'stretch', gap: 14 }}>
          <h1 style={{ margin: 0, fontSize: 26 }}>{t(`classSelection.${role}.title`)}</h1>
          <span style={{ color: theme.colors.textSecondary }}>{t(`classSelection.${role}.subtitle`)}</span>
          {role === 'teacher' ? (
            <>
              <button
                type="button"
                data-testid="class-selection-create"
                onClick={() => void onCreate()}
                style={buttonStyle(theme.colors.primary)}
              >
                {t('classSelection.teacher.primaryAction')}
              </button>
              <button
                type="button"
                data-testid="class-selection-join"
                onClick={goJoinClass}
                style={secondaryButtonStyle(theme)}
              >
                {t('classSelection.teacher.secondaryAction')}
              </button>
            </>
          ) : (
            <button
              type="button"
              data-testid="class-selection-join"
              onClick={goJoinClass}
              style={buttonStyle(theme.colors.primary)}
            >
              {t(`classSelection.${role}.primaryAction`)}
            </button>
          )}
          {isWhiteboardProfile(identity.profile) && (
            <WhiteboardRooms onJoin={(roomCode) => void joinFromScreen(roomCode, 'manual-join')} />
          )}
        </Card>
      </div>
      {dialog === 'rooms' && (
        <ClassRoomDialog
          rooms={banner.rooms}
          onClose={() => setDialog(null)}
          onPick={(room) => {
            setDialog(null);
            void joinFromScreen(room.roomCode, 'manual-join');
          }}
        />
      )}
      {dialog === 'profile' && (
        <TeacherProfileDialog
          profile={identity.profile}
          onSave={(edits) => void onSaveProfile(edits)}
          onChangePassword={() => setDialog('password')}
          onClose={() => setDialog(null)}
        />
      )}
      {dialog === 'password' && (
        <PasswordDialog onSubmit={(password) => void onPassword(password)} onClose={() => setDialog(null)} />
      )}
      {Support && <Support visible={dialog === 'support'} onClose={() => setDialog(null)} />}
      {checking && (
        <Cover
          testId="class-selection-checking"
          title={t('loading.classSelection')}
          sub={t('loading.classSelectionSub')}
        />
      )}
      {entering && !checking && (
        <Cover
          testId="class-selection-entering"
          title={t('classSelection.autoConnect.entering')}
          sub={t('classSelection.autoConnect.enteringSub')}
        />
      )}
    </div>
  );
}
