// The custom title bar of the undecorated main window (inside the shell only): logo, title, capture-protection and
// live-mode badges, a drag area with the teacher's name (the shell's page script starts the window drag on any
// element marked as a drag region), and the window buttons. Close asks the shell to close the
// window, which goes through the native close request and the quit confirmation.
import { useEffect, useState, type ReactNode } from 'react';
import { useLocale } from '../../providers/LocaleProvider';
import { orvelGlobal } from '../../orvel/shell';
import { appEventBus } from '../../services/bridge/appEventBus';
import { isOrvel } from '../../services/bridge/platform';
import { useHalvTheme } from '../../providers/ThemeProvider';
import { getAppName } from '../../ui/brand';
import { Icon } from '../../ui/Icon';
import { TITLE_BAR_HEIGHT } from '../../ui/globalStyles';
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
  const [maximized, setMaximized] = useState(false);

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

  useEffect(() => {
    const window = orvelGlobal()?.window.getCurrent();
    if (!window) return;
    let live = true;
    const refresh = () =>
      void window
        .isMaximized()
        .then((value) => live && setMaximized(value))
        .catch(() => undefined);
    refresh();
    let stop: (() => void) | null = null;
    void window
      .listen('orvel://resized', refresh)
      .then((off) => (live ? (stop = off) : off()))
      .catch(() => undefined);
    return () => {
      live = false;
      stop?.();
    };
  }, []);

  if (!isOrvel() || fullscreen) return null;
  const button = (label: string, glyph: ReactNode, onClick: () => void) => (
    <button
      type="button"
      aria-label={label}
      title={label}
      onClick={onClick}
      style={{
        width: 40,
        height: TITLE_BAR_HEIGHT,
        border: 'none',
        background: 'transparent',
        color: theme.colors.text,
        cursor: 'pointer',
        fontSize: 14,
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
      }}
    >
      {glyph}
    </button>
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
      {button('Minimize window', <Icon size={24} name="minus" shown={12} />, () => void minimizeWindow())}
      {button(
        maximized ? 'Restore window' : 'Maximize window',
        <Icon size={24} name={maximized ? 'fit' : 'maximize'} shown={12} />,
        () => void toggleMaximizeWindow(),
      )}
      {button('Close window', <Icon size={12} name="close" />, () => void closeWindow())}
    </div>
  );
}
