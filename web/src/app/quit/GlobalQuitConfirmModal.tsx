// The quit confirmation dialog, mounted once by the application root for the page's lifetime.
import { useEffect, useMemo, useSyncExternalStore, type CSSProperties } from 'react';
import { useLocale } from '../../providers/LocaleProvider';
import { useHalvTheme } from '../../providers/ThemeProvider';
import type { QuitController, QuitDeps } from './quitController';

export const SCROLL_LOCK_DELAY_MS = 10;

export interface GlobalQuitConfirmModalProps {
  controller: QuitController;
  browserTabs: QuitDeps['browserTabs'];
  timers: QuitDeps['timers'];
}

export function GlobalQuitConfirmModal({ controller, browserTabs, timers }: GlobalQuitConfirmModalProps) {
  const { t } = useLocale();
  const theme = useHalvTheme();
  const state = useSyncExternalStore(controller.subscribe, controller.state);

  useEffect(() => controller.start(), [controller]);

  // While open the page stops scrolling and the in-app browser's tabs, which would cover the dialog, are hidden.
  useEffect(() => {
    if (!state.open) return;
    const previousOverflow = document.body.style.overflow;
    const handle = timers.setTimeout(() => {
      document.body.style.overflow = 'hidden';
    }, SCROLL_LOCK_DELAY_MS);
    void Promise.resolve(browserTabs.hideAllTabs()).catch(() => undefined);
    return () => {
      timers.clearTimeout(handle);
      document.body.style.overflow = previousOverflow;
      void Promise.resolve(browserTabs.showAllTabs()).catch(() => undefined);
    };
  }, [state.open, browserTabs, timers]);

  useEffect(() => {
    if (!state.open) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape' || event.key === 'BrowserBack' || event.key === 'GoBack') controller.cancel();
    };
    const onBack = () => controller.cancel();
    window.addEventListener('keydown', onKey);
    window.addEventListener('popstate', onBack);
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('popstate', onBack);
    };
  }, [state.open, controller]);

  const styles = useMemo(() => quitStyles(theme.colors), [theme.colors]);
  if (!state.open) return null;
  const busy = state.quitting;

  return (
    <div
      role="presentation"
      data-testid="quit-confirm-backdrop"
      style={styles.backdrop}
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) controller.cancel();
      }}
    >
      <div role="dialog" aria-modal="true" aria-labelledby="quit-confirm-title" style={styles.card}>
        <h2 id="quit-confirm-title" style={styles.title}>
          {t('quit.confirmTitle')}
        </h2>
        <p style={styles.muted}>{t('quit.confirmSubtitle')}</p>
        <h3 style={styles.heading}>{t('quit.tasksOnExit')}</h3>
        <ul style={styles.list}>
          <li>{t('quit.task.stopScreenShare')}</li>
          <li>{t('quit.task.disconnectNetwork')}</li>
          <li>{t('quit.task.clearTempData')}</li>
        </ul>
        {state.canExpel && (
          <label style={styles.checkRow}>
            <input
              type="checkbox"
              checked={state.expelStudents}
              disabled={busy}
              onChange={(event) => controller.setExpelStudents(event.target.checked)}
            />
            <span>
              {t('monitoring.leaveWithExpelCheckbox')}
              <small style={{ ...styles.muted, display: 'block' }}>{t('monitoring.leaveWithExpelHint')}</small>
            </span>
          </label>
        )}
        <div style={styles.buttons}>
          <button type="button" style={styles.secondary} disabled={busy} onClick={() => controller.cancel()}>
            {t('quit.cancel')}
          </button>
          <button type="button" style={styles.primary} disabled={busy} onClick={() => void controller.confirm()}>
            {busy ? t('quit.inProgress') : t('quit.confirm')}
          </button>
        </div>
        <p style={{ ...styles.muted, textAlign: 'center', fontSize: 12 }}>{t('quit.hintEsc')}</p>
      </div>
    </div>
  );
}

// Above every other dialog, the first start's consent and policy dialogs included: the title bar's close button
// works on every screen, so its question must be answerable on every screen.
const QUIT_LAYER = 10030;

function quitStyles(colors: Record<string, string>): Record<string, CSSProperties> {
  return {
    backdrop: {
      position: 'fixed',
      inset: 0,
      zIndex: QUIT_LAYER,
      display: 'flex',
      alignItems: 'center',
      justifyContent: 'center',
      background: colors.overlay ?? 'rgba(0,0,0,0.5)',
    },
    card: {
      width: 420,
      maxWidth: '90vw',
      padding: 24,
      borderRadius: 16,
      background: colors.surface,
      color: colors.text,
      border: `1px solid ${colors.border}`,
    },
    title: { margin: '0 0 8px', fontSize: 20 },
    heading: { margin: '16px 0 8px', fontSize: 15 },
    muted: { margin: 0, color: colors.textMuted },
    list: { margin: 0, paddingLeft: 20, lineHeight: 1.7 },
    checkRow: { display: 'flex', gap: 8, alignItems: 'flex-start', marginTop: 16 },
    buttons: { display: 'flex', gap: 8, justifyContent: 'flex-end', margin: '20px 0 12px' },
    secondary: {
      padding: '8px 16px',
      borderRadius: 8,
      border: `1px solid ${colors.border}`,
      background: 'transparent',
      color: colors.text,
    },
    primary: {
      padding: '8px 16px',
      borderRadius: 8,
      border: 'none',
      background: colors.error ?? colors.primary,
      color: '#fff',
    },
  };
}
