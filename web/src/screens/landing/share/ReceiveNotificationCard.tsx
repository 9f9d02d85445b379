// The card a receiving machine shows for a file: its progress while it comes, where it was saved with buttons to
// open it or see every received file, or that it failed.
import { useEffect, useState, useSyncExternalStore } from 'react';
import type { Timers } from '../../../services/http/timers';
import type { ReceiveCard } from './receiveCard';

type T = (key: string, values?: Record<string, unknown>) => string;

const TITLE_TICK_MS = 1_000;

export interface ReceiveNotificationCardProps {
  card: ReceiveCard;
  timers: Timers;
  openFile(path: string): void;
  viewAll(): void;
  t: T;
}

export function ReceiveNotificationCard({ card, timers, openFile, viewAll, t }: ReceiveNotificationCardProps) {
  const state = useSyncExternalStore(
    (listener) => card.subscribe(listener),
    () => card.get(),
  );
  // While a file comes in, the title is looked at again every second (it turns "delayed" without any event).
  const [, setTick] = useState(0);
  const receiving = state?.phase === 'receiving';
  useEffect(() => {
    if (!receiving) return;
    let handle = timers.setTimeout(function again() {
      setTick((n) => n + 1);
      handle = timers.setTimeout(again, TITLE_TICK_MS);
    }, TITLE_TICK_MS);
    return () => timers.clearTimeout(handle);
  }, [receiving, timers]);
  if (!state) return null;
  const titleKey = card.titleKey(timers.now()) ?? '';
  return (
    <div
      role="status"
      data-testid="receive-card"
      data-phase={state.phase}
      data-percent={Math.round(state.percent)}
      style={{
        position: 'fixed',
        right: 16,
        bottom: 16,
        zIndex: 40,
        width: 320,
        padding: 12,
        borderRadius: 10,
        background: '#fff',
        color: '#111',
        boxShadow: '0 4px 16px rgba(0,0,0,0.25)',
        display: 'flex',
        flexDirection: 'column',
        gap: 6,
      }}
    >
      <strong data-testid="receive-card-title">{t(titleKey)}</strong>
      <span data-testid="receive-card-file">{state.fileName}</span>
      {state.phase !== 'completed' && (
        <div style={{ height: 6, background: '#ddd', borderRadius: 3 }}>
          <div
            style={{ width: `${Math.round(state.percent)}%`, height: '100%', background: '#4ECDC4', borderRadius: 3 }}
          />
        </div>
      )}
      {state.phase === 'failed' && state.error && <span data-testid="receive-card-error">{state.error}</span>}
      {state.savedPath && (
        <>
          <span data-testid="receive-card-location">
            {t('fileTransfer.notification.savedLocation', { path: state.savedPath })}
          </span>
          <div style={{ display: 'flex', gap: 8 }}>
            <button type="button" data-testid="receive-card-open" onClick={() => openFile(state.savedPath ?? '')}>
              {t('fileTransfer.notification.openFile')}
            </button>
            <button type="button" data-testid="receive-card-view-all" onClick={viewAll}>
              {t('fileTransfer.notification.viewAllFiles')}
            </button>
          </div>
        </>
      )}
    </div>
  );
}
