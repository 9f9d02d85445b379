// What the browser layer asks of the application: the tab service, favourites, collections, files, the vault, the
// sign-in offers and the link to the other window. Apart from the view so the pages that wire it need not import
// the component.
import type { SignInDeps, CoreTabService } from '../../browser/core/browserCore';
import type { FlowVault } from '../../browser/core/autoLoginFlow';
import type { CollectionFileStore } from '../../browser/collections/collectionFileStore';
import type { DocumentHub } from '../../browser/collections/documentHub';
import type { LocalCollectionService } from '../../browser/collections/localCollectionService';
import type { NewFavorite } from '../../browser/collections/localFavoriteService';
import type { LocalFavorite } from '../../browser/collections/types';
import type { PinPromptHost } from '../../browser/tabs/orvelBrowser';
import type { BrowserWindowService } from '../../browser/window/browserWindowService';
import type { MainWindowPort } from '../../browser/window/tabMoves';
import type { Timers } from '../../services/http/timers';
import type { appAlert } from '../appAlert';

export interface BrowserViewDeps {
  service: CoreTabService & { setBrowserColorScheme(scheme: 'light' | 'dark'): Promise<unknown> };
  timers: Timers;
  favorites: {
    getAllFavorites(): Promise<LocalFavorite[]>;
    addFavorite(input: NewFavorite): Promise<LocalFavorite | null>;
    deleteFavorite(id: string): Promise<boolean>;
  };
  collections: LocalCollectionService;
  files: CollectionFileStore;
  hub: DocumentHub;
  pickFile(): Promise<string | null>;
  openFile(path: string, fileName: string): { ok: true } | { ok: false; reason: string };
  vault: { restoreSessionPin(): Promise<unknown>; syncWithServer(): Promise<unknown> };
  // The sign-in offers and their PIN; without them the pages' sign-in messages are ignored.
  signIn?: {
    service: SignInDeps['service'] & { setPinPromptHost(host: PinPromptHost | null): void };
    vault: FlowVault;
  };
  isSignedIn(): boolean;
  confirm: typeof appAlert.alert;
  // The link to the other window that live tabs move to and from; absent outside the shell.
  windows?: BrowserWindowLink;
  log?: Pick<Console, 'log' | 'warn' | 'error'>;
}

export interface BrowserWindowLink {
  listen<T>(event: string, handler: (payload: T) => void): Promise<() => void>;
  // In the main window: the browser-window service.
  service?: Pick<
    BrowserWindowService,
    'ensureBrowserWindow' | 'sendAdoptTabEvent' | 'focusBrowserWindow' | 'openBrowserWindow'
  >;
  // In the browser window: the way back to the main window.
  main?: MainWindowPort;
}
