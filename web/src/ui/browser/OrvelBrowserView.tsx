// `OrvelBrowserView`: the in-app browser as the class screen shows it, one full-window layer over that screen. The
// tab strip's first tab is the application itself; web pages are native views laid over the page placeholder, so
// anything this layer draws over them (the save dialog, the file notice) hides the active view while it shows.
import {
  useCallback,
  useEffect,
  useRef,
  useState,
  type ComponentType,
  type CSSProperties,
  type ReactNode,
} from 'react';
import { useBrowserCore } from '../../hooks/useBrowserCore';
import { useLocale } from '../../providers/LocaleProvider';
import { useHalvTheme } from '../../providers/ThemeProvider';
import type { BrowserMode, CoreTab, CoreTabService, NoticeTextKey, SignInDeps } from '../../browser/core/browserCore';
import type { ReparentPayload } from '../../browser/tabs/tabHandover';
import { BrowserWindowEvents, type BrowserWindowService } from '../../browser/window/browserWindowService';
import { moveTabToBrowserWindow, moveTabToMainWindow, type MainWindowPort } from '../../browser/window/tabMoves';
import type { FlowVault } from '../../browser/core/autoLoginFlow';
import { promptColorsOf, type PinMode } from '../../browser/prompts/prompts';
import type { PinPromptHost } from '../../browser/tabs/orvelBrowser';
import { useOptionalAppServices, type PinPromptProps } from '../appServices/appServices';
import { HOME_TAB_ID } from '../../browser/core/browserCore';
import { QUICK_LINKS } from '../../browser/hosts';
import type { DocumentHub } from '../../browser/collections/documentHub';
import { documentKindOf } from '../../browser/collections/fileNames';
import type { CollectionFileStore } from '../../browser/collections/collectionFileStore';
import type { LocalCollectionService } from '../../browser/collections/localCollectionService';
import type { NewFavorite } from '../../browser/collections/localFavoriteService';
import type { SaveSourceTab } from '../../browser/collections/saveTabs';
import type { LocalFavorite } from '../../browser/collections/types';
import type { Timers } from '../../services/http/timers';
import { appAlert } from '../appAlert';
import { getAppName } from '../brand';
import { QuickBar, type QuickBarProps } from '../QuickBar';
import { PlusIcon } from '../WindowControlIcons';
import { DocumentViewer } from '../collections/DocumentViewer';
import { SaveToCollectionDialog } from '../collections/SaveToCollectionDialog';
import {
  blendedBorder,
  colorSchemeFor,
  deleteBookmarkMessage,
  hostOf,
  listedBookmarks,
  tabTitle,
} from './browserLooks';

const TAG = '[OrvelBrowserView]';
const LOGO = '/favicon.png';
const LONG_PRESS_MS = 600;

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

// Where an adopted tab is laid while no page area is measured, by window.
const ADOPT_FALLBACK = {
  modal: { x: 0, y: 80, width: 800, height: 600 },
  standalone: { x: 0, y: 80, width: 1200, height: 700 },
} as const;

export interface OrvelBrowserViewProps {
  visible: boolean;
  onClose: () => void;
  minimized?: boolean;
  onMinimize?: () => void;
  defaultContent?: ReactNode;
  initialUrl?: string;
  initialUrlName?: string;
  userRole?: 'student' | 'teacher';
  focusModeActive?: boolean;
  autoLoginDisabled?: boolean;
  isHost?: boolean;
  quickBarProps?: QuickBarProps;
  // The main window's view ("modal", the default) or the browser window's ("standalone": no home tab, no chip).
  mode?: BrowserMode;
  // The minimized chip's top edge in window pixels; by default just below the title bar.
  chipTop?: number;
  onReattachReceived?: () => void;
  // The browser window's own title-bar tools, in place of minimize and close; its tab strip is then the drag area.
  windowTools?: ReactNode;
  onStripDoubleClick?: () => void;
  // The PIN dialog where no application services are provided (the browser window's page).
  PinPrompt?: ComponentType<PinPromptProps>;
  deps: BrowserViewDeps;
}

const fileNameOf = (path: string) => path.replace(/\\/g, '/').split('/').pop() ?? path;

