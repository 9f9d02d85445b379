// The custom title bar of the undecorated main window (inside the shell only): logo, title, capture-protection and
// live-mode badges, a drag area with the teacher's name (the shell's page script starts the window drag on any
// element marked as a drag region), and the window buttons. Close asks the shell to close the
// window, which goes through the native close request and the quit confirmation.
import { useEffect, useState, type ReactNode } from 'react';
import { useLocale } from '../../providers/LocaleProvider';
import { appEventBus } from '../../services/bridge/appEventBus';
import { isOrvel } from '../../services/bridge/platform';
import { useHalvTheme } from '../../providers/ThemeProvider';
import { getAppName } from '../../ui/brand';
import { TITLE_BAR_COLORS, TITLE_BAR_HEIGHT, WINDOW_CONTROL_WIDTH } from '../../ui/titleBar';
import { useMaximizedState } from '../../ui/useMaximizedState';
import { CloseIcon, MaximizeIcon, MinimizeIcon, RestoreIcon } from '../../ui/WindowControlIcons';
import { closeWindow, minimizeWindow, toggleMaximizeWindow } from '../../services/shell/shellHelpers';

interface TeacherInfo {
  name: string;
  avatarUrl?: string;
  isAbsent?: boolean;
}

function useBusValue<T>(event: string, initial: T, map: (detail: unknown) => T): T {
  const [value, setValue] = useState(initial);
  useEffect(() => {
    const on = (detail: unknown) => setValue(map(detail));
    appEventBus.on(event, on);
    return () => void appEventBus.off(event, on);
    // Subscribes per event name only: callers pass a new map on every render and the first one stays in use.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [event]);
  return value;
}

export function TitleBar({ title, liveMode = false }: { title?: string; liveMode?: boolean }) {
  const theme = useHalvTheme();
  const { t } = useLocale();
  const fullscreen = useBusValue('fullscreen-changed', false, (detail) => detail === true);
  const liveFromBus = useBusValue('live-mode-changed', false, (detail) => detail === true);
  const [teacher, setTeacher] = useState<TeacherInfo | null>(null);
  const [protectedCapture, setProtectedCapture] = useState(false);
  const { isMaximized: maximized } = useMaximizedState('[TitleBar]');

  useEffect(() => {
    const onTeacher = (detail: unknown) =>
      setTeacher(detail && typeof detail === 'object' ? (detail as TeacherInfo) : null);
    const onLogout = () => setTeacher(null);
    const onProtection = (detail: unknown) =>
      setProtectedCapture(detail === true || (detail as { enabled?: unknown })?.enabled === true);
    appEventBus.on('teacher-info-changed', onTeacher);
    appEventBus.on('auth-logout-completed', onLogout);
    appEventBus.on('window-capture-protection-changed', onProtection);
    return () => {
      appEventBus.off('teacher-info-changed', onTeacher);
      appEventBus.off('auth-logout-completed', onLogout);
      appEventBus.off('window-capture-protection-changed', onProtection);
    };
  }, []);

  if (!isOrvel() || fullscreen) return null;
  const button = (label: string, glyph: ReactNode, onClick: () => void, closing = false) => (
    <WindowControl label={label} glyph={glyph} onClick={onClick} closing={closing} />
  );
  return (
    <div
      data-testid="title-bar"
      style={{
        position: 'fixed',
        top: 0,
        left: 0,
        right: 0,
        height: TITLE_BAR_HEIGHT,
        zIndex: 9500,
        display: 'flex',
        alignItems: 'center',
        background: theme.colors.background,
        color: theme.colors.text,
        userSelect: 'none',
      }}
    >
      <img src="/favicon.png" alt="" style={{ width: 16, height: 16, margin: '0 8px' }} />
      <span style={{ fontSize: 13, fontWeight: 600 }} onDoubleClick={() => void toggleMaximizeWindow()}>
        {title ?? getAppName()}
      </span>
      {protectedCapture && (
        <span data-testid="capture-protection-badge" style={{ marginLeft: 8, fontSize: 11 }}>
          {t('titleBar.captureProtectionActive')}
        </span>
      )}
      {(liveMode || liveFromBus) && (
        <span data-testid="live-mode-badge" style={{ marginLeft: 8, fontSize: 11 }}>
          {t('monitoring.liveMode')}
        </span>
      )}
      <div
        data-testid="title-bar-drag"
        data-orvel-drag-region
        onDoubleClick={() => void toggleMaximizeWindow()}
        style={{
          flex: 1,
          height: '100%',
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'center',
          gap: 6,
          fontSize: 12,
        }}
      >
        {teacher && (
          <>
            {teacher.avatarUrl ? (
              <img src={teacher.avatarUrl} alt="" style={{ width: 18, height: 18, borderRadius: 9 }} />
            ) : null}
            <span>{teacher.isAbsent ? t('titleBar.teacherDisconnected') : teacher.name}</span>
          </>
        )}
      </div>
      {button('Minimize window', <MinimizeIcon />, () => void minimizeWindow())}
      {button(
        maximized ? 'Restore window' : 'Maximize window',
        maximized ? <RestoreIcon /> : <MaximizeIcon />,
        () => void toggleMaximizeWindow(),
      )}
      {button('Close window', <CloseIcon />, () => void closeWindow(), true)}
    </div>
  );
}

// One window button: the icon grey, on hover a light background (close: red, its icon white).
function WindowControl(props: { label: string; glyph: ReactNode; onClick: () => void; closing: boolean }) {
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
        height: TITLE_BAR_HEIGHT,
        border: 'none',
        background: hover ? hoverBackground : 'transparent',
        color: hover && props.closing ? TITLE_BAR_COLORS.closeIconHover : TITLE_BAR_COLORS.icon,
        cursor: 'pointer',
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
      }}
    >
      {props.glyph}
    </button>
  );
}
