// The application entry: the page style, then the root inside the theme and locale providers, mounted into `root`.
// Until the application's screens exist the root shows the start-up texts and takes the splash away; the
// authentication provider around it restores the previous sign-in at every start, and the socket provider gives the
// screens the service socket's services.
import { createRoot } from 'react-dom/client';
import { dictionaries } from '../i18n/translate';
import { localeState } from '../i18n/localeState';
import { LocaleProvider } from '../i18n/LocaleProvider';
import { isOrvel, registerE2EHooks } from '../services';
import {
  AuthProvider,
  configureAutoConnectWatcher,
  disableAutoConnectWatcher,
  getAuthController,
} from '../services/auth/provider';
import { SocketProvider } from '../services/registry/SocketProvider';
import { HalvThemeProvider } from '../theme/ThemeProvider';
import { appAlert } from '../ui/appAlert';
import { installGlobalStyles, markShellBody } from '../ui/globalStyles';
import { NavigationService } from '../ui/navigationService';
import { toastStore } from '../ui/toastStore';
import { LoadingRoot } from './LoadingRoot';

installGlobalStyles();
markShellBody(isOrvel());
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

const container = document.getElementById('root');
if (container) {
  createRoot(container).render(
    <HalvThemeProvider>
      <LocaleProvider>
        <AuthProvider>
          <SocketProvider>
            <LoadingRoot />
          </SocketProvider>
        </AuthProvider>
      </LocaleProvider>
    </HalvThemeProvider>,
  );
}