export function OrvelBrowserView(props: OrvelBrowserViewProps) {
  const { visible, onClose, minimized = false, onMinimize, deps } = props;
  const mode = props.mode ?? 'modal';
  const standalone = mode === 'standalone';
  // The browser window hides its views while the window itself is hidden.
  const [viewsHidden, setViewsHidden] = useState(false);
  const { t } = useLocale();
  const theme = useHalvTheme();
  const log = deps.log ?? console;
  const [saveOpen, setSaveOpen] = useState(false);
  const [fileError, setFileError] = useState<string | null>(null);
  const [bookmarks, setBookmarks] = useState<LocalFavorite[]>([]);
  // The PIN the sign-in flow asks for, in the application's dialog; the page views are hidden meanwhile.
  const [pinAsk, setPinAsk] = useState<{ tabId: string; mode: PinMode; error: string; round: number } | null>(null);
  const appPinPrompt = useOptionalAppServices()?.PinPrompt;
  const PinPrompt = props.PinPrompt ?? appPinPrompt;
  const coverShowing = saveOpen || fileError !== null || pinAsk !== null;

  // The flow reads the current palette and texts when it draws a prompt.
  const current = useRef({ colors: theme.colors, t });
  current.current = { colors: theme.colors, t };
  const [coreDeps] = useState(() => ({
    mode,
    service: deps.service,
    timers: deps.timers,
    log,
    signIn: deps.signIn && {
      service: deps.signIn.service,
      vault: deps.signIn.vault,
      colors: () => promptColorsOf(current.current.colors),
      text: (key: NoticeTextKey) => current.current.t(key),
    },
  }));
  const browser = useBrowserCore({
    deps: coreDeps,
    isActive: visible && !minimized && !coverShowing && !viewsHidden,
    isHidden: !visible || viewsHidden,
    isMinimized: minimized,
    autoLoginDisabled: props.autoLoginDisabled,
    logoutBlockingEnabled: (props.userRole ?? 'student') === 'student' && props.focusModeActive === true,
    onAllTabsClosed: onClose,
    initialUrl: props.initialUrl,
    initialUrlName: props.initialUrlName,
  });
  const { core, tabs, tabMetadata, activeTabId } = browser;

  useEffect(() => {
    const host = deps.signIn?.service;
    if (!host || !PinPrompt) return;
    host.setPinPromptHost((tabId, mode, error) =>
      setPinAsk((previous) => ({ tabId, mode, error, round: (previous?.round ?? 0) + 1 })),
    );
    return () => host.setPinPromptHost(null);
  }, [deps, PinPrompt]);
  const answerPin = (answer: { action: 'cancel' } | { action: 'submit'; pin: string }) => {
    if (!pinAsk) return;
    setPinAsk(null);
    const { tabId, mode } = pinAsk;
    void core
      .answerPin(tabId, answer.action === 'cancel' ? answer : { action: 'submit', mode, pin: answer.pin })
      .catch((error) => log.error(TAG, 'PIN answer failed:', error));
  };
  const active = tabs.find((tab) => tab.id === activeTabId);
  const addressRef = useRef<HTMLInputElement | null>(null);

  // Colour scheme of the pages, following the palette.
  useEffect(() => {
    void deps.service
      .setBrowserColorScheme(colorSchemeFor(theme.paletteId))
      .catch((error) => log.warn(TAG, 'Failed to set color scheme:', error));
  }, [deps, theme.paletteId, log]);

  // The vault restores its session PIN and synchronises whenever the browser shows for a signed-in user.
  useEffect(() => {
    if (!visible || !deps.isSignedIn()) return;
    void (async () => {
      try {
        await deps.vault.restoreSessionPin();
        await deps.vault.syncWithServer();
      } catch (error) {
        log.warn(TAG, 'Failed to prepare the credential vault:', error);
      }
    })();
  }, [visible, deps, log]);

  // A blank tab on screen starts editing its address.
  const blankActive = active?.type === 'browser' && active.url === '' && !active.showWebView;
  useEffect(() => {
    if (!visible || minimized || !blankActive) return;
    core.setIsEditingUrl(true);
    addressRef.current?.focus();
  }, [visible, minimized, blankActive, activeTabId, core]);

  // Requests of other screens: documents and addresses.
  useEffect(() => {
    const offDocuments = deps.hub.onOpenDocumentInTab(({ uri, fileName }) => {
      const kind = documentKindOf(fileName);
      if (kind) core.addDocumentTab({ uri, fileName, documentType: kind });
    });
    const offUrls = deps.hub.onOpenUrlInTab(({ url, name, signIn }) => core.addNewTabWithUrl(url, name, signIn));
    return () => {
      offDocuments();
      offUrls();
    };
  }, [deps, core]);

  // Live tabs from the other window, and (in the browser window) what the main window asks of it.
  const onReattach = useRef(props.onReattachReceived);
  onReattach.current = props.onReattachReceived;
  useEffect(() => {
    const link = deps.windows;
    if (!link) return;
    const offs: Promise<() => void>[] = [];
    const on = <T,>(event: string, handler: (payload: T) => void) =>
      offs.push(link.listen<T>(event, handler).catch(() => () => undefined));
    on<ReparentPayload>(standalone ? BrowserWindowEvents.adoptTab : BrowserWindowEvents.mainAdoptTab, (payload) => {
      void core
        .adoptTab(payload, ADOPT_FALLBACK[mode])
        .then((adopted) => {
          if (!adopted) throw new Error(`tab ${payload?.id} not adopted`);
          if (!standalone) onReattach.current?.();
        })
        .catch((error) =>
          log.error(
            standalone ? '[BrowserWindow] Failed to adopt reparented tab:' : `${TAG} Failed to adopt reattached tab:`,
            error,
          ),
        );
    });
    if (standalone) {
      on(BrowserWindowEvents.hideTabs, () => setViewsHidden(true));
      on(BrowserWindowEvents.showTabs, () => setViewsHidden(false));
      on(BrowserWindowEvents.closeAllTabs, () => {
        for (const tab of core.snapshot().tabs) if (tab.type === 'browser') core.closeTab(tab.id);
      });
      on<{ url: string; name?: string }>(BrowserWindowEvents.navigate, (payload) => {
        if (payload?.url) core.openAddress(payload.url, payload.name);
      });
    }
    return () => offs.forEach((off) => void off.then((fn) => fn()));
  }, [deps, core, mode, standalone, log]);

  const reloadBookmarks = useCallback(
    () => void deps.favorites.getAllFavorites().then((all) => setBookmarks(listedBookmarks(all))),
    [deps],
  );
  // Read again each time the browser shows: the browser window edits the same favourites.
  useEffect(() => {
    if (visible) reloadBookmarks();
  }, [visible, reloadBookmarks]);
  const bookmarked = active?.url ? bookmarks.find((favorite) => favorite.url === active.url) : undefined;
  const toggleBookmark = async () => {
    if (!active?.url) return;
    if (bookmarked) await deps.favorites.deleteFavorite(bookmarked.id);
    else {
      const meta = tabMetadata[active.id];
      await deps.favorites.addFavorite({
        url: active.url,
        name: meta?.title || hostOf(active.url),
        faviconUrl: meta?.favicon || undefined,
      });
    }
    reloadBookmarks();
  };
  const askDeleteBookmark = (favorite: LocalFavorite) =>
    deps.confirm('북마크 삭제', deleteBookmarkMessage(favorite.name), [
      { text: '취소', style: 'cancel' },
      {
        text: '삭제',
        style: 'destructive',
        onPress: () => void deps.favorites.deleteFavorite(favorite.id).then(reloadBookmarks),
      },
    ]);

  const addFile = async () => {
    try {
      const path = await deps.pickFile();
      if (!path) return;
      const result = deps.openFile(path, fileNameOf(path));
      if (!result.ok) setFileError(result.reason);
    } catch (error) {
      setFileError(error instanceof Error ? error.message : String(error));
    }
  };

  const saveTabs: SaveSourceTab[] = tabs.flatMap((tab): SaveSourceTab[] => {
    if (tab.type === 'browser' && tab.url)
      return [
        { kind: 'browser', url: tab.url, title: tabMetadata[tab.id]?.title, faviconUrl: tabMetadata[tab.id]?.favicon },
      ];
    if (tab.type === 'document' && tab.documentUri && tab.documentType)
      return [
        {
          kind: 'document',
          documentKind: tab.documentType,
          uri: tab.documentUri,
          fileName: tab.documentFileName ?? '',
        },
      ];
    return [];
  });

  // The active page moves live to the other window: to the browser window for the host, back from it always.
  const link = deps.windows;
  const showsPage = active?.type === 'browser' && active.showWebView && active.url !== '';
  const movable = showsPage && link && (standalone ? link.main : props.isHost && link.service) ? active : undefined;
  const moveActiveTab = async () => {
    if (!movable || !link) return;
    const tab = { id: movable.id, url: movable.url, title: tabMetadata[movable.id]?.title };
    if (standalone && link.main) await moveTabToMainWindow(core, link.main, tab, log);
    else if (link.service) await moveTabToBrowserWindow(core, link.service, tab, log);
  };

  if (!visible) return null;

  const text = theme.colors.warmMoonlight;
  const background = theme.colors.deepSpace;
  const border = `${text}60`;
  const browserTabs = tabs.filter((tab) => tab.type === 'browser');

  if (minimized) {
    const title =
      active?.type === 'halvorn'
        ? getAppName()
        : tabTitle(active ? tabMetadata[active.id]?.title : '', active?.url ?? '') || '브라우저';
    const more = browserTabs.length - 1;
    return (
      <button
        type="button"
        data-testid="browser-chip"
        onClick={onMinimize}
        style={{
          position: 'fixed',
          top: props.chipTop ?? 44,
          left: 12,
          zIndex: 900,
          display: 'flex',
          alignItems: 'center',
          gap: 6,
          padding: '6px 12px',
          borderRadius: 16,
          border: `1px solid ${border}`,
          background,
          color: text,
          maxWidth: 260,
        }}
      >
        <TabIcon favicon={active ? tabMetadata[active.id]?.favicon : ''} />
        <span data-testid="browser-chip-title" style={ellipsis}>
          {active ? title : '브라우저'}
        </span>
        {more > 0 && <span data-testid="browser-chip-count">+{more}</span>}
      </button>
    );
  }

  // The browser window with no tab left draws only its background until it is destroyed.
  if (standalone && tabs.length === 0)
    return <div data-testid="browser-layer" style={{ position: 'absolute', inset: 0, background }} />;

  const corner = blendedBorder(text, background);
  const bar: CSSProperties = { display: 'flex', alignItems: 'center', gap: 6, padding: '4px 8px', background };
  const navButton: CSSProperties = { background: 'transparent', color: text, border: 'none', padding: '4px 8px' };
  const teacherBar = props.userRole === 'teacher' && props.quickBarProps;

  return (
    <div
      data-testid="browser-layer"
      style={{
        position: 'absolute',
        inset: 0,
        zIndex: 800,
        display: 'flex',
        flexDirection: 'column',
        background,
        color: text,
      }}
    >
      <div
        data-testid="browser-tab-strip"
        data-orvel-drag-region={standalone ? true : undefined}
        onDoubleClick={(event) => {
          if (event.target === event.currentTarget) props.onStripDoubleClick?.();
        }}
        style={{ ...bar, borderBottom: `1px solid ${border}`, gap: 2 }}
      >
        {tabs.map((tab) => (
          <TabButton
            key={tab.id}
            tab={tab}
            title={tab.type === 'halvorn' ? getAppName() : tabTitle(tabMetadata[tab.id]?.title, tab.url)}
            favicon={tab.type === 'halvorn' ? LOGO : (tabMetadata[tab.id]?.favicon ?? '')}
            active={tab.id === activeTabId}
            text={text}
            corner={corner}
            onPress={() => (tab.type === 'halvorn' ? onMinimize?.() : core.switchTab(tab.id))}
            closeLabel={t('common.close')}
            onClose={() => core.closeTab(tab.id)}
          />
        ))}
        <button
          type="button"
          data-testid="browser-new-tab"
          aria-label={t('common.add')}
          style={navButton}
          onClick={core.addNewTab}
        >
          <PlusIcon />
        </button>
        <span style={{ flex: 1 }} />
        {props.isHost && (
          <>
            <button type="button" data-testid="browser-add-file" style={navButton} onClick={() => void addFile()}>
              {t('browser.toolbar.addFile')}
            </button>
            {saveTabs.length > 0 && (
              <button
                type="button"
                data-testid="browser-save-content"
                style={navButton}
                onClick={() => setSaveOpen(true)}
              >
                {t('browser.toolbar.saveCurrentContent')}
              </button>
            )}
          </>
        )}
        {movable && (
          <button type="button" data-testid="browser-move-tab" style={navButton} onClick={() => void moveActiveTab()}>
            {standalone ? '↙' : '↗'} {hostOf(movable.url)}
          </button>
        )}
        {props.windowTools}
        {!props.windowTools && onMinimize && (
          <button
            type="button"
            data-testid="browser-minimize"
            aria-label={t('monitoring.header.hide')}
            style={navButton}
            onClick={onMinimize}
          >
            ─
          </button>
        )}
        {!props.windowTools && (
          <button
            type="button"
            data-testid="browser-close"
            aria-label={t('common.close')}
            style={navButton}
            onClick={onClose}
          >
            ✕
          </button>
        )}
      </div>
      <div style={{ position: 'relative', flex: 1, minHeight: 0 }}>
        {tabs.map((tab) => {
          const isActive = tab.id === activeTabId;
          const layer: CSSProperties = {
            position: 'absolute',
            inset: 0,
            display: 'flex',
            flexDirection: 'column',
            visibility: isActive ? 'visible' : 'hidden',
            pointerEvents: isActive ? 'auto' : 'none',
          };
          if (tab.type === 'halvorn')
            return (
              <div key={tab.id} style={layer} data-testid="browser-home">
                {props.defaultContent}
              </div>
            );
          if (tab.type === 'document')
            return (
              <div key={tab.id} style={layer}>
                <DocumentViewer uri={tab.documentUri ?? ''} fileName={tab.documentFileName ?? ''} />
              </div>
            );
          const blank = tab.url === '' && !tab.showWebView;
          return (
            <div key={tab.id} style={layer}>
              <div style={{ ...bar, borderBottom: `1px solid ${border}` }}>
                <button
                  type="button"
                  data-testid="browser-back"
                  aria-label={t('common.back')}
                  style={navButton}
                  disabled={blank || !isActive || !browser.canGoBack}
                  onClick={core.handleGoBack}
                >
                  ←
                </button>
                <button
                  type="button"
                  data-testid="browser-forward"
                  aria-label={t('screen.auth.specialRoomPin.button.next')}
                  style={navButton}
                  disabled={blank || !isActive || !browser.canGoForward}
                  onClick={core.handleGoForward}
                >
                  →
                </button>
                <button
                  type="button"
                  data-testid="browser-reload"
                  aria-label={t('screen.source.refresh')}
                  style={navButton}
                  disabled={blank}
                  onClick={core.handleReload}
                >
                  ↻
                </button>
                <form
                  style={{ flex: 1, display: 'flex' }}
                  onSubmit={(event) => {
                    event.preventDefault();
                    core.handleUrlSubmit();
                  }}
                >
                  <input
                    ref={isActive ? addressRef : undefined}
                    data-testid={isActive ? 'browser-address' : undefined}
                    value={isActive ? browser.editingUrl : tab.url}
                    placeholder={blank ? '검색어 또는 URL을 입력하세요' : '검색 또는 URL 입력'}
                    onChange={(event) => core.setEditingUrl(event.target.value)}
                    onFocus={(event) => {
                      core.setIsEditingUrl(true);
                      event.target.select();
                    }}
                    onBlur={() => core.setIsEditingUrl(false)}
                    style={{
                      flex: 1,
                      padding: '6px 10px',
                      borderRadius: 8,
                      border: `1px solid ${border}`,
                      background,
                      color: text,
                    }}
                  />
                </form>
                {!blank && isActive && browser.tabZoom[tab.id] !== undefined && (
                  <span data-testid="browser-zoom">{browser.tabZoom[tab.id]}%</span>
                )}
                {!blank && (
                  <button
                    type="button"
                    data-testid="browser-star"
                    data-bookmarked={isActive && bookmarked ? 'true' : 'false'}
                    aria-label={t(isActive && bookmarked ? 'bindClass.favorites.saved' : 'bindClass.favorites.add')}
                    style={navButton}
                    onClick={() => void toggleBookmark()}
                  >
                    {isActive && bookmarked ? '★' : '☆'}
                  </button>
                )}
                {teacherBar && <QuickBar {...props.quickBarProps} inline />}
              </div>
              {blank ? (
                <NewTabPage
                  bookmarks={bookmarks}
                  text={text}
                  border={border}
                  background={background}
                  onOpen={(url) => core.navigateToUrl(url)}
                  onLongPress={askDeleteBookmark}
                />
              ) : (
                <>
                  {isActive && bookmarks.length > 0 && (
                    <BookmarkBar
                      bookmarks={bookmarks}
                      border={border}
                      text={text}
                      onOpen={(url) => core.navigateToUrl(url)}
                      onLongPress={askDeleteBookmark}
                    />
                  )}
                  <div
                    ref={isActive ? browser.webviewContainerRef : undefined}
                    data-testid={isActive ? 'browser-placeholder' : undefined}
                    style={{ flex: 1, position: 'relative' }}
                  >
                    {tab.isLoading && (
                      <div
                        data-testid="browser-spinner"
                        style={{ position: 'absolute', inset: 0, display: 'grid', placeItems: 'center' }}
                      >
                        …
                      </div>
                    )}
                  </div>
                </>
              )}
            </div>
          );
        })}
      </div>
      <SaveToCollectionDialog
        open={saveOpen}
        tabs={saveTabs}
        collections={deps.collections}
        files={deps.files}
        onClose={() => setSaveOpen(false)}
        onSaved={() => undefined}
      />
      {PinPrompt && pinAsk && (
        <PinPrompt
          key={pinAsk.round}
          visible
          mode={pinAsk.mode}
          error={pinAsk.error || null}
          onSubmit={(pin) => answerPin({ action: 'submit', pin })}
          onCancel={() => answerPin({ action: 'cancel' })}
        />
      )}
      {fileError !== null && (
        <div
          role="alert"
          data-testid="browser-file-error"
          style={{
            position: 'absolute',
            top: '40%',
            left: '50%',
            transform: 'translate(-50%, -50%)',
            padding: 20,
            borderRadius: 12,
            background,
            border: `1px solid ${border}`,
            color: text,
          }}
        >
          <strong>파일 열기 실패</strong>
          <p>{fileError}</p>
          <button type="button" onClick={() => setFileError(null)}>
            {t('common.close')}
          </button>
        </div>
      )}
    </div>
  );
}

