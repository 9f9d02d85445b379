// The class-room banner's list of open rooms for a student's own class: polled at once, then after the delay the
// service asks for, backing off after failures. A 401 gets fresh tokens once; a 429 waits what the service asks.
// Page thread only; timers injected.
import { retryAfterMs, statusOf } from '../../services/auth/errors';
import type { Timers } from '../../services/http/timers';

export const BANNER_INTERVAL_MS = 4_000;
const BANNER_FAILURE_BASE_MS = 5_000;
const BANNER_MAX_DELAY_MS = 300_000;
export const BANNER_LOG = {
  throttled: '[Preclass][Banner] rooms throttled',
  rejected: '[Preclass][Banner] rooms rejected',
  failed: '[Preclass][Banner] rooms polling failed',
};

export interface BannerRoom {
  roomId: number | string;
  roomCode: string;
  hostName?: string | null;
  hostAvatarUrl?: string | null;
  clientCount?: number;
}

export interface BannerRoomsReply {
  revision?: string | number | null;
  pollAfterMs?: number | null;
  unchanged?: boolean;
  rooms?: BannerRoom[];
}

export interface BannerSource {
  getTokens(force: boolean): Promise<{ bannerToken: string }>;
  invalidate(): void;
  fetchRooms(bannerToken: string, lastRevision: string | number | null): Promise<BannerRoomsReply>;
}

export interface BannerState {
  rooms: BannerRoom[];
  stale: boolean;
  lastSuccessAt: number | null;
}

// The wait after a failure, `failuresBefore` failures since the last success having come before this one.
function bannerFailureDelay(failuresBefore: number, intervalMs = BANNER_INTERVAL_MS): number {
  return Math.min(Math.max(intervalMs, BANNER_FAILURE_BASE_MS) * 2 ** Math.min(failuresBefore, 6), BANNER_MAX_DELAY_MS);
}

export interface BannerPollerDeps {
  timers: Timers;
  source: BannerSource;
  onChange(state: BannerState): void;
  log: Pick<Console, 'warn'>;
}

export function createBannerPoller(deps: BannerPollerDeps) {
  let state: BannerState = { rooms: [], stale: false, lastSuccessAt: null };
  let revision: string | number | null = null;
  let failures = 0;
  let timer: unknown = null;
  let running: Promise<void> | null = null;
  let stopped = true;

  const publish = (patch: Partial<BannerState>) => {
    state = { ...state, ...patch };
    deps.onChange(state);
  };

  async function fetchWithTokens(): Promise<BannerRoomsReply> {
    const token = (await deps.source.getTokens(false)).bannerToken;
    try {
      return await deps.source.fetchRooms(token, revision);
    } catch (error) {
      if (statusOf(error) !== 401) throw error;
      deps.source.invalidate();
      return deps.source.fetchRooms((await deps.source.getTokens(true)).bannerToken, revision);
    }
  }

  // One poll; gives the delay before the next.
  async function pollOnce(): Promise<number> {
    try {
      const reply = await fetchWithTokens();
      if (reply.revision !== undefined && reply.revision !== null) revision = reply.revision;
      failures = 0;
      publish({
        rooms: reply.unchanged ? state.rooms : Array.isArray(reply.rooms) ? reply.rooms : [],
        stale: false,
        lastSuccessAt: deps.timers.now(),
      });
      return typeof reply.pollAfterMs === 'number' && reply.pollAfterMs > 0 ? reply.pollAfterMs : BANNER_INTERVAL_MS;
    } catch (error) {
      const before = failures;
      failures += 1;
      publish({ stale: true });
      const status = statusOf(error);
      const detail = error instanceof Error ? error.message : error;
      if (status === 429) {
        deps.log.warn(BANNER_LOG.throttled, detail);
        return retryAfterMs(error) ?? bannerFailureDelay(before);
      }
      deps.log.warn(status !== null && status >= 400 && status < 500 ? BANNER_LOG.rejected : BANNER_LOG.failed, detail);
      return bannerFailureDelay(before);
    }
  }

  function schedule(delay: number) {
    if (stopped) return;
    if (timer !== null) deps.timers.clearTimeout(timer);
    timer = deps.timers.setTimeout(() => {
      timer = null;
      void poll();
    }, delay);
  }

  function poll(): Promise<void> {
    if (running) return running;
    if (timer !== null) deps.timers.clearTimeout(timer);
    timer = null;
    running = pollOnce().then((delay) => {
      running = null;
      schedule(delay);
    });
    return running;
  }

  return {
    start(): void {
      if (!stopped) return;
      stopped = false;
      void poll();
    },
    stop(): void {
      stopped = true;
      if (timer !== null) deps.timers.clearTimeout(timer);
      timer = null;
    },
    // A poll now (or the one under way); whether the list then holds the room.
    async listsRoom(roomCode: string): Promise<boolean> {
      await poll();
      return state.rooms.some((room) => room.roomCode === roomCode);
    },
    getState: (): BannerState => state,
  };
}
