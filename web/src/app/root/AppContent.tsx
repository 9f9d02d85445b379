// What the main window shows under the title bar: the start-up splash and "app-ready", the navigator, the start-up
// gates (consent, then theme), the quit confirmation, and the global sign-in and room-closed listeners.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { isLocaleCode, loadDictionary, translate } from '../../i18n/translate';
import { appEventBus } from '../../services/bridge/appEventBus';
import { isOrvel } from '../../services/bridge/platform';
import { realTimers, type Timers } from '../../services/http/timers';
import { AuthMode } from '../../services/auth/provider/profiles';
import { StorageHelper } from '../../services/storage/storageHelper';
import { appAlert } from '../../ui/appAlert';
import { getAppName } from '../../ui/brand';
import { toastStore } from '../../services/notifications/toastStore';
import { useTransitionController } from '../../ui/transitions';
import { useAppServices } from '../../ui/appServices/appServices';
import { dismissSplash } from '../splash';
import { CLASS_ENDED_EVENT } from '../../screens/landing/classHandlers';
import { NavigationBox, type Identity } from './NavigationBox';
import { markOnce } from './startupMarks';
import { randomSessionUserId, userUuidOfToken } from './startup';

export type StartupStep = 'waiting' | 'consent' | 'theme' | 'usage' | 'capture' | 'complete';

const SPLASH_FADE_AFTER_MS = 1_000;
const APP_READY_AFTER_MS = 500;
const SPLASH_MIN_MS = 3_500;
const TIMER_CALLBACK_AFTER_MS = 200;
const TIMER_CALLBACK_RETRY_MS = 100;
const UPDATE_INIT_AFTER_MS = 1_000;
const DECLINED_CONSENT_TOAST = '약관에 동의하지 않으면 일부 기능이 제한될 수 있습니다.';

let overlaysRegistered = false;

export interface AppContentProps {
  identity: Identity;
  isInitialized: boolean;
  accessToken: string | null;
  timers?: Timers;
  splash?: () => void;
}