const ellipsis: CSSProperties = { overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' };

function TabIcon({ favicon }: { favicon?: string }) {
  return favicon ? (
    <img src={favicon} alt="" width={16} height={16} data-testid="tab-favicon" />
  ) : (
    <img src={LOGO} alt="" width={16} height={16} style={{ opacity: 0.5 }} />
  );
}

function TabButton(props: {
  tab: CoreTab;
  title: string;
  favicon: string;
  active: boolean;
  text: string;
  corner: string;
  closeLabel: string;
  onPress(): void;
  onClose(): void;
}) {
  const { tab, title, active, text, corner } = props;
  const home = tab.id === HOME_TAB_ID;
  return (
    <div
      role="tab"
      aria-selected={active}
      data-testid={`browser-tab-${tab.id}`}
      onClick={props.onPress}
      onAuxClick={(event) => {
        if (event.button === 1 && !home) props.onClose();
      }}
      style={{
        position: 'relative',
        display: 'flex',
        alignItems: 'center',
        gap: 6,
        maxWidth: 170,
        padding: '6px 10px',
        borderRadius: '8px 8px 0 0',
        background: active ? `${text}30` : 'transparent',
        boxShadow: active ? undefined : `inset -1px -1px 0 ${corner}`,
        cursor: 'default',
      }}
    >
      <TabIcon favicon={props.favicon} />
      <span data-testid="tab-title" style={{ ...ellipsis, fontWeight: home ? 700 : 400 }}>
        {title}
      </span>
      {!home && (
        <button
          type="button"
          aria-label={props.closeLabel}
          data-testid="tab-close"
          onClick={(event) => {
            event.stopPropagation();
            props.onClose();
          }}
          style={{ background: 'transparent', border: 'none', color: text, padding: 0 }}
        >
          ×
        </button>
      )}
    </div>
  );
}

function useLongPress(onLongPress: () => void, onPress: () => void) {
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const fired = useRef(false);
  const clear = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };
  return {
    onPointerDown: () => {
      fired.current = false;
      clear();
      timer.current = setTimeout(() => {
        fired.current = true;
        onLongPress();
      }, LONG_PRESS_MS);
    },
    onPointerUp: clear,
    onPointerLeave: clear,
    onClick: () => {
      if (!fired.current) onPress();
    },
    onContextMenu: (event: React.MouseEvent) => {
      event.preventDefault();
      clear();
      onLongPress();
    },
  };
}

