// The browser layer's parts in the running page: the page's tab service, stores, document hub, file picker and
// credential vault.
import { pageBrowser } from '../../browser/tabs/pageBrowser';
import {
  collectionFileStore,
  documentHub,
  localCollectionService,
  localFavoriteService,
  openFileInBrowserTab,
} from '../../browser/collections';
import { getAuthController } from '../../services/auth/provider/pageAuth';
import { getFileSystemAdapter } from '../../services/desktop/fileSystemAdapter';
import { realTimers } from '../../services/http/timers';
import { BrowserAutoLoginService } from '../../services/vault';
import { vaultSession } from '../../services/vault/vaultSession';
import { appAlert } from '../appAlert';
import { pageBrowserWindowService, pageWindowHost } from '../../browser/window/pageBrowserWindow';
import type { BrowserViewDeps, BrowserWindowLink } from './browserViewDeps';

let deps: BrowserViewDeps | null = null;

// Live tabs go to the browser window and come back from it; only inside the shell.
function mainWindowLink(): BrowserWindowLink | undefined {
  const host = pageWindowHost();
  if (!host) return undefined;
  return { listen: (event, handler) => host.listen(event, handler), service: pageBrowserWindowService() };
}

export function pageBrowserViewDeps(): BrowserViewDeps {
  deps ??= {
    service: pageBrowser(),
    timers: realTimers,
    favorites: localFavoriteService,
    collections: localCollectionService,
    files: collectionFileStore,
    hub: documentHub,
    pickFile: () =>
      getFileSystemAdapter().pickFile({ filterName: 'PDF / Video', extensions: ['pdf', 'mp4', 'mov', 'm4v', 'webm'] }),
    openFile: (path, fileName) => openFileInBrowserTab(path, fileName),
    vault: {
      restoreSessionPin: () => vaultSession.restoreSessionPin(),
      syncWithServer: () => BrowserAutoLoginService.syncWithServer(),
    },
    signIn: { service: pageBrowser(), vault: BrowserAutoLoginService },
    isSignedIn: () => getAuthController().getState().isAuthenticated,
    confirm: (title, message, buttons) => appAlert.alert(title, message, buttons),
    windows: mainWindowLink(),
  };
  return deps;
}
