// A MONITORING_VERBOSE order of the service: open or close the log store's verbose diagnostics window for the
// current room. Single page thread.
import type { RoomLogStore, RoomMonitorEvent } from './roomServiceTypes';

const TAG = '[RoomService]';

export interface VerboseContext {
  isCurrentRoom(roomId: unknown): boolean;
  logStore: RoomLogStore | undefined;
  now: number;
  warn(message: string): void;
  monitor(event: RoomMonitorEvent): void;
}

const cut = (value: unknown) => (typeof value === 'string' ? value.trim().slice(0, 64) : '');

export function applyVerboseOrder(payload: Record<string, unknown>, ctx: VerboseContext): void {
  const reason = cut(payload.reason);
  const issuedBy = cut(payload.issuedBy);
  if (payload.roomId !== undefined && payload.roomId !== null && !ctx.isCurrentRoom(payload.roomId)) {
    ctx.warn(`${TAG} MONITORING_VERBOSE ignored - room mismatch`);
    return;
  }
  const store = ctx.logStore;
  if (!store) return;
  if (payload.enabled !== true) {
    const wasArmed = store.isVerboseArmed();
    store.setVerboseUntil(null);
    if (wasArmed) {
      ctx.monitor({
        level: 'info',
        eventCode: 'MONITORING_VERBOSE_MODE',
        message: 'Verbose diagnostics window closed by server',
        context: { state: 'disarmed', reason, issuedBy },
      });
    }
    return;
  }
  const ttlSec = payload.ttlSec;
  if (typeof ttlSec !== 'number' || !Number.isFinite(ttlSec) || ttlSec <= 0) {
    ctx.warn(`${TAG} MONITORING_VERBOSE ignored - unusable ttlSec`);
    return;
  }
  const armedUntilMs = store.setVerboseUntil(ctx.now + ttlSec * 1000);
  if (armedUntilMs === null) {
    ctx.warn(`${TAG} MONITORING_VERBOSE refused by router - window already over`);
    return;
  }
  const effectiveTtlSec = Math.round((armedUntilMs - ctx.now) / 1000);
  ctx.monitor({
    level: 'info',
    eventCode: 'MONITORING_VERBOSE_MODE',
    message: `Verbose diagnostics window opened: effectiveTtlSec=${effectiveTtlSec}`,
    context: {
      state: 'armed',
      requestedTtlSec: ttlSec,
      effectiveTtlSec,
      armedUntilMs,
      reason,
      issuedBy,
      scope: 'js-router-only',
    },
  });
}