function BookmarkButton(props: {
  favorite: LocalFavorite;
  text: string;
  onOpen(url: string): void;
  onLongPress(f: LocalFavorite): void;
}) {
  const { favorite } = props;
  const press = useLongPress(
    () => props.onLongPress(favorite),
    () => props.onOpen(favorite.url),
  );
  return (
    <button
      type="button"
      data-testid="browser-bookmark"
      data-url={favorite.url}
      {...press}
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 4,
        background: 'transparent',
        border: 'none',
        color: props.text,
      }}
    >
      {favorite.faviconUrl ? (
        <img src={favorite.faviconUrl} alt="" width={14} height={14} />
      ) : (
        <span>{favorite.name.charAt(0).toUpperCase()}</span>
      )}
      <span style={ellipsis}>{favorite.name}</span>
    </button>
  );
}

function BookmarkBar(props: {
  bookmarks: LocalFavorite[];
  border: string;
  text: string;
  onOpen(url: string): void;
  onLongPress(f: LocalFavorite): void;
}) {
  return (
    <div
      data-testid="browser-bookmark-bar"
      style={{ display: 'flex', gap: 4, padding: '2px 8px', borderBottom: `1px solid ${props.border}` }}
    >
      {props.bookmarks.map((favorite) => (
        <BookmarkButton
          key={favorite.id}
          favorite={favorite}
          text={props.text}
          onOpen={props.onOpen}
          onLongPress={props.onLongPress}
        />
      ))}
    </div>
  );
}

