// The update dialog: fades in over the whole window (the start-up splash included) and stays until the application
// restarts. The title bar and the quit confirmation stay above it, so the user can still quit. Without progress it
// describes the offered update and offers its install button; with progress it shows a spinner and the step.
import { useEffect, useMemo, type CSSProperties } from 'react';
import { useLocale } from '../../providers/LocaleProvider';
import { useHalvTheme } from '../../providers/ThemeProvider';
import type { UpdateViewState } from './updateController';

const BYTES_PER_MB = 1_048_576;
const INSTALL_COLOUR = '#4CAF50';
const DOWNLOAD_COLOUR = '#2196F3';

export interface UpdateDialogContent {
  title: string;
  message: string;
  spinnerColour: string | null; // null without progress
  percent: number | null; // shown while downloading
  versionLine: string | null;
  showInstall: boolean;
  showLaterAndSkip: boolean;
}

export function updateDialogContent(state: UpdateViewState, t: (key: string) => string): UpdateDialogContent {
  const { progress, updateInfo, isDownloading, isInstalling } = state;
  const version = updateInfo?.version ?? '';
  if (progress) {
    const installing = progress.status === 'installing' || progress.status === 'restarting';
    const messages = {
      restarting: 'update.restartingMessage',
      installing: 'update.installingMessage',
      downloading: 'update.downloadingMessage',
      preparing: 'update.downloadingMessage',
    } as const;
    return {
      title: t(`update.${progress.status}`),
      message: t(messages[progress.status] ?? 'update.preparingMessage'),
      spinnerColour: installing ? INSTALL_COLOUR : DOWNLOAD_COLOUR,
      percent: progress.status === 'downloading' ? progress.percent : null,
      versionLine: `${t('version')} ${version}`,
      showInstall: false,
      showLaterAndSkip: false,
    };
  }
  const mandatory = updateInfo?.mandatory ?? true;
  let message: string;
  if (isInstalling) message = t('update.installMessage');
  else if (isDownloading) message = '';
  else {
    message = `${t('version')}: ${version}`;
    if (updateInfo?.fileSize !== undefined) {
      message += `\n${t('size')}: ${(updateInfo.fileSize / BYTES_PER_MB).toFixed(1)} MB`;
    }
    message += `\n\n${updateInfo?.releaseNotes || t('update.newFeatures')}`;
    message += `\n\n${t('update.mandatoryMessage')}`;
  }
  return {
    title: t(mandatory ? 'update.mandatory' : 'update.available'),
    message,
    spinnerColour: null,
    percent: null,
    versionLine: null,
    showInstall: !isDownloading,
    showLaterAndSkip: !mandatory,
  };
}

export interface UpdateDialogProps {
  state: UpdateViewState;
  onInstall(): void;
  onLater(): void;
  onSkip(): void;
}

const FADE_CSS = `@keyframes tovanta-update-fade { from { opacity: 0 } to { opacity: 1 } }
@keyframes tovanta-update-spin { to { transform: rotate(360deg) } }`;

export function UpdateDialog({ state, onInstall, onLater, onSkip }: UpdateDialogProps) {
  const { t } = useLocale();
  const theme = useHalvTheme();
  const styles = useMemo(() => dialogStyles(theme.colors), [theme.colors]);
  const open = state.showDialog;

  // The system back action (and Escape) does nothing while the dialog is open: it reaches no screen below either.
  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' && event.key !== 'BrowserBack' && event.key !== 'GoBack') return;
      event.preventDefault();
      event.stopImmediatePropagation();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [open]);

  if (!open) return null;
  const content = updateDialogContent(state, t);
  return (
    <div role="presentation" data-testid="update-dialog-backdrop" style={styles.backdrop}>
      <style>{FADE_CSS}</style>
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="update-dialog-title"
        data-testid="update-dialog"
        data-status={state.progress?.status ?? 'offered'}
        data-percent={state.progress?.percent ?? ''}
        style={styles.card}
      >
        <h2 id="update-dialog-title" style={styles.title}>
          {content.title}
        </h2>
        {content.spinnerColour ? (
          <>
            <div style={styles.spinnerBox}>
              <div
                data-testid="update-spinner"
                data-colour={content.spinnerColour}
                style={{ ...styles.spinner, borderTopColor: content.spinnerColour }}
              />
              {content.percent !== null && (
                <span data-testid="update-percent" style={styles.percent}>
                  {content.percent}%
                </span>
              )}
            </div>
            <p style={styles.message}>{content.message}</p>
            <p style={styles.muted}>{content.versionLine}</p>
            <div style={styles.notice}>
              <strong>{t('update.restartNoticeTitle')}</strong>
              <p style={{ ...styles.muted, margin: '4px 0 0' }}>{t('update.restartNoticeMessage')}</p>
            </div>
          </>
        ) : (
          <p data-testid="update-message" style={styles.message}>
            {content.message}
          </p>
        )}
        {(content.showInstall || content.showLaterAndSkip) && (
          <div style={styles.buttons}>
            {content.showLaterAndSkip && (
              <>
                <button type="button" style={styles.secondary} onClick={onSkip}>
                  {t('skip_version')}
                </button>
                <button type="button" style={styles.secondary} onClick={onLater}>
                  {t('later')}
                </button>
              </>
            )}
            {content.showInstall && (
              <button type="button" data-testid="update-now" style={styles.primary} onClick={onInstall}>
                {t('update.now')}
              </button>
            )}
          </div>
        )}
      </div>
    </div>
  );
}

function dialogStyles(colors: Record<string, string>): Record<string, CSSProperties> {
  return {
    backdrop: {
      position: 'fixed',
      inset: 0,
      zIndex: 9400,
      display: 'flex',
      alignItems: 'center',
      justifyContent: 'center',
      background: colors.overlay ?? 'rgba(0,0,0,0.5)',
      animation: 'tovanta-update-fade 300ms ease-out',
    },
    card: {
      width: 440,
      maxWidth: '90vw',
      padding: 28,
      borderRadius: 16,
      background: colors.surface,
      color: colors.text,
      border: `1px solid ${colors.border}`,
      textAlign: 'center',
    },
    title: { margin: '0 0 16px', fontSize: 20 },
    spinnerBox: { position: 'relative', width: 72, height: 72, margin: '8px auto 16px' },
    spinner: {
      boxSizing: 'border-box',
      width: 72,
      height: 72,
      borderRadius: '50%',
      border: `6px solid ${colors.border ?? '#ddd'}`,
      animation: 'tovanta-update-spin 1s linear infinite',
    },
    percent: {
      position: 'absolute',
      inset: 0,
      display: 'flex',
      alignItems: 'center',
      justifyContent: 'center',
      fontSize: 15,
      fontWeight: 600,
    },
    message: { margin: '0 0 8px', whiteSpace: 'pre-line', lineHeight: 1.6 },
    muted: { margin: 0, color: colors.textMuted },
    notice: {
      marginTop: 16,
      padding: 12,
      borderRadius: 10,
      background: colors.background,
      textAlign: 'left',
    },
    buttons: { display: 'flex', gap: 8, justifyContent: 'center', marginTop: 20 },
    secondary: {
      padding: '10px 18px',
      borderRadius: 8,
      border: `1px solid ${colors.border}`,
      background: 'transparent',
      color: colors.text,
    },
    primary: {
      padding: '10px 24px',
      borderRadius: 8,
      border: 'none',
      background: colors.primary,
      color: '#fff',
      fontWeight: 600,
    },
  };
}
