// The stream view's layout: columns and rows for up to six streams by the area's ratio, the filmstrip's column
// count, and which streams the view shows and plays as realtime. All sizes in layout units.
import type { ActiveStreamRecord } from '../../../screenshare/manager/activeStreams';
import { DC_THUMBNAIL_SOURCE } from '../../../screenshare/monitoring/streamFamilies';

export interface StreamGrid {
  columns: number;
  rows: number;
}

const SIDE_MARGIN = 120;
const GAP = 16;
const BAR_HEIGHT = 48;
const FILMSTRIP_CELL = 240;
const FILMSTRIP_GAP = 12;

/** The usable width over the usable height; the bars take another gap while they show. */
export function streamAreaRatio(width: number, height: number, barsVisible: boolean): number {
  const usableHeight = height - BAR_HEIGHT - (barsVisible ? GAP : 0);
  return (width - SIDE_MARGIN - GAP) / Math.max(1, usableHeight);
}

const grid = (columns: number, rows: number): StreamGrid => ({ columns, rows });

/** Columns and rows for 1–6 streams; null above six (the paged grid takes over). */
export function streamGridFor(count: number, ratio: number): StreamGrid | null {
  switch (count) {
    case 1:
      return grid(1, 1);
    case 2:
      return ratio > 2 ? grid(2, 1) : ratio < 0.8 ? grid(1, 2) : grid(2, 1);
    case 3:
      return ratio > 2.5 ? grid(3, 1) : ratio < 0.6 ? grid(1, 3) : grid(2, 2);
    case 4:
      return ratio > 3 ? grid(4, 1) : ratio < 0.5 ? grid(1, 4) : grid(2, 2);
    case 5:
      return ratio > 2 ? grid(3, 2) : ratio < 0.7 ? grid(1, 5) : ratio < 1.2 ? grid(2, 3) : grid(3, 2);
    case 6:
      return ratio > 2 ? grid(3, 2) : ratio < 0.5 ? grid(1, 6) : ratio < 1 ? grid(2, 3) : grid(3, 2);
    default:
      return null;
  }
}

/** One row with as many columns as fit, never more than there are streams. */
export function filmstripColumns(width: number, count: number): number {
  const fit = Math.max(1, Math.floor((width - SIDE_MARGIN + FILMSTRIP_GAP) / (FILMSTRIP_CELL + FILMSTRIP_GAP)));
  return Math.max(1, Math.min(fit, count));
}

const NOT_REALTIME_REASONS = new Set([
  'canonical-runtime-key-mismatch',
  'legacy-runtime-excluded-from-realtime-ready',
  'baseline-contract-media-route-suppressed',
]);

const hasText = (value: unknown) => typeof value === 'string' && value !== '';

export function isStreamShown(stream: ActiveStreamRecord, realtimeMode: boolean): boolean {
  return (
    realtimeMode ||
    !!stream.stream ||
    (hasText(stream.srtpKey) && hasText(stream.sessionId)) ||
    !hasText(stream.multicastIp)
  );
}

export function playsAsRealtime(stream: ActiveStreamRecord, presented: boolean): boolean {
  if (presented) return true;
  const reason = stream.realtimeRenderReason;
  return (
    hasText(stream.sessionId) &&
    stream.authoritativeSource !== DC_THUMBNAIL_SOURCE &&
    !(typeof reason === 'string' && NOT_REALTIME_REASONS.has(reason))
  );
}