export function AppContent({
  identity,
  isInitialized,
  accessToken,
  timers = realTimers,
  splash = dismissSplash,
}: AppContentProps) {
  const services = useAppServices();
  const transition = useTransitionController();
  const [step, setStep] = useState<StartupStep>('waiting');
  const [consentUser, setConsentUser] = useState<string | null>(null);
  const [navigatorReady, setNavigatorReady] = useState(false);
  const navigatorReadyRef = useRef(false);
  const pendingSignIn = useRef<string[]>([]);
  const gateStarted = useRef(false);
  const linkedUser = useRef<string | null>(null);
  const isTeacher = identity.authMode === AuthMode.Teacher && accessToken !== null;
  const teacherUserId = isTeacher ? userUuidOfToken(accessToken) : null;

  // Title, body classes, the overlay window interfaces, the splash and "app-ready". A layout effect: the desktop
  // initialisation runs as soon as the root has mounted, not after the engine has painted a first frame of it (which
  // in software rendering costs a frame's time before the 500 ms to "app-ready" even start).
  useLayoutEffect(() => {
    document.title = getAppName();
    if (isOrvel()) document.body.classList.add('desktop', 'orvel');
    markOnce('app-content-mounted');
    const handles: unknown[] = [];
    const later = (fn: () => void, ms: number) => handles.push(timers.setTimeout(fn, ms));
    try {
      if (!overlaysRegistered) {
        overlaysRegistered = true;
        services.overlayWindows.register();
      }
      const startedAt = timers.now();
      transition.showLoading('loading.initializing', 'loading.initializingSub', 'video-splash');
      later(() => splash(), SPLASH_FADE_AFTER_MS);
      later(() => {
        services.emitShellEvent('app-ready').catch((error) => console.warn('[App] Failed to send app-ready:', error));
        markOnce('app-ready');
        later(() => transition.endVideoSplash(), Math.max(0, SPLASH_MIN_MS - (timers.now() - startedAt)));
      }, APP_READY_AFTER_MS);
    } catch (error) {
      console.error(' [Init] Desktop initialization failed:', error);
      transition.endVideoSplash();
    }
    return () => handles.forEach((handle) => timers.clearTimeout(handle));
  }, [services, transition, timers, splash]);

  // The timer's completion notifications become success toasts; its global may appear late.
  useEffect(() => {
    let handle: unknown = null;
    const attempt = () => {
      const registered = services.overlayWindows.onTimerCompletion((notification) =>
        toastStore.show('success', notification.message),
      );
      if (!registered) handle = timers.setTimeout(attempt, TIMER_CALLBACK_RETRY_MS);
    };
    handle = timers.setTimeout(attempt, TIMER_CALLBACK_AFTER_MS);
    return () => void (handle !== null && timers.clearTimeout(handle));
  }, [services, timers]);

  // The update service starts a second after mount; its failures only log.
  useEffect(() => {
    const handle = timers.setTimeout(() => {
      services.updateManager
        .initialize((error) => {
          console.error(' [App] Update error:', error);
          toastStore.show('error', `Update failed: ${error.message}`);
        })
        .catch((error) => console.error(' [App] Update error:', error));
    }, UPDATE_INIT_AFTER_MS);
    return () => timers.clearTimeout(handle);
  }, [services, timers]);

  // Sign-in events: a success waits for the navigator; a sign-out forgets the consent result.
  useEffect(() => {
    const onLoginSuccess = () => {
      if (navigatorReadyRef.current) appEventBus.emit('auth-login-success-internal');
      else pendingSignIn.current.push('auth-login-success-internal');
    };
    const onLogout = () => {
      linkedUser.current = null;
      setConsentUser(null);
      appEventBus.emit('auth-logout-internal');
    };
    appEventBus.on('auth-login-success', onLoginSuccess);
    appEventBus.on('auth-logout-completed', onLogout);
    return () => {
      appEventBus.off('auth-login-success', onLoginSuccess);
      appEventBus.off('auth-logout-completed', onLogout);
    };
  }, []);

  const onNavigatorReady = useCallback((ready: boolean) => {
    navigatorReadyRef.current = ready;
    setNavigatorReady(ready);
    if (!ready) return;
    markOnce('navigator-ready');
    const pending = pendingSignIn.current.splice(0);
    for (const event of pending) appEventBus.emit(event);
  }, []);

  // A closed room goes to the disconnection handler and takes the teacher off the title bar; a host that left also
  // gets its notice, unless the class had ended first: then the notice says that it ended, as the end itself did.
  useEffect(() => {
    let ended: { roomId: unknown; text: string } | null = null;
    const onClassEnded = (detail: unknown) => {
      const { roomId, text } = (detail ?? {}) as { roomId?: unknown; text?: unknown };
      ended = typeof text === 'string' && text ? { roomId: roomId ?? null, text } : null;
    };
    const onRoomClosed = async (detail: unknown) => {
      const closed = (detail ?? {}) as { reason?: unknown; roomId?: unknown };
      const endedFirst =
        ended !== null && (closed.roomId == null || ended.roomId == null || closed.roomId === ended.roomId)
          ? ended
          : null;
      ended = null;
      appEventBus.emit('teacher-info-changed', null);
      try {
        await services.disconnection.handleDisconnection('ROOM_CLOSED', {
          showNotification: true,
          navigateToClassSelection: true,
        });
        if (closed.reason === 'host_left') {
          const stored = await StorageHelper.getItem<string>('language');
          const locale = isLocaleCode(stored) ? stored : 'ko';
          await loadDictionary(locale);
          appAlert.alert(
            translate(locale, 'room.closed.hostLeft.title'),
            endedFirst ? endedFirst.text : translate(locale, 'room.closed.hostLeft.message'),
          );
        }
      } catch (error) {
        console.error('[App] ROOM_CLOSED_NOTICE_FAILED', error);
      }
    };
    const listener = (detail: unknown) => void onRoomClosed(detail);
    appEventBus.on(CLASS_ENDED_EVENT, onClassEnded);
    appEventBus.on('room-closed', listener);
    return () => {
      appEventBus.off(CLASS_ENDED_EVENT, onClassEnded);
      appEventBus.off('room-closed', listener);
    };
  }, [services]);

  useEffect(() => {
    if (isInitialized) markOnce('auth-restored');
  }, [isInitialized]);

  // The consent gate, once per launch, when sign-in and the navigator are both ready.
  useEffect(() => {
    if (gateStarted.current || !isInitialized || !navigatorReady) return;
    gateStarted.current = true;
    void (async () => {
      let userId = teacherUserId;
      if (!userId) {
        try {
          userId = await services.consent.lastKnownUserId();
        } catch {
          userId = null;
        }
      }
      setStep('consent');
      const modalUser = userId ?? randomSessionUserId(timers.now());
      try {
        const check = await services.consent.checkPendingConsents(userId);
        markOnce('consent-checked');
        if (!check.needsConsent) {
          setStep('complete');
          return;
        }
      } catch (error) {
        markOnce('consent-checked');
        console.warn('[App] Consent check failed:', error);
      }
      setConsentUser(modalUser);
    })();
  }, [isInitialized, navigatorReady, teacherUserId, services, timers]);

  // A signed-in teacher's device is linked to the user, and the consents are checked again for that user.
  useEffect(() => {
    if (!teacherUserId || linkedUser.current === teacherUserId) return;
    linkedUser.current = teacherUserId;
    void (async () => {
      try {
        await services.consent.linkDeviceToUser(teacherUserId);
      } catch (error) {
        console.warn('[App] Failed to link the device to the user:', error);
      }
      try {
        const check = await services.consent.checkPendingConsents(teacherUserId);
        if (check.needsConsent) setConsentUser(teacherUserId);
      } catch (error) {
        console.warn('[App] Consent re-check failed:', error);
      }
    })();
  }, [teacherUserId, services]);

  const { ConsentModal, ThemeSelection } = services.consentDialogs;
  const QuitConfirmation = services.QuitConfirmation;
  return (
    <div
      data-testid="app-content"
      data-startup-step={step}
      style={{ flex: 1, display: 'flex', flexDirection: 'column', minHeight: 0 }}
    >
      <NavigationBox
        identity={identity}
        isInitialized={isInitialized}
        timers={timers}
        onReadyChange={onNavigatorReady}
      />
      <QuitConfirmation />
      <ConsentModal
        visible={consentUser !== null}
        userId={consentUser ?? ''}
        onComplete={() => {
          setConsentUser(null);
          setStep((current) => (current === 'complete' ? current : 'theme'));
        }}
        onDecline={() => {
          setConsentUser(null);
          toastStore.show('warning', DECLINED_CONSENT_TOAST);
          setStep('complete');
        }}
      />
      <ThemeSelection visible={step === 'theme'} onConfirm={() => setStep('complete')} />
    </div>
  );
}