function NewTabPage(props: {
  bookmarks: LocalFavorite[];
  text: string;
  border: string;
  background: string;
  onOpen(url: string): void;
  onLongPress(f: LocalFavorite): void;
}) {
  const [query, setQuery] = useState('');
  return (
    <div
      data-testid="browser-new-tab-page"
      style={{ flex: 1, display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 16, paddingTop: 60 }}
    >
      <img src={LOGO} alt="" width={64} height={64} />
      <form
        onSubmit={(event) => {
          event.preventDefault();
          if (query.trim() !== '') props.onOpen(query);
        }}
      >
        <input
          data-testid="browser-new-tab-search"
          value={query}
          placeholder="검색어 또는 URL을 입력하세요"
          onChange={(event) => setQuery(event.target.value)}
          style={{
            width: 420,
            padding: '8px 12px',
            borderRadius: 8,
            border: `1px solid ${props.border}`,
            background: props.background,
            color: props.text,
          }}
        />
      </form>
      <div style={{ display: 'flex', gap: 12 }}>
        {QUICK_LINKS.map((link) => (
          <button
            key={link.name}
            type="button"
            data-testid="browser-quick-link"
            style={{
              color: props.text,
              background: 'transparent',
              border: `1px solid ${props.border}`,
              borderRadius: 8,
              padding: '8px 12px',
            }}
            onClick={() => props.onOpen(link.url)}
          >
            {link.name}
          </button>
        ))}
      </div>
      {props.bookmarks.length > 0 && (
        <div style={{ display: 'flex', gap: 8, flexWrap: 'wrap', justifyContent: 'center' }}>
          {props.bookmarks.map((favorite) => (
            <BookmarkButton
              key={favorite.id}
              favorite={favorite}
              text={props.text}
              onOpen={props.onOpen}
              onLongPress={props.onLongPress}
            />
          ))}
        </div>
      )}
    </div>
  );
}
