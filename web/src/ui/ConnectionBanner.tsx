// The banner that tells the user the link to the service is degraded, while the connection notice is visible. It
// publishes how far it pushes the toasts down.
import { useLayoutEffect, useRef, useSyncExternalStore } from 'react';
import { isOrvel } from '../services/bridge/platform';
import { connectionNotice, type ConnectionNotice } from '../services/socket/connectionNotice';
import { useLocale } from '../providers/LocaleProvider';
import { useHalvTheme } from '../providers/ThemeProvider';
import { bannerOffset } from './bannerOffset';
import { TITLE_BAR_HEIGHT } from './globalStyles';

export const BANNER_TOP = 48 + 8;

export function ConnectionBanner({
  notice = connectionNotice,
}: {
  notice?: Pick<ConnectionNotice, 'subscribe' | 'getSnapshot'>;
}) {
  const visible = useSyncExternalStore(
    (listener) => notice.subscribe(() => listener()),
    () => notice.getSnapshot(),
  );
  const { t } = useLocale();
  const theme = useHalvTheme();
  const box = useRef<HTMLDivElement>(null);

  useLayoutEffect(() => {
    if (!visible) {
      bannerOffset.set(0);
      return;
    }
    const height = box.current?.getBoundingClientRect().height ?? 0;
    bannerOffset.set(BANNER_TOP + height);
    return () => bannerOffset.set(0);
  }, [visible]);

  if (!visible) return null;
  const { colors } = theme;
  return (
    <div
      ref={box}
      role="alert"
      aria-live="polite"
      data-testid="connection-banner"
      style={{
        position: 'fixed',
        top: BANNER_TOP + (isOrvel() ? TITLE_BAR_HEIGHT : 0),
        left: '50%',
        transform: 'translateX(-50%)',
        zIndex: theme.zIndex.toast,
        display: 'flex',
        alignItems: 'center',
        gap: 8,
        padding: '8px 16px',
        borderRadius: theme.borderRadius.lg,
        background: colors.surface,
        color: colors.text,
        border: `1px solid ${colors.border}`,
      }}
    >
      <span aria-hidden="true" style={{ color: colors.warning, fontWeight: 700 }}>
        !
      </span>
      <span>{t('reconnect.delayNotice')}</span>
    </div>
  );
}
