// What the main window shows until the application's screens exist: the start-up texts on the theme's background,
// with the page's alerts, toasts and connection banner above it.
import { useEffect } from 'react';
import { useLocale } from '../i18n/LocaleProvider';
import { useHalvTheme } from '../theme/ThemeProvider';
import { AlertHost } from '../ui/AlertHost';
import { ConnectionBanner } from '../ui/ConnectionBanner';
import { ToastHost } from '../ui/notifications';
import { dismissSplash } from './splash';

const dismissPageSplash = () => dismissSplash();

export function LoadingRoot({ onShown = dismissPageSplash }: { onShown?: () => void }) {
  const theme = useHalvTheme();
  const { t } = useLocale();
  useEffect(() => onShown(), [onShown]);
  return (
    <div
      className="app-root"
      data-testid="app-root"
      data-palette={theme.paletteId}
      style={{
        flex: 1,
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        justifyContent: 'center',
        gap: theme.spacing.sm,
        background: theme.colors.background,
        color: theme.colors.text,
      }}
    >
      <div data-testid="loading-title" style={{ fontSize: theme.typography.fontSize.xl, fontWeight: 600 }}>
        {t('loading.initializing')}
      </div>
      <div data-testid="loading-subtitle" style={{ fontSize: theme.typography.fontSize.md, color: theme.colors.textSecondary }}>
        {t('loading.initializingSub')}
      </div>
      <ConnectionBanner />
      <ToastHost />
      <AlertHost />
    </div>
  );
}
