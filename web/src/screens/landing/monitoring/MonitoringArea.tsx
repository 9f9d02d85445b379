// The host's main area by monitoring mode: one student's live picture in full view (with the overlay when its
// source died), the realtime grid of live streams, or the thumbnail grid.
import type { ReactNode } from 'react';
import type { ActiveStreamRecord } from '../../../screenshare/manager/activeStreams';
import type { Timers } from '../../../services/http/timers';
import { FocusViewArea } from '../FocusViewArea';
import { PresentationBar, type PresentationPhase } from './PresentationBar';
import { StreamView } from './StreamView';
import type { MonitoringModeView } from './useMonitoringMode';

type T = (key: string, ...args: unknown[]) => string;

export interface MonitoringAreaProps {
  mode: MonitoringModeView;
  /** The thumbnail grid with its panels. */
  thumbnails: ReactNode;
  streams: ActiveStreamRecord[];
  presentedId: string | null;
  broadcasting: boolean;
  /** A student's presentation being prepared or running, and its presenter. */
  presentation: { phase: PresentationPhase; presenterName: string | null };
  nameOf(clientId: string): string;
  /** Starts (or ends) drawing together on the focused student's screen; absent where the page cannot draw. */
  onDraw?(clientId: string): void;
  /** Over the focused student's picture: its device state and lock. */
  focusedOverlay?(clientId: string): ReactNode;
  timers: Timers;
  background: string;
  t: T;
}

export function MonitoringArea(props: MonitoringAreaProps) {
  return (
    <>
      <PresentationBar
        phase={props.presentation.phase}
        presenterName={props.presentation.presenterName}
        role="host"
        t={props.t}
      />
      <ModeArea {...props} />
    </>
  );
}

function ModeArea(props: MonitoringAreaProps) {
  const { mode, t } = props;
  const selected = mode.selectedStream;
  if (selected) {
    const lost = mode.realtimeFocusLost?.clientId === selected.clientId;
    return (
      <div
        data-testid="monitoring-focused"
        data-entry-pending={mode.isRealtimeEntryPending ? 'true' : 'false'}
        style={{ flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column', position: 'relative' }}
      >
        <FocusViewArea
          clientId={selected.clientId}
          name={props.nameOf(selected.clientId)}
          onClose={mode.leaveFocused}
          onDraw={props.onDraw ? () => props.onDraw?.(selected.clientId) : undefined}
          overlay={props.focusedOverlay?.(selected.clientId)}
          t={t}
        />
        {lost && (
          <div
            data-testid="monitoring-focus-lost"
            data-cause={mode.realtimeFocusLost?.cause}
            style={{
              position: 'absolute',
              inset: 0,
              display: 'flex',
              alignItems: 'center',
              justifyContent: 'center',
              background: 'rgba(0,0,0,0.6)',
              color: '#fff',
              // The way back to the grid stays in reach beneath it.
              pointerEvents: 'none',
            }}
          >
            {t('monitoring.disconnected')}
          </div>
        )}
      </div>
    );
  }
  if (mode.isRealtimeMode)
    return (
      <StreamView
        streams={props.streams}
        realtimeMode
        presentedId={props.presentedId}
        broadcasting={props.broadcasting}
        barsVisible
        nameOf={props.nameOf}
        onOpen={mode.onStreamSelect}
        timers={props.timers}
        background={props.background}
        t={t}
      />
    );
  return <>{props.thumbnails}</>;
}
