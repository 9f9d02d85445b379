// `OrvelBrowserView`: the in-app browser as the class screen shows it, one full-window layer over that screen. The
// tab strip's first tab is the application itself; web pages are native views laid over the page placeholder, so
// anything this layer draws over them (the save dialog, the file notice) hides the active view while it shows.
import { useEffect, useRef, useState, type ComponentType, type CSSProperties, type ReactNode } from 'react';
import { useBrowserCore } from '../../hooks/useBrowserCore';
import { useLocale } from '../../providers/LocaleProvider';
import { useHalvTheme } from '../../providers/ThemeProvider';
import type { BrowserMode, NoticeTextKey } from '../../browser/core/browserCore';
import { moveTabToBrowserWindow, moveTabToMainWindow } from '../../browser/window/tabMoves';
import { promptColorsOf, type PinMode } from '../../browser/prompts/prompts';
import { useOptionalAppServices, type PinPromptProps } from '../appServices/appServices';
import { documentKindOf } from '../../browser/collections/fileNames';
import type { SaveSourceTab } from '../../browser/collections/saveTabs';
import { getAppName } from '../brand';
import { QuickBar, type QuickBarProps } from '../QuickBar';
import { PlusIcon } from '../WindowControlIcons';
import { DocumentViewer } from '../collections/DocumentViewer';
import { SaveToCollectionDialog } from '../collections/SaveToCollectionDialog';
import { BookmarkBar, NewTabPage } from './BrowserBookmarks';
import { BROWSER_LOGO, blendedBorder, colorSchemeFor, ellipsis, hostOf, tabTitle } from './browserLooks';
import { TabButton, TabIcon } from './BrowserTabButton';
import type { BrowserViewDeps } from './browserViewDeps';
import { useBrowserBookmarks } from './useBrowserBookmarks';
import { useBrowserWindowLink } from './useBrowserWindowLink';

const TAG = '[OrvelBrowserView]';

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

  useBrowserWindowLink({
    link: deps.windows,
    core,
    mode,
    log,
    onReattachReceived: props.onReattachReceived,
    setViewsHidden,
  });
  const { bookmarks, bookmarked, toggleBookmark, askDeleteBookmark } = useBrowserBookmarks(
    deps,
    visible,
    active,
    tabMetadata,
  );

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
            favicon={tab.type === 'halvorn' ? BROWSER_LOGO : (tabMetadata[tab.id]?.favicon ?? '')}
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
