// The view of the students' live streams (the realtime grid): up to six streams laid out by the area's ratio,
// more in pages with their controls, the filmstrip while a student presents; the broadcasting pill when the
// teacher shares and no stream is there; the error texts for a single stream that cannot be shown.
import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties } from 'react';
import type { ActiveStreamRecord } from '../../../screenshare/manager/activeStreams';
import type { Timers } from '../../../services/http/timers';
import { OrvelScreenShareReceiver } from '../../../ui/receivers/OrvelScreenShareReceiver';
import { focusSessionKey } from '../../../screenshare/monitoring/transitions/pageTransitions';
import { PageRotation } from '../grid/paging';
import { createPageControlsVisibility } from './pageControls';
import { filmstripColumns, isStreamShown, playsAsRealtime, streamAreaRatio, streamGridFor } from './streamLayout';

type T = (key: string, ...args: unknown[]) => string;

const PER_PAGE = 6;
const COMPACT_WIDTH = 480;

export interface StreamViewProps {
  streams: ActiveStreamRecord[];
  realtimeMode: boolean;
  presentedId: string | null;
  broadcasting: boolean;
  barsVisible: boolean;
  nameOf(clientId: string): string;
  onOpen(clientId: string): void;
  timers: Timers;
  background: string;
  t: T;
}

function useAreaSize() {
  const ref = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState({ width: 1280, height: 720 });
  useLayoutEffect(() => {
    const read = () => {
      const box = ref.current?.getBoundingClientRect();
      if (box && box.width > 0 && box.height > 0) setSize({ width: box.width, height: box.height });
    };
    read();
    window.addEventListener('resize', read);
    return () => window.removeEventListener('resize', read);
  }, []);
  return { ref, size };
}

export function StreamView(props: StreamViewProps) {
  const { t, timers } = props;
  const { ref, size } = useAreaSize();
  const [page, setPage] = useState(0);
  const [controlsVisible, setControlsVisible] = useState(true);
  const [controls] = useState(() => createPageControlsVisibility(timers, setControlsVisible));
  useEffect(() => () => controls.dispose(), [controls]);
  const compact = size.width < COMPACT_WIDTH;
  useEffect(() => controls.setCompact(compact), [controls, compact]);

  const [autoRotate, setAutoRotate] = useState(false);
  const turn = useRef(() => undefined as void);
  const [rotation] = useState(() => new PageRotation(timers, () => turn.current()));
  useEffect(() => () => rotation.dispose(), [rotation]);
  useEffect(() => rotation.set(autoRotate), [rotation, autoRotate]);

  const shown = props.streams.filter((stream) => isStreamShown(stream, props.realtimeMode));
  const filmstrip = props.presentedId !== null;
  const pages = filmstrip ? 1 : Math.max(1, Math.ceil(shown.length / PER_PAGE));
  const current = Math.min(page, pages - 1);
  turn.current = () => setPage((current + 1) % pages);
  const onPage = filmstrip ? shown : shown.slice(current * PER_PAGE, (current + 1) * PER_PAGE);
  const ratio = streamAreaRatio(size.width, size.height, props.barsVisible);
  const layout = filmstrip
    ? { columns: filmstripColumns(size.width, onPage.length), rows: 1 }
    : (streamGridFor(onPage.length, ratio) ?? { columns: 3, rows: 2 });
  const frame: CSSProperties = {
    flex: 1,
    minHeight: 0,
    position: 'relative',
    background: props.background,
    display: 'flex',
    flexDirection: 'column',
  };

  if (shown.length === 0) {
    const single = props.streams.length === 1;
    return (
      <div ref={ref} data-testid="monitoring-stream-view" data-streams={0} style={frame}>
        {single ? (
          <div data-testid="monitoring-stream-invalid" style={{ margin: 'auto', textAlign: 'center' }}>
            <p>{t('monitoring.streamDataError')}</p>
            <p>{t('monitoring.invalidStreamInfo')}</p>
          </div>
        ) : props.broadcasting ? (
          <div
            data-testid="monitoring-broadcasting-pill"
            style={{
              margin: 'auto',
              display: 'flex',
              gap: 8,
              alignItems: 'center',
              padding: '6px 14px',
              borderRadius: 999,
              background: 'rgba(0,0,0,0.45)',
              color: '#fff',
            }}
          >
            <span
              style={{
                width: 10,
                height: 10,
                borderRadius: 5,
                background: '#ff3b30',
                animation: 'tovanta-blink 1s step-start infinite',
              }}
            />
            <style>{'@keyframes tovanta-blink { 50% { opacity: 0; } }'}</style>
            {t('monitoring.broadcasting')}
          </div>
        ) : null}
      </div>
    );
  }

  return (
    <div
      ref={ref}
      data-testid="monitoring-stream-view"
      data-streams={shown.length}
      data-columns={layout.columns}
      data-rows={layout.rows}
      style={frame}
      onMouseMove={() => controls.mouseMoved()}
    >
      <div
        style={{
          flex: 1,
          minHeight: 0,
          display: 'grid',
          gap: 16,
          padding: '0 60px',
          gridTemplateColumns: `repeat(${layout.columns}, minmax(0, 1fr))`,
          gridTemplateRows: `repeat(${layout.rows}, minmax(0, 1fr))`,
        }}
      >
        {onPage.map((stream) => {
          const realtime = playsAsRealtime(stream, stream.clientId === props.presentedId);
          return (
            <div
              key={stream.clientId}
              data-testid="monitoring-stream-cell"
              data-client-id={stream.clientId}
              data-realtime={realtime ? 'true' : 'false'}
              onDoubleClick={() => props.onOpen(stream.clientId)}
              style={{ position: 'relative', minHeight: 0, display: 'flex', flexDirection: 'column' }}
            >
              <OrvelScreenShareReceiver
                clientId={stream.clientId}
                liveMode={realtime}
                authoritativeSource={stream.authoritativeSource ?? null}
                runtimeSessionKey={realtime ? focusSessionKey(stream.clientId) : null}
                style={{ flex: 1, minHeight: 0 }}
              />
              <span style={{ position: 'absolute', left: 8, bottom: 8 }}>{props.nameOf(stream.clientId)}</span>
            </div>
          );
        })}
      </div>
      {pages > 1 && controlsVisible && (
        <div
          data-testid="monitoring-stream-pages"
          onMouseEnter={() => controls.setHovered(true)}
          onMouseLeave={() => controls.setHovered(false)}
          style={{ display: 'flex', gap: 8, justifyContent: 'center', padding: 8 }}
        >
          <button type="button" aria-label={t('common.back')} onClick={() => setPage((current + pages - 1) % pages)}>
            ‹
          </button>
          <span>{`${current + 1} / ${pages}`}</span>
          <button
            type="button"
            aria-label={t('screen.auth.specialRoomPin.button.next')}
            onClick={() => setPage((current + 1) % pages)}
          >
            ›
          </button>
          <label>
            <input type="checkbox" checked={autoRotate} onChange={(event) => setAutoRotate(event.target.checked)} />
            {t('monitoring.autoRotate')}
          </label>
        </div>
      )}
    </div>
  );
}
