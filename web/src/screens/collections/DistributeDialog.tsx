// The dialog that follows one distribution; it cannot be closed while the students are told or files are sent.
import type { DistributionProgress, DistributionStatus } from '../../services/collections/distribution';
import type { LocalCollection } from '../../services/collections/records';

type T = (key: string, values?: Record<string, unknown>) => string;

export interface DistributeDialogProps {
  collection: LocalCollection;
  status: DistributionStatus;
  progress: DistributionProgress;
  error: string | null;
  onClose(): void;
  t: T;
}

export function DistributeDialog({ collection, status, progress, error, onClose, t }: DistributeDialogProps) {
  const busy = status === 'broadcasting' || status === 'transferring';
  const line =
    status === 'broadcasting'
      ? t('collection.distribute.broadcasting')
      : status === 'transferring'
        ? t('collection.distribute.transferring', { completed: progress.completed, total: progress.total })
        : status === 'done'
          ? t('collection.distribute.done')
          : status === 'error'
            ? `${t('common.failure')}: ${t(error ?? 'common.unknown')}`
            : '';
  return (
    <div
      role="dialog"
      data-testid="collection-distribute-dialog"
      data-status={status}
      data-received={progress.receivedCount}
      style={{
        position: 'absolute',
        inset: 0,
        zIndex: 3,
        background: 'rgba(0,0,0,0.35)',
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
      }}
    >
      <div style={{ background: '#fff', borderRadius: 12, padding: 20, minWidth: 320 }}>
        <h3 style={{ marginTop: 0 }}>{t('collection.distribute.title')}</h3>
        <p>{t('collection.distribute.body', { name: collection.name, count: collection.items.length })}</p>
        <p data-testid="collection-distribute-status">{line}</p>
        <p data-testid="collection-distribute-received">{`${progress.receivedCount} / ${progress.targetCount || '—'}`}</p>
        <button type="button" data-testid="collection-distribute-close" disabled={busy} onClick={onClose}>
          {t('common.close')}
        </button>
      </div>
    </div>
  );
}
