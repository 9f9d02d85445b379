// One app as a card: its icon (an SVG icon drawn as SVG, other pictures as an image sent without a referrer; a
// failed icon falls back to the app's own `icon`, then a placeholder), its name and a line below.
import { useState, type ReactNode } from 'react';
import { isSvgIcon } from '../../../../services/apps/appInfo';

const SIZE = 40;

function Fallback({ icon, name }: { icon?: string | null; name: string }) {
  const text = icon?.trim() || name.trim().charAt(0) || '?';
  return (
    <span
      data-icon-kind={icon?.trim() ? 'fallback' : 'placeholder'}
      style={{
        width: SIZE,
        height: SIZE,
        borderRadius: 8,
        background: '#E5E7EB',
        display: 'inline-flex',
        alignItems: 'center',
        justifyContent: 'center',
        fontSize: 20,
      }}
    >
      {text}
    </span>
  );
}

export function AppIcon({ iconUrl, icon, name }: { iconUrl?: string | null; icon?: string | null; name: string }) {
  const [failed, setFailed] = useState<string | null>(null);
  const url = iconUrl?.trim() ?? '';
  if (!url || failed === url) return <Fallback icon={icon} name={name} />;
  if (isSvgIcon(url)) {
    return (
      <svg data-icon-kind="svg" width={SIZE} height={SIZE} viewBox={`0 0 ${SIZE} ${SIZE}`} role="img" aria-label={name}>
        <image href={url} width={SIZE} height={SIZE} onError={() => setFailed(url)} />
      </svg>
    );
  }
  return (
    <img
      data-icon-kind="image"
      src={url}
      alt=""
      referrerPolicy="no-referrer"
      width={SIZE}
      height={SIZE}
      style={{ borderRadius: 8, objectFit: 'contain' }}
      onError={() => setFailed(url)}
    />
  );
}

export interface AppCardProps {
  testId: string;
  name: string;
  iconUrl?: string | null;
  icon?: string | null;
  subtitle?: string;
  disabled?: boolean;
  onPress?(): void;
  /** Controls at the card's end (the favourites screen's buttons). */
  children?: ReactNode;
}

export function AppCard({ testId, name, iconUrl, icon, subtitle, disabled, onPress, children }: AppCardProps) {
  const body = (
    <>
      <AppIcon iconUrl={iconUrl} icon={icon} name={name} />
      <span style={{ display: 'flex', flexDirection: 'column', minWidth: 0, flex: 1, textAlign: 'left' }}>
        <strong data-testid={`${testId}-name`}>{name}</strong>
        {subtitle && <small style={{ color: '#6B7280' }}>{subtitle}</small>}
      </span>
    </>
  );
  const style = {
    display: 'flex',
    gap: 10,
    alignItems: 'center',
    padding: 10,
    border: '1px solid #E5E7EB',
    borderRadius: 10,
    background: '#fff',
  } as const;
  if (onPress && !children) {
    return (
      <button type="button" data-testid={testId} disabled={disabled} onClick={onPress} style={style}>
        {body}
      </button>
    );
  }
  return (
    <div data-testid={testId} style={style}>
      {body}
      {children}
    </div>
  );
}
