// The host's focus view: one student's live picture filling the main area, with the way back to the grid.
import type { ReactNode } from 'react';
import { OrvelScreenShareReceiver } from '../../ui/receivers/OrvelScreenShareReceiver';
import { DRAWING_SCREEN_ATTRIBUTE } from './drawing/pageDrawing';
import { focusSessionKey } from '../../screenshare/monitoring/transitions/pageTransitions';

type T = (key: string, ...args: unknown[]) => string;

export function FocusViewArea({
  clientId,
  name,
  onClose,
  onDraw,
  overlay,
  t,
}: {
  clientId: string;
  name: string;
  onClose(): void;
  /** Starts (or ends) drawing together on this student's screen. */
  onDraw?(): void;
  /** Drawn over the student's picture: the device's screen state and the lock. */
  overlay?: ReactNode;
  t: T;
}) {
  return (
    <section
      data-testid="landing-focus-view"
      data-client-id={clientId}
      style={{ flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column' }}
    >
      <header style={{ display: 'flex', alignItems: 'center', gap: 8, padding: 8 }}>
        <span>{name}</span>
        <span style={{ flex: 1 }} />
        {onDraw && (
          <button type="button" data-testid="landing-focus-draw" onClick={onDraw}>
            {t('monitoring.quickControl.startBidirectionalDrawing')}
          </button>
        )}
        <button type="button" data-testid="landing-focus-close" onClick={onClose}>
          {t('monitoring.stopRealtime')}
        </button>
      </header>
      <div
        {...{ [DRAWING_SCREEN_ATTRIBUTE]: clientId }}
        style={{ flex: 1, minHeight: 0, display: 'flex', position: 'relative' }}
      >
        <OrvelScreenShareReceiver
          clientId={clientId}
          liveMode
          runtimeSessionKey={focusSessionKey(clientId)}
          style={{ flex: 1, minHeight: 0 }}
        />
        {overlay}
      </div>
    </section>
  );
}
