// The host's focus view: one student's live picture filling the main area, with the way back to the grid.
import { OrvelScreenShareReceiver } from '../../ui/receivers/OrvelScreenShareReceiver';
import { focusSessionKey } from '../../screenshare/monitoring/transitions/pageTransitions';

type T = (key: string, ...args: unknown[]) => string;

export function FocusViewArea({
  clientId,
  name,
  onClose,
  t,
}: {
  clientId: string;
  name: string;
  onClose(): void;
  t: T;
}) {
  return (
    <section
      data-testid="landing-focus-view"
      data-client-id={clientId}
      style={{ flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column' }}
    >
      <header style={{ display: 'flex', justifyContent: 'space-between', padding: 8 }}>
        <span>{name}</span>
        <button type="button" data-testid="landing-focus-close" onClick={onClose}>
          {t('monitoring.stopRealtime')}
        </button>
      </header>
      <OrvelScreenShareReceiver
        clientId={clientId}
        liveMode
        runtimeSessionKey={focusSessionKey(clientId)}
        style={{ flex: 1, minHeight: 0 }}
      />
    </section>
  );
}
