// Small cards of the class screen for links: a participant's notice of the link the teacher shared (open it again,
// close), and the teacher's clipboard suggestion (share, dismiss, don't show again in this class), which goes by
// itself after its time.
import { useEffect, useState } from 'react';
import { useLocale } from '../../../../providers/LocaleProvider';
import type { Timers } from '../../../../services/http/timers';
import { CLIPBOARD_TEXTS, SUGGESTION_MS } from './clipboardLinks';

const CARD = {
  position: 'fixed',
  right: 16,
  bottom: 16,
  zIndex: 40,
  display: 'flex',
  flexDirection: 'column',
  gap: 8,
  maxWidth: 360,
  padding: 12,
  borderRadius: 10,
  background: '#fff',
  color: '#111',
  boxShadow: '0 4px 16px rgba(0, 0, 0, 0.25)',
} as const;

export function SharedLinkNotice(props: { name: string; url: string; text: string; onOpen(): void; onClose(): void }) {
  const { t } = useLocale();
  return (
    <div role="status" data-testid="shared-link-notice" data-url={props.url} style={CARD}>
      <strong>{props.text}</strong>
      <small style={{ overflowWrap: 'anywhere' }}>{props.url}</small>
      <div style={{ display: 'flex', gap: 8 }}>
        <button type="button" data-testid="shared-link-open" onClick={props.onOpen}>
          {props.name}
        </button>
        <button type="button" data-testid="shared-link-close" aria-label={t('common.close')} onClick={props.onClose}>
          ✕
        </button>
      </div>
    </div>
  );
}

export function ClipboardSuggestion(props: {
  url: string;
  timers: Timers;
  onShare(forThisClass: boolean): void;
  onDismiss(forThisClass: boolean): void;
}) {
  const { t } = useLocale();
  const [dontShow, setDontShow] = useState(false);
  const [shown, setShown] = useState(false);
  const { timers, onDismiss } = props;
  useEffect(() => {
    const slide = timers.setTimeout(() => setShown(true), 0);
    const handle = timers.setTimeout(() => onDismiss(false), SUGGESTION_MS);
    return () => {
      timers.clearTimeout(slide);
      timers.clearTimeout(handle);
    };
  }, [timers, onDismiss]);
  return (
    <div
      role="dialog"
      data-testid="clipboard-suggestion"
      style={{ ...CARD, transform: shown ? 'translateX(0)' : 'translateX(120%)', transition: 'transform 250ms' }}
    >
      <strong>{CLIPBOARD_TEXTS.title}</strong>
      <small style={{ overflowWrap: 'anywhere' }}>{props.url}</small>
      <label>
        <input type="checkbox" checked={dontShow} onChange={(event) => setDontShow(event.target.checked)} />
        {CLIPBOARD_TEXTS.dontShowAgain}
      </label>
      <div style={{ display: 'flex', gap: 8 }}>
        <button type="button" data-testid="clipboard-suggestion-share" onClick={() => props.onShare(dontShow)}>
          {CLIPBOARD_TEXTS.share}
        </button>
        <button
          type="button"
          data-testid="clipboard-suggestion-dismiss"
          aria-label={t('common.close')}
          onClick={() => onDismiss(dontShow)}
        >
          ✕
        </button>
      </div>
    </div>
  );
}
