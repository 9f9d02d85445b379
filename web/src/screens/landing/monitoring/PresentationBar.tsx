// The bar over the monitoring area while a student's screen is being presented or the presentation is prepared:
// a status dot, the phase, the presenter's avatar and name, and for students what the presentation means to them.
import { useSyncExternalStore } from 'react';

type T = (key: string, ...args: unknown[]) => string;
export type PresentationPhase = 'idle' | 'preparing' | 'presenting';

export function PresentationBar(props: {
  phase: PresentationPhase;
  presenterName: string | null;
  avatarUrl?: string | null;
  /** The host sees no description; the presenting student and the others each see theirs. */
  role: 'host' | 'presenter' | 'viewer';
  t: T;
}) {
  const { phase, t } = props;
  if (phase === 'idle') return null;
  const name = props.presenterName || t('monitoring.presentation.student');
  const description =
    props.role === 'presenter'
      ? t('monitoring.presentation.presenterDescription')
      : props.role === 'viewer'
        ? t('monitoring.presentation.viewerDescription')
        : null;
  return (
    <div
      data-testid="presentation-bar"
      data-phase={phase}
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 10,
        padding: '6px 12px',
        background: 'rgba(37,99,235,0.15)',
      }}
    >
      <span
        style={{ width: 10, height: 10, borderRadius: 5, background: phase === 'presenting' ? '#22c55e' : '#f59e0b' }}
      />
      <strong>
        {t(phase === 'presenting' ? 'monitoring.presentation.presenting' : 'monitoring.presentation.preparing')}
      </strong>
      {props.avatarUrl ? (
        <img src={props.avatarUrl} alt="" style={{ width: 24, height: 24, borderRadius: 12 }} />
      ) : (
        <span
          style={{
            width: 24,
            height: 24,
            borderRadius: 12,
            background: '#64748b',
            color: '#fff',
            display: 'inline-flex',
            alignItems: 'center',
            justifyContent: 'center',
            fontSize: 12,
          }}
        >
          {name.slice(0, 1)}
        </span>
      )}
      <span data-testid="presentation-bar-name">{name}</span>
      {description && <span style={{ opacity: 0.75 }}>{description}</span>}
    </div>
  );
}

const idle = () => 'idle' as const;
const never = () => () => undefined;

/** The presentation's phase, following its changes. */
export function usePresentationPhase(presentation: {
  phase?(): PresentationPhase;
  subscribe?(listener: () => void): () => void;
}): PresentationPhase {
  return useSyncExternalStore(presentation.subscribe ?? never, presentation.phase ?? idle);
}
