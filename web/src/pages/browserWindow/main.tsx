// Start of the separate browser window's page: the browser with its own tab service, the vault over the bridge to
// the main window, and the window's own controls.
import { createRoot } from 'react-dom/client';
import { AutoLoginBridgeClient } from '../../browser/window/autoLoginBridge';
import { BrowserWindowEvents } from '../../browser/window/browserWindowService';
import { pageWindowHost } from '../../browser/window/pageBrowserWindow';
import { pageBrowser } from '../../browser/tabs/pageBrowser';
import {
  collectionFileStore,
  documentHub,
  localCollectionService,
  localFavoriteService,
  openFileInBrowserTab,
} from '../../browser/collections';
import { PinDialog } from '../../app/prompts/PinDialog';
import { orvelGlobal } from '../../orvel/shell';
import { LocaleProvider } from '../../providers/LocaleProvider';
import { HalvThemeProvider } from '../../providers/ThemeProvider';
import { isOrvel } from '../../services/bridge/platform';
import { getFileSystemAdapter } from '../../services/desktop/fileSystemAdapter';
import { emitQuickBarAction, emitQuickBarReady, listenQuickBarState } from '../../services/desktop/quickBarBridge';
import { realTimers } from '../../services/http/timers';
import { appAlert } from '../../ui/appAlert';
import type { BrowserViewDeps } from '../../ui/browser/browserViewDeps';
import { BrowserWindowApp, type BrowserWindowPort } from './BrowserWindowApp';

const TAG = '[BrowserWindowApp]';

function start(): void {
  if (isOrvel()) document.addEventListener('contextmenu', (event) => event.preventDefault());
  const host = pageWindowHost();
  const own = () => orvelGlobal()?.window.getCurrent();
  const bridge = new AutoLoginBridgeClient(host, realTimers);
  const service = pageBrowser();
  const deps: BrowserViewDeps = {
    service,
    timers: realTimers,
    favorites: localFavoriteService,
    collections: localCollectionService,
    files: collectionFileStore,
    hub: documentHub,
    pickFile: () =>
      getFileSystemAdapter().pickFile({ filterName: 'PDF / Video', extensions: ['pdf', 'mp4', 'mov', 'm4v', 'webm'] }),
    openFile: (path, fileName) => openFileInBrowserTab(path, fileName),
    // The vault lives in the main window, which restores and synchronises it.
    vault: { restoreSessionPin: async () => false, syncWithServer: async () => true },
    signIn: { service, vault: bridge },
    isSignedIn: () => false,
    confirm: (title, message, buttons) => appAlert.alert(title, message, buttons),
    windows: host
      ? {
          listen: (event, handler) => host.listen(event, handler),
          main: {
            emit: (event, payload) => host.emit(event, payload),
            showMain: async () => {
              const main = await host.byLabel('main');
              await main?.show();
              await main?.setFocus();
            },
          },
        }
      : undefined,
  };
  const missing = () => Promise.reject(new Error('Orvel API not available'));
  const port: BrowserWindowPort = {
    hideTabs: () => (host ? host.emit(BrowserWindowEvents.hideTabs) : missing()),
    hide: () => own()?.hide() ?? missing(),
    destroy: () => own()?.destroy() ?? missing(),
    minimize: () => own()?.minimize() ?? missing(),
    toggleMaximize: async () => {
      const window = own();
      if (!window) return missing();
      return (await window.isMaximized()) ? window.unmaximize() : window.maximize();
    },
    onCloseRequested: (handler) => (host ? host.mainWindow().onCloseRequested(handler) : missing()),
    listenQuickBarState,
    quickBarReady: emitQuickBarReady,
    quickBarAction: emitQuickBarAction,
  };
  const container = document.getElementById('root');
  if (!container) return;
  console.log(TAG, 'Starting');
  createRoot(container).render(
    <HalvThemeProvider>
      <LocaleProvider>
        <BrowserWindowApp deps={deps} port={port} PinPrompt={PinDialog} onCleanup={bridge.cleanup} />
      </LocaleProvider>
    </HalvThemeProvider>,
  );
}

start();
