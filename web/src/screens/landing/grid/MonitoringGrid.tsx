// The teacher's grid of student tiles: cells sized to the area (a one-row filmstrip during a presentation), pages
// that slide and rotate, a double press that opens the student, and the empty grid's scene.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import type { Timers } from '../../../services/http/timers';
import type { ActiveStreamRecord } from '../../../screenshare/manager/activeStreams';
import type { GridServices } from './gridServices';
import { filmstripLayout, gridLayout, nameTagScale, pageCountOf, RESIZE_DEBOUNCE_MS, unmeasuredArea } from './layout';
import { clampPage, dragTurn, ENQUEUE_FAILED, PageRotation, SLIDE_MS } from './paging';
import { EmptyGridScene, PlaceholderDrawing } from './placeholders';
import { createDoublePress } from './tileRender';
import { fallbackStreamRecord, withSkeletons, type GridTile } from './tiles';

const NAME_TAG_FONT = 14;

/** What a student cell draws inside its box: the tile with its picture, decorations and menu. */
export interface CellFrame {
  width: number;
  height: number;
  fontSize: number;
}

export interface MonitoringGridProps {
  /** The students' tiles and test tiles in order, without skeletons. */
  tiles: GridTile[];
  filmstrip: boolean;
  networkMode: string | null;
  services: GridServices;
  timers: Timers;
  renderTile(tile: GridTile, cell: CellFrame): ReactNode;
  /** Opens one student: the grid's stream-select handler. */
  onOpen(record: ActiveStreamRecord): void;
  /** The shown page, for the visibility feed. */
  onPageChange?(page: number): void;
  /** Whether the tile has something to open (a picture or a video). */
  canOpen(tile: GridTile): boolean;
  background: string;
  t(key: string, ...args: unknown[]): string;
  log: Pick<Console, 'warn'>;
}

function useArea(timers: Timers, count: number) {
  const ref = useRef<HTMLDivElement | null>(null);
  const [area, setArea] = useState(() =>
    typeof window === 'undefined'
      ? { width: 1280, height: 720 }
      : unmeasuredArea(window.innerWidth, window.innerHeight),
  );
  useLayoutEffect(() => {
    const measure = () => {
      const box = ref.current?.getBoundingClientRect();
      if (box && box.width > 0 && box.height > 0) setArea({ width: box.width, height: box.height });
    };
    measure();
    let pending: unknown = null;
    const onResize = () => {
      if (pending !== null) timers.clearTimeout(pending);
      pending = timers.setTimeout(() => {
        pending = null;
        measure();
      }, RESIZE_DEBOUNCE_MS);
    };
    window.addEventListener('resize', onResize);
    return () => {
      window.removeEventListener('resize', onResize);
      if (pending !== null) timers.clearTimeout(pending);
    };
    // The count is a trigger: the grid's box exists only once there are tiles.
  }, [timers, count]);
  return { ref, area };
}

