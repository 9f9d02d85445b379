// One link as a card: its favicon (loaded without a referrer; a failed load falls back to an icon), name and address.
import { useState } from 'react';
import type { SharedUrl } from '../../../../services/sharedLinks/sharedUrlService';

export function UrlCard({
  link,
  onPress,
  log,
}: {
  link: Pick<SharedUrl, 'id' | 'url' | 'name' | 'faviconUrl'>;
  onPress?: () => void;
  log: Pick<Console, 'warn'>;
}) {
  const [failed, setFailed] = useState(false);
  const icon =
    link.faviconUrl && !failed ? (
      <img
        src={link.faviconUrl}
        alt=""
        referrerPolicy="no-referrer"
        width={24}
        height={24}
        onError={() => {
          log.warn('[UrlCard] Favicon load failed:', link.faviconUrl);
          setFailed(true);
        }}
      />
    ) : (
      <span aria-hidden="true" data-testid="url-card-icon" style={{ width: 24, textAlign: 'center' }}>
        🌐
      </span>
    );
  const body = (
    <>
      {icon}
      <span style={{ display: 'flex', flexDirection: 'column', minWidth: 0, textAlign: 'left' }}>
        <strong>{link.name}</strong>
        <small style={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{link.url}</small>
      </span>
    </>
  );
  const style = { display: 'flex', gap: 8, alignItems: 'center', padding: 8, width: '100%' } as const;
  return onPress ? (
    <button type="button" data-testid="url-card" data-url={link.url} onClick={onPress} style={style}>
      {body}
    </button>
  ) : (
    <div data-testid="url-card" data-url={link.url} style={style}>
      {body}
    </div>
  );
}
