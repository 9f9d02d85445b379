// The picture inside one student's grid tile: which of the monitoring service's pictures to draw, reported on every
// change of state, held briefly when its source goes away, decoded from its own bytes and drawn into the tile's own
// canvas on a layer of its own, so a new picture repaints that tile alone. The tile follows its own student's
// pictures (the cache's and the monitoring service's), so a picture re-renders this tile and not the grid.
import { useCallback, useEffect, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import type { Timers } from '../../../services/http/timers';
import type { SurveillanceVisibility } from '../../../screenshare/visibility/visibilityTypes';
import type { GridServices } from './gridServices';
import { thumbnailDataUrl, type TilePictureSource } from './thumbnailCache';
import type { TileEntry } from './tiles';
import {
  agedOutOf,
  followScreenWake,
  HEALTH_POLL_MS,
  HOLD_LAST_PICTURE_MS,
  justWoken,
  NO_WAKE,
  PICTURE_UNREADABLE_LOG,
  pictureOf,
  renderStateOf,
  shownHealth,
  WAITING_FOR_SOURCE_LOG,
  WAITING_FOR_SOURCE_MS,
} from './tileRender';
import { TileCanvas } from './TileCanvas';
import { samePicture, tilePictureOf, type TilePicture } from './tilePicture';

export interface DcThumbnailPictureProps {
  entry: TileEntry;
  authoritative: boolean;
  authoritativeSource: string | null;
  /** The screen state the student's device reports (off or locked), null for none or a PC. */
  /** The health badge drawn over the picture, from the shown health. */
  badge?(health: 'healthy' | 'recovering' | 'offline'): ReactNode;
  screenState: string | null;
  services: GridServices;
  timers: Timers;
  /** The grid's picture cache, whose entry for the student is newer than `entry`'s picture; null for a tile whose
   * entry is not the cache's (a disconnected student's). */
  pictures: TilePictureSource | null;
  waitingText: string;
  log: Pick<Console, 'warn'>;
}

// The student's surveillance visibility; the tile re-renders when what it reads of it changes (each picture's
// receipt time alone does not).
function useVisibility(services: GridServices, clientId: string): SurveillanceVisibility {
  const subscribe = useCallback(
    (listener: () => void) => {
      const onEvent = (payload: unknown) => {
        const id = (payload as { clientId?: unknown } | null)?.clientId;
        if (id === undefined || id === clientId) listener();
      };
      const offs = [
        services.visibility.on('surveillance-session-registered', onEvent),
        services.visibility.on('surveillance-visibility-updated', onEvent),
        services.visibility.on('surveillance-session-unregistered', onEvent),
      ];
      return () => offs.forEach((off) => off());
    },
    [services, clientId],
  );
  useSyncExternalStore(subscribe, () => {
    const v = services.visibility.getSurveillanceVisibility(clientId);
    return `${v.producerAlive}|${v.consumerBound}|${v.ownershipState}`;
  });
  return services.visibility.getSurveillanceVisibility(clientId);
}

// The student's entry with the cache's latest picture, re-rendering this tile when the cache has a new one.
function useCachedEntry(pictures: TilePictureSource | null, entry: TileEntry): TileEntry {
  const { clientId } = entry;
  const subscribe = useCallback(
    (listener: () => void) => (pictures ? pictures.subscribeClient(clientId, listener) : () => undefined),
    [pictures, clientId],
  );
  useSyncExternalStore(subscribe, () => pictures?.getClientVersion(clientId) ?? 0);
  const cached = pictures?.get(clientId);
  if (!cached) return entry;
  const { thumbnail, thumbnailBytes, lastUpdate, sourceTimestamp, correlationId, receivedAt, deliveredAt } = cached;
  return { ...entry, thumbnail, thumbnailBytes, lastUpdate, sourceTimestamp, correlationId, receivedAt, deliveredAt };
}

/** Every 500 ms the tile reads again what time changes (its health, the wake badge, an aged-out picture), and
 * re-renders only when that reading differs from the last. */
function usePoll(timers: Timers, reading: () => string): void {
  const [, setLast] = useState('');
  const latest = useRef(reading);
  latest.current = reading;
  useEffect(() => {
    const handle = { current: null as unknown, live: true };
    const poll = () => {
      handle.current = timers.setTimeout(() => {
        if (!handle.live) return;
        setLast(latest.current());
        poll();
      }, HEALTH_POLL_MS);
    };
    poll();
    return () => {
      handle.live = false;
      timers.clearTimeout(handle.current);
    };
  }, [timers]);
}

export function DcThumbnailPicture(props: DcThumbnailPictureProps) {
  const { services, timers, authoritative } = props;
  const entry = useCachedEntry(props.pictures, props.entry);
  const { clientId } = entry;
  const { monitoring } = services;
  // Fresh receipts reach the tile through the service's listener, not only through the cache.
  useSyncExternalStore(
    (listener) =>
      monitoring.addThumbnailListener(`grid-tile:${clientId}`, (t) => t.clientId === clientId && listener()),
    () => monitoring.getCommittedCurrentSurveillanceFrame(clientId)?.correlationId ?? '',
  );
  const visibility = useVisibility(services, clientId);
  const now = timers.now();
  const healthAt = (at: number) => {
    const { health, sinceMs } = services.health(clientId);
    return shownHealth(health, sinceMs, at);
  };
  const wake = useRef(NO_WAKE);
  wake.current = followScreenWake(wake.current, props.screenState, now);
  const woken = justWoken(wake.current, now);
  const health = woken ? 'healthy' : healthAt(now);
  const alive = !!visibility?.producerAlive && !!visibility?.consumerBound;
  // The badge comes back when the 8 s after a wake are over; a picture ages out 1.8 s after its last receipt.
  usePoll(timers, () => {
    const at = timers.now();
    return [healthAt(at), justWoken(wake.current, at), agedOutOf(entry, alive, false, at)].join('|');
  });
  const pendingRestore = visibility?.ownershipState === 'pending_restore';
  const pending = monitoring.getPendingSurveillanceResumeState();
  const returnActive = pending.active;
  const committed = monitoring.getCommittedCurrentSurveillanceFrame(clientId);
  const fallback = monitoring.getFallbackCommittedSurveillanceFrame(clientId);
  const gate = monitoring.getThumbnailLivePromotionGate(clientId, entry.correlationId ?? null);
  const cached = entry.thumbnail;
  const state = renderStateOf({
    hasPicture: !!(cached || committed || fallback),
    hasCachedImage: !!cached,
    hasCommittedFrame: !!committed,
    hasFallbackPicture: !!fallback,
    gate: gate.decision,
    hasRetainedSnapshot: monitoring.getRetainedValidSnapshot(clientId) !== null,
    pendingRestore,
    agedOut: agedOutOf(entry, alive, false, now),
    returnActive,
    returnEpoch: pending.epoch,
    alive,
  });
  const policy = monitoring.getThumbnailPresentationPolicy({
    clientId,
    receiptCorrelationId: entry.correlationId ?? null,
    renderState: state.renderState,
    hasCachedImage: !!cached,
    hasDemoFallbackImage: false,
  });
  const picture = pictureOf({
    policySource: policy.imageSource,
    authoritative,
    returnActive,
    gateDeferred: gate.decision === 'deferred',
    committed: committed ? tilePictureOf(thumbnailDataUrl(committed.imageBase64), committed.imageBytes) : null,
    fallback: fallback ? tilePictureOf(thumbnailDataUrl(fallback.imageBase64), fallback.imageBytes) : null,
    cached: tilePictureOf(cached, entry.thumbnailBytes),
  });
  const holdWanted = props.screenState !== null || woken || authoritative || returnActive || pendingRestore;
  const shown = useHeldPicture(picture.picture, holdWanted, timers);

  // Every change of state, reason, source or return epoch is told to the monitoring service.
  const reportKey = [state.renderState, state.reason, picture.source, pending.epoch].join('|');
  useEffect(() => {
    monitoring.reportThumbnailRenderState({
      clientId,
      renderState: state.renderState,
      reason: state.reason,
      receiptCorrelationId: entry.correlationId ?? null,
      sourceTimestamp: entry.sourceTimestamp ?? null,
    });
    // The key stands for the reported fields.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [monitoring, clientId, reportKey]);

  useFirstTileRendered(services, clientId, authoritative && state.renderState === 'live' && !!shown, [
    picture.source,
    pending.epoch,
    props.authoritativeSource,
  ]);
  useWaitingForSource(props, !!shown, !!(committed || fallback), pending.epoch);

  return (
    <div
      data-testid={`grid-tile-picture-${clientId}`}
      data-render-state={state.renderState}
      data-reason={state.reason}
      data-source={picture.source}
      data-health={health}
      // A layer of its own with its paint contained: a new picture repaints this tile, not the grid or the backdrop.
      style={{ position: 'absolute', inset: 0, background: '#000', contain: 'strict', willChange: 'transform' }}
    >
      {shown ? (
        <TileCanvas
          picture={shown}
          painter={services.painter}
          testId={`grid-tile-image-${clientId}`}
          onFailure={(error) => props.log.warn(PICTURE_UNREADABLE_LOG, { clientId, error: String(error) })}
        />
      ) : (
        <div style={{ height: '100%', display: 'flex', alignItems: 'center', justifyContent: 'center', color: '#bbb' }}>
          {props.waitingText}
        </div>
      )}
      {props.badge?.(health)}
    </div>
  );
}

/** The last picture stays 450 ms after its source goes when holding is wanted, else it goes at once. */
function useHeldPicture(picture: TilePicture | null, hold: boolean, timers: Timers): TilePicture | null {
  const [held, setHeld] = useState<TilePicture | null>(null);
  const last = useRef<TilePicture | null>(null);
  // The same picture keeps its object, so the canvas does not decode it again.
  const stable = useRef<TilePicture | null>(null);
  if (!samePicture(stable.current, picture)) stable.current = picture;
  const current = stable.current;
  useEffect(() => {
    if (current) {
      last.current = current;
      setHeld(null);
      return;
    }
    if (!hold || !last.current) {
      last.current = null;
      setHeld(null);
      return;
    }
    setHeld(last.current);
    const handle = timers.setTimeout(() => {
      last.current = null;
      setHeld(null);
    }, HOLD_LAST_PICTURE_MS);
    return () => timers.clearTimeout(handle);
  }, [current, hold, timers]);
  return current ?? held;
}

const firstRendered = new Set<string>();

function useFirstTileRendered(services: GridServices, clientId: string, live: boolean, identity: unknown[]) {
  const key = [clientId, ...identity].join('|');
  useEffect(() => {
    if (!live || firstRendered.has(key)) return;
    firstRendered.add(key);
    services.report({
      lane: 'student_thumbnail',
      role: 'recv',
      phase: 'decode',
      outcome: 'ok',
      cause: 'first_tile_rendered',
      module: 'monitoring-grid',
      clientId,
      cloud: true,
      message: `student_thumbnail|recv|${clientId}|first_tile_rendered`,
    });
  }, [services, clientId, live, key]);
}

const waitingReported = new Set<string>();

function useWaitingForSource(props: DcThumbnailPictureProps, hasPicture: boolean, hasFrame: boolean, epoch: number) {
  const { services, timers, entry, authoritative } = props;
  const key = [entry.clientId, epoch, props.authoritativeSource, authoritative].join('|');
  const latest = useRef({ hasPicture, hasFrame });
  latest.current = { hasPicture, hasFrame };
  useEffect(() => {
    if (!authoritative || waitingReported.has(key)) return;
    const handle = timers.setTimeout(() => {
      if (latest.current.hasPicture || waitingReported.has(key)) return;
      waitingReported.add(key);
      props.log.warn(WAITING_FOR_SOURCE_LOG, { clientId: entry.clientId, epoch });
      services.report({
        lane: 'student_thumbnail',
        role: 'recv',
        phase: 'decode',
        outcome: 'fail',
        cause: latest.current.hasFrame ? 'tile_render_wait_timeout' : 'tile_no_payload_committed',
        module: 'monitoring-grid',
        clientId: entry.clientId,
        message: WAITING_FOR_SOURCE_LOG,
      });
    }, WAITING_FOR_SOURCE_MS);
    return () => timers.clearTimeout(handle);
    // The key stands for the client, epoch, authoritative source and presence.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, authoritative, timers, services]);
}
