// The data-channel thumbnail tile's decisions: whether its picture has aged out, its render state with the reason,
// which picture it shows, and how presses on it read. Pure; the tile component feeds them.
import type { ImageSource } from '../../../screenshare/monitoring/monitoringService';

export const AGED_OUT_MS = 1_800;
export const HOLD_LAST_PICTURE_MS = 450;
export const HEALTH_POLL_MS = 500;
export const RECOVERING_SHOWN_AFTER_MS = 3_000;
export const WAITING_FOR_SOURCE_MS = 1_500;
export const DOUBLE_PRESS_MS = 700;
export const WOKEN_BADGE_HIDE_MS = 8_000;
export const WAITING_FOR_SOURCE_LOG = '[MonitoringGrid] DC_THUMBNAIL_WAITING_FOR_IMAGE_SOURCE';
export const PICTURE_UNREADABLE_LOG = '[MonitoringGrid] Thumbnail picture could not be decoded';

export type RenderState = 'waiting' | 'live' | 'retained-valid-snapshot' | 'stale-cache';

export interface RenderInputs {
  /** Any picture: cached, committed, fallback or demo. */
  hasPicture: boolean;
  hasCachedImage: boolean;
  hasCommittedFrame: boolean;
  hasFallbackPicture: boolean;
  gate: 'allow' | 'blocked' | 'deferred';
  hasRetainedSnapshot: boolean;
  pendingRestore: boolean;
  agedOut: boolean;
  returnActive: boolean;
  returnEpoch: number;
  /** Producer alive and consumer bound. */
  alive: boolean;
}

export function renderStateOf(i: RenderInputs): { renderState: RenderState; reason: string } {
  if (!i.hasPicture) return { renderState: 'waiting', reason: 'no-thumbnail' };
  if (i.hasCommittedFrame) return { renderState: 'live', reason: 'current-frame-commit-authoritative' };
  if (i.gate === 'blocked')
    return {
      renderState: 'waiting',
      reason: i.hasCachedImage ? 'live-promotion-blocked-old-cache' : 'current-epoch-fresh-receipt-required',
    };
  const deferred = i.gate === 'deferred';
  if (deferred && i.hasRetainedSnapshot && (i.pendingRestore || i.agedOut || i.returnActive || !i.alive))
    return { renderState: 'retained-valid-snapshot', reason: 'retained-valid-snapshot' };
  if (deferred && (i.hasFallbackPicture || i.hasCachedImage))
    return { renderState: 'retained-valid-snapshot', reason: 'stale-carry-over-fallback' };
  const hold = i.returnActive && i.returnEpoch > 0 && (!i.alive || i.pendingRestore);
  if (!i.returnActive && (i.pendingRestore || i.agedOut))
    return { renderState: 'stale-cache', reason: i.pendingRestore ? 'pending_restore' : 'receipt-aged-out' };
  return { renderState: 'live', reason: hold ? 'authority-hold' : 'fresh-receipt' };
}

/** Whether the picture is too old to count as live: the student's pipe is down and nothing came for 1.8 s. */
export function agedOutOf(
  entry: { deliveredAt?: number | null; receivedAt?: number; lastUpdate: number } | null,
  alive: boolean,
  demo: boolean,
  now: number,
): boolean {
  if (demo || alive || !entry) return false;
  const at = entry.deliveredAt ?? entry.receivedAt ?? entry.lastUpdate;
  return now - at > AGED_OUT_MS;
}

export interface PictureChoice<P> {
  source: ImageSource;
  picture: P | null;
}

/** The picture a tile draws: the service's policy first, else for authoritative tiles or a return the best there is. */
export function pictureOf<P>(input: {
  policySource: ImageSource;
  authoritative: boolean;
  returnActive: boolean;
  gateDeferred: boolean;
  committed: P | null;
  fallback: P | null;
  cached: P | null;
}): PictureChoice<P> {
  const { committed, fallback, cached } = input;
  let source: ImageSource = input.policySource;
  if (source === 'none' && (input.authoritative || input.returnActive))
    source = committed
      ? 'committed-current-frame'
      : fallback
        ? 'retained-valid-snapshot'
        : cached
          ? 'current-cache'
          : 'none';
  const preferFallback =
    !committed && (source === 'retained-valid-snapshot' || input.gateDeferred || input.returnActive);
  switch (source) {
    case 'committed-current-frame':
      return { source, picture: committed ?? cached };
    case 'retained-valid-snapshot':
    case 'current-cache':
      return { source, picture: (preferFallback ? fallback : null) ?? cached ?? fallback };
    default:
      return { source, picture: null };
  }
}

/** Health as the tile shows it: "recovering" only after 3 s in that state. */
export function shownHealth(health: string, sinceMs: number | null, now: number): 'healthy' | 'recovering' | 'offline' {
  if (health === 'offline') return 'offline';
  if (health === 'recovering' && sinceMs !== null && now - sinceMs >= RECOVERING_SHOWN_AFTER_MS) return 'recovering';
  return 'healthy';
}

/** A device's screen state as the tile last saw it, and when it last came back from one. */
export interface ScreenWake {
  screenState: string | null;
  wokenAt: number | null;
}

export const NO_WAKE: ScreenWake = { screenState: null, wokenAt: null };

/** A device going from a screen state (off or locked) back to interactive and unlocked is woken at `now`. */
export function followScreenWake(previous: ScreenWake, screenState: string | null, now: number): ScreenWake {
  if (previous.screenState !== null && screenState === null) return { screenState, wokenAt: now };
  return previous.screenState === screenState ? previous : { ...previous, screenState };
}

/** A tile just woken hides its health badge for 8 s (the picture takes a moment to come back). */
export const justWoken = (wake: ScreenWake, now: number) =>
  wake.wokenAt !== null && now - wake.wokenAt < WOKEN_BADGE_HIDE_MS;

/** A second press on the same tile within 700 ms is a double press. */
export function createDoublePress() {
  let last: { id: string; at: number } | null = null;
  return (id: string, at: number): boolean => {
    const double = last !== null && last.id === id && at - last.at <= DOUBLE_PRESS_MS;
    last = double ? null : { id, at };
    return double;
  };
}