export function MonitoringGrid(props: MonitoringGridProps) {
  const { tiles, filmstrip, services, timers, t } = props;
  const { ref, area } = useArea(timers, tiles.length);
  const layout = useMemo(
    () => (filmstrip ? filmstripLayout : gridLayout)(tiles.length, area.width, area.height),
    [filmstrip, tiles.length, area.width, area.height],
  );
  const pageCount = pageCountOf(tiles.length, layout.cellsPerPage);
  const [page, setPage] = useState(0);
  const [slide, setSlide] = useState<'in' | 'out'>('in');
  const [autoRotate, setAutoRotate] = useState(false);
  const current = clampPage(page, pageCount);
  const latest = useRef({ current, pageCount });
  latest.current = { current, pageCount };
  const onPageChange = props.onPageChange;
  useEffect(() => onPageChange?.(current), [onPageChange, current]);

  const goTo = (next: number) => {
    const target = ((next % latest.current.pageCount) + latest.current.pageCount) % latest.current.pageCount;
    if (target === latest.current.current) return;
    setSlide('out');
    timers.setTimeout(() => {
      setPage(target);
      setSlide('in');
    }, SLIDE_MS);
  };
  const goToRef = useRef(goTo);
  goToRef.current = goTo;
  const [rotation] = useState(() => new PageRotation(timers, () => goToRef.current(latest.current.current + 1)));
  useEffect(() => () => rotation.dispose(), [rotation]);
  useEffect(() => rotation.set(autoRotate), [rotation, autoRotate]);

  // In the P2P mode the shown page's streams are queued for recovery.
  const padded = withSkeletons(tiles, layout.cellsPerPage, timers.now());
  const shown = padded.slice(current * layout.cellsPerPage, (current + 1) * layout.cellsPerPage);
  const pageStreams = shown.flatMap((tile) => (tile.stream ? [tile.stream] : []));
  const pageKey = `${current}|${pageStreams.map((s) => s.clientId).join(',')}`;
  const latestStreams = useRef(pageStreams);
  latestStreams.current = pageStreams;
  useEffect(() => {
    const enqueue = services.enqueueRecovery;
    if (props.networkMode !== 'webrtc_p2p' || !enqueue) return;
    for (const stream of latestStreams.current)
      void Promise.resolve()
        .then(() => enqueue(stream))
        .catch((error: unknown) => props.log.warn(ENQUEUE_FAILED, error));
    // Once per page shown: the key stands for the page and its streams.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [pageKey]);

  const [doublePress] = useState(createDoublePress);
  const drag = useRef<{ x: number; y: number } | null>(null);

  if (tiles.length === 0)
    return <EmptyGridScene text={t('monitoring.screenShareWillAppearHere')} background={props.background} />;

  const tag = nameTagScale(layout.cellHeight, NAME_TAG_FONT, filmstrip);
  const cell: CellFrame = { width: layout.cellWidth, height: layout.cellHeight, fontSize: tag.fontSize };
  const press = (tile: GridTile) => {
    rotation.touch();
    if (tile.kind === 'skeleton' || !doublePress(tile.entry.clientId, timers.now()) || !props.canOpen(tile)) return;
    props.onOpen(tile.stream ?? fallbackStreamRecord(tile.entry, timers.now()));
  };

  return (
    <div style={{ flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column' }}>
      <div
        ref={ref}
        data-testid="landing-grid"
        data-columns={layout.columns}
        data-rows={layout.rows}
        data-page={current}
        data-pages={pageCount}
        data-filmstrip={filmstrip ? 'true' : 'false'}
        style={{ flex: 1, minHeight: 0, overflow: 'hidden', display: 'flex', alignItems: 'center' }}
        onPointerDown={(event) => {
          rotation.touch();
          drag.current = { x: event.clientX, y: event.clientY };
        }}
        onPointerUp={(event) => {
          const start = drag.current;
          drag.current = null;
          if (!start) return;
          const turn = dragTurn(event.clientX - start.x, event.clientY - start.y);
          if (turn !== 0) goTo(current + turn);
        }}
      >
        <div
          role="list"
          style={{
            display: 'grid',
            gridTemplateColumns: `repeat(${layout.columns}, ${layout.cellWidth}px)`,
            gridAutoRows: `${layout.cellHeight}px`,
            gap: layout.gap,
            margin: '0 auto',
            transition: `transform ${SLIDE_MS}ms ease, opacity ${SLIDE_MS}ms ease`,
            transform: slide === 'out' ? 'translateX(-8%)' : 'none',
            opacity: slide === 'out' ? 0 : 1,
          }}
        >
          {shown.map((tile) => (
            <div
              key={tile.entry.clientId}
              data-testid={`grid-cell-${tile.entry.clientId}`}
              data-kind={tile.kind}
              style={{ position: 'relative', width: cell.width, height: cell.height }}
              onPointerDown={() => press(tile)}
            >
              {tile.kind === 'skeleton' ? (
                <div
                  style={{
                    width: '100%',
                    height: '100%',
                    display: 'flex',
                    alignItems: 'center',
                    justifyContent: 'center',
                    background: '#F3F4F6',
                  }}
                >
                  <PlaceholderDrawing index={Number(tile.entry.clientId.slice('skeleton-'.length))} />
                </div>
              ) : (
                props.renderTile(tile, cell)
              )}
            </div>
          ))}
        </div>
      </div>
      {(pageCount > 1 || filmstrip) && (
        <footer style={{ display: 'flex', gap: 8, alignItems: 'center', justifyContent: 'center', padding: 4 }}>
          <button type="button" data-testid="grid-page-prev" onClick={() => goTo(current - 1)}>
            ‹
          </button>
          <span data-testid="grid-page">{`${current + 1} / ${pageCount}`}</span>
          <button type="button" data-testid="grid-page-next" onClick={() => goTo(current + 1)}>
            ›
          </button>
          <label>
            <input
              type="checkbox"
              data-testid="grid-auto-rotate"
              checked={autoRotate}
              onChange={(event) => setAutoRotate(event.target.checked)}
            />
            {t('monitoring.autoRotate')}
          </label>
        </footer>
      )}
    </div>
  );
}
