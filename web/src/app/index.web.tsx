// The application entry: the page style, the keyframe-request listener, then the root inside the theme, locale and
// authentication providers and the socket provider that gives the screens the service socket's services, mounted
// into `root` under the application's name.
import { createRoot } from 'react-dom/client';
import { dictionaries, loadDictionary } from '../i18n/translate';
import { localeState } from '../i18n/localeState';
import { LocaleProvider } from '../providers/LocaleProvider';
import { isOrvel, registerE2EHooks } from '../services';
import { configureAutoConnectWatcher, disableAutoConnectWatcher } from '../services/auth/provider';
import { getAuthController } from '../services/auth/provider/pageAuth';
import { AuthProvider } from '../providers/AuthProvider';
import { SocketProvider } from '../providers/SocketProvider';
import { StudentStatusProvider } from '../providers/StudentStatusProvider';
import { RoomProvider } from '../providers/RoomProvider';
import { installPageServiceFactories } from '../services/registry/serviceManager';
import '../services/whiteboard/pageWhiteboard'; // sign-in's whiteboard session check
import { HalvThemeProvider } from '../providers/ThemeProvider';
import { appAlert } from '../ui/appAlert';
import { lazyDialog } from '../ui/lazyDialog';
import { installGlobalStyles, markShellBody } from '../ui/globalStyles';
import { NavigationService } from '../ui/navigationService';
import { toastStore } from '../services/notifications/toastStore';
import { StorageHelper } from '../services/storage/storageHelper';
import { pageCleanupOrchestrator } from '../services/cleanup/pageCleanup';
import { App } from './root/App';
import { pageAppServices } from './root/pageAppServices';
import { markOnce, whenIdle, whenMarked } from './root/startupMarks';

export const APP_NAME = 'Tovanta';

markOnce('app-module-evaluated');

// The sign-in's second step (with its QR code) is a chunk of its own, loaded the first time a challenge shows.
const TeacherMfaDialog = lazyDialog(() => import('./dialogs/mfa/TeacherMfaDialog').then((m) => m.TeacherMfaDialog));

// The service factories bring screen sharing, quizzes and polls: a chunk loaded once "app-ready" has been sent, or
// earlier when a connection needs its services first (a room the last run left, rejoined during the splash).
const loadPageServices = () => import('../providers/pageServices').then((m) => m.pageServiceFactories);
installPageServiceFactories(loadPageServices);
void whenMarked('app-ready')
  .then(loadPageServices)
  .catch((error: unknown) => console.warn('[App] Loading the page services ahead failed:', error));
// The chosen language lives in the page storage, as the palette does.
localeState.setStore({
  get: (key) => StorageHelper.getItem(key),
  set: (key, value) => StorageHelper.setItem(key, value),
});
// Korean is the fallback of a text that the chosen language leaves empty; when another language is on show, its
// dictionary follows once the first screen has been sent "app-ready" and the page is idle.
void whenMarked('app-ready')
  .then(() => whenIdle())
  .then(() => loadDictionary('ko'));
installGlobalStyles();
markShellBody(isOrvel());
const services = pageAppServices();
services.keyframeListener.register();
registerE2EHooks({
  localeState,
  setLocale: (code: string) => localeState.setLocale(code),
  t: (key: string, ...args: unknown[]) => localeState.t(key, ...args),
  dictionaries,
  appAlert,
  toastStore,
  NavigationService,
  auth: getAuthController(),
  autoConnectWatcher: { configureAutoConnectWatcher, disableAutoConnectWatcher },
});

// A start clears what the last run left of its room (unless that room can still be recovered) before the stored
// sign-in is restored, and so before the navigator mounts and anything of the new run connects; the services made so
// far are handed to the orchestrator here. The clean-up ends within its own time-out. The root, its splash and
// "app-ready" do not wait for it: its storage reads wait for the native auto-login records.
const startupCleanup = pageCleanupOrchestrator()
  .cleanupForAppInit()
  .catch((error: unknown) => console.error('[App] Start-up clean-up failed:', error))
  .finally(() => markOnce('startup-cleanup-done'));

const container = document.getElementById('root');
if (container) {
  container.dataset.appName = APP_NAME;
  // The entry started loading the stored language's texts; the root draws with them, so no key shows in place of a
  // text. The splash stays on show meanwhile.
  void localeState.ready().finally(() => renderRoot(container));
}

function renderRoot(container: HTMLElement): void {
  createRoot(container).render(
    <HalvThemeProvider>
      <LocaleProvider>
        <AuthProvider mfaDialog={TeacherMfaDialog} restoreAfter={startupCleanup}>
          <SocketProvider>
            <RoomProvider resetTo={(route) => NavigationService.reset({ index: 0, routes: [{ name: route }] })}>
              <StudentStatusProvider>
                <App services={services} />
              </StudentStatusProvider>
            </RoomProvider>
          </SocketProvider>
        </AuthProvider>
      </LocaleProvider>
    </HalvThemeProvider>,
  );
}
