// The separate browser window's page: the in-app browser in mode "standalone" with the credential vault reached over
// the bridge, the title bar's window tools, the teacher's quick bar mirrored from the main window, and closing that
// only hides. The window is destroyed when its last tab closes.
import { useCallback, useEffect, useRef, useState, type ComponentType, type ReactNode } from 'react';
import { useHalvTheme } from '../../providers/ThemeProvider';
import type { QuickBarState } from '../../services/desktop/quickBarBridge';
import type { QuickBarProps } from '../../ui/QuickBar';
import { TITLE_BAR_COLORS, WINDOW_CONTROL_WIDTH } from '../../ui/titleBar';
import { useMaximizedState } from '../../ui/useMaximizedState';
import { CloseIcon, MaximizeIcon, MinimizeIcon, RestoreIcon } from '../../ui/WindowControlIcons';
import type { BrowserViewDeps } from '../../ui/browser/browserViewDeps';
import { OrvelBrowserView } from '../../ui/browser/OrvelBrowserView';
import type { PinPromptProps } from '../../ui/appServices/appServices';

const TAG = '[BrowserWindowApp]';

/** What the window's page needs of its window and of the main window. */
export interface BrowserWindowPort {
  hideTabs(): Promise<void>;
  hide(): Promise<void>;
  destroy(): Promise<void>;
  minimize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  onCloseRequested(handler: () => void): Promise<() => void>;
  listenQuickBarState(callback: (state: QuickBarState) => void): Promise<() => void>;
  quickBarReady(): Promise<void>;
  quickBarAction(type: 'focus' | 'attention' | 'touchControl' | 'share' | 'studentControl'): Promise<void>;
}

export interface BrowserWindowAppProps {
  deps: BrowserViewDeps;
  port: BrowserWindowPort;
  PinPrompt: ComponentType<PinPromptProps>;
  // Runs when the page's browser goes away: the bridge client stops.
  onCleanup(): void;
  log?: Pick<Console, 'log' | 'warn' | 'error'>;
}

export function BrowserWindowApp({ deps, port, PinPrompt, onCleanup, log = console }: BrowserWindowAppProps) {
  const [quickBar, setQuickBar] = useState<QuickBarState | null>(null);
  const { isMaximized } = useMaximizedState(TAG);

  // The state listener first, then "ready", so the main window's answer is heard.
  useEffect(() => {
    let off: (() => void) | null = null;
    let gone = false;
    void port
      .listenQuickBarState((state) => setQuickBar(state))
      .then((unlisten) => {
        if (gone) return unlisten();
        off = unlisten;
        return port.quickBarReady();
      })
      .catch((error) => log.warn(TAG, 'Quick bar unavailable:', error));
    return () => {
      gone = true;
      off?.();
    };
  }, [port, log]);

  const hideWindow = useCallback(() => {
    void port
      .hideTabs()
      .then(() => port.hide())
      .catch((error) => log.error(TAG, 'Failed to hide the window:', error));
  }, [port, log]);

  useEffect(() => {
    let off: (() => void) | null = null;
    let gone = false;
    void port
      .onCloseRequested(hideWindow)
      .then((unlisten) => (gone ? unlisten() : (off = unlisten)))
      .catch((error) => log.warn(TAG, 'Close requests unavailable:', error));
    return () => {
      gone = true;
      off?.();
    };
  }, [port, hideWindow, log]);

  const destroyed = useRef(false);
  const destroy = useCallback(() => {
    if (destroyed.current) return;
    destroyed.current = true;
    void port.destroy().catch((error) => log.error(TAG, 'Failed to destroy the window:', error));
  }, [port, log]);

  const quickBarProps: QuickBarProps | undefined =
    quickBar && quickBar.visible !== false
      ? {
          isFocusActive: quickBar.isFocusActive,
          isTouchControlActive: quickBar.isTouchControlActive,
          isSharing: quickBar.isSharing,
          isPresenting: quickBar.isPresenting,
          isShareRequesting: quickBar.isShareRequesting,
          compact: quickBar.compact,
          onFocus: () => void port.quickBarAction('focus'),
          onTouchControl: () => void port.quickBarAction('touchControl'),
          onShare: () => void port.quickBarAction('share'),
          onAttention: () => void port.quickBarAction('attention'),
          onStudentControl: () => void port.quickBarAction('studentControl'),
        }
      : undefined;

  const tools = (
    <>
      <WindowTool label="Minimize browser window" onClick={() => void port.minimize()}>
        <MinimizeIcon />
      </WindowTool>
      <WindowTool
        label={isMaximized ? 'Restore browser window' : 'Maximize browser window'}
        onClick={() => void port.toggleMaximize()}
      >
        {isMaximized ? <RestoreIcon /> : <MaximizeIcon />}
      </WindowTool>
      <WindowTool label="Hide browser window" closing onClick={hideWindow}>
        <CloseIcon />
      </WindowTool>
    </>
  );

  return (
    <OrvelBrowserView
      mode="standalone"
      visible
      // The close button is the window tools' hide; the view calls this when its last tab has closed.
      onClose={() => {
        onCleanup();
        destroy();
      }}
      userRole="teacher"
      isHost
      quickBarProps={quickBarProps}
      windowTools={tools}
      onStripDoubleClick={() => void port.toggleMaximize()}
      PinPrompt={PinPrompt}
      deps={deps}
    />
  );
}

function WindowTool(props: { label: string; closing?: boolean; onClick: () => void; children: ReactNode }) {
  const theme = useHalvTheme();
  const [hover, setHover] = useState(false);
  const hoverBackground = props.closing ? TITLE_BAR_COLORS.closeHoverBackground : TITLE_BAR_COLORS.hoverBackground;
  return (
    <button
      type="button"
      aria-label={props.label}
      title={props.label}
      onClick={props.onClick}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      style={{
        width: WINDOW_CONTROL_WIDTH,
        height: 28,
        border: 'none',
        display: 'grid',
        placeItems: 'center',
        background: hover ? hoverBackground : 'transparent',
        color: hover && props.closing ? '#FFFFFF' : theme.colors.warmMoonlight,
      }}
    >
      {props.children}
    </button>
  );
}
