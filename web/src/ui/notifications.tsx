// The toast host: draws the page's toasts and listens for the connection toasts of the event bus.
import { useEffect, useSyncExternalStore, type ReactNode } from 'react';
import { isOrvel } from '../services/bridge/platform';
import { useLocale } from '../providers/LocaleProvider';
import { useHalvTheme } from '../providers/ThemeProvider';
import { bannerOffset } from './bannerOffset';
import { Icon } from './Icon';
import { listenForConnectionToasts } from './connectionToasts';
import { TITLE_BAR_HEIGHT } from './globalStyles';
import { useNotification } from '../hooks/useNotification';
import { toastStore, type ToastStore, type ToastType } from '../services/notifications/toastStore';

const TOAST_TOP = 10;
const ICONS: Record<ToastType, ReactNode> = {
  success: <Icon size={16} name="check" />,
  error: <Icon size={20} name="close" shown={16} />,
  warning: <Icon size={24} name="info-circle" shown={16} />,
  info: <Icon size={24} name="info-circle" shown={16} />,
};

export function ToastHost({ store = toastStore }: { store?: ToastStore }) {
  const { toasts, hideToast } = useNotification(store);
  const { t } = useLocale();
  const theme = useHalvTheme();
  const offset = useSyncExternalStore(bannerOffset.subscribe, bannerOffset.get);

  useEffect(() => listenForConnectionToasts(store, t), [store, t]);

  const tone: Record<ToastType, string> = {
    success: theme.colors.success,
    error: theme.colors.error,
    warning: theme.colors.warning,
    info: theme.colors.info,
  };
  return (
    <div
      data-testid="toast-stack"
      style={{
        position: 'fixed',
        top: TOAST_TOP + (isOrvel() ? TITLE_BAR_HEIGHT : 0) + offset,
        left: '50%',
        transform: 'translateX(-50%)',
        zIndex: theme.zIndex.toast,
        display: 'flex',
        flexDirection: 'column',
        gap: 8,
        pointerEvents: toasts.length ? 'auto' : 'none',
      }}
    >
      {toasts.map((toast) => (
        <div
          key={toast.id}
          role="status"
          data-toast-type={toast.type}
          className="halv-toast"
          style={{
            display: 'flex',
            alignItems: 'center',
            gap: 8,
            padding: '10px 14px',
            borderRadius: theme.borderRadius.lg,
            background: theme.colors.surface,
            color: theme.colors.text,
            border: `1px solid ${tone[toast.type]}`,
            animation: 'halv-toast-in 300ms ease-out',
          }}
        >
          <span aria-hidden="true" style={{ color: tone[toast.type] }}>
            {ICONS[toast.type]}
          </span>
          <span style={{ whiteSpace: 'pre-line' }}>{toast.message}</span>
          <button type="button" aria-label={t('common.close')} onClick={() => hideToast(toast.id)}>
            <Icon size={12} name="close" />
          </button>
        </div>
      ))}
    </div>
  );
}
