// The page's pre-class services over the real service and shell: one token service shared by the class banner and
// the auto-connect, the banner's room source, and the auto-connect's requests and watcher hand-over.
import { orvelGlobal } from '../../orvel/shell';
import { invoke } from '../bridge/invoke';
import { isOrvel } from '../bridge/platform';
import { apiGet, apiPost } from '../http/api';
import { realTimers } from '../http/timers';
import { JoinRoomError } from '../room/roomServiceTypes';
import { busyBackoffMs } from '../room/recoveryPolicy';
import { pageAutoConnectBlocks } from './autoConnectBlocks';
import type { AutoConnectDeps } from './preclassAutoConnect';
import { fetchPreclassRooms, fetchPreclassTarget, type PreclassRoomsReply } from './preclassRooms';
import { createPreclassTokenService, type PreclassTokenService } from './preclassTokens';

const ROOM_FOUND_EVENT = 'orvel-autoconnect://room-found';

const serviceGet = (path: string, params: Record<string, unknown>, headers: Record<string, string>) =>
  apiGet('api', path, params, headers);

let tokens: PreclassTokenService | null = null;

export function pagePreclassTokens(): PreclassTokenService {
  tokens ??= createPreclassTokenService({
    post: (path, body, headers) => apiPost('license', path, body, headers),
    now: () => Date.now(),
  });
  return tokens;
}

// The class banner's rooms, with the page's banner token.
export const pageBannerSource = {
  getTokens: async (force: boolean) => ({ bannerToken: (await pagePreclassTokens().getTokens(force)).bannerToken }),
  invalidate: () => pagePreclassTokens().invalidate(),
  fetchRooms: (bannerToken: string, lastRevision: string | number | null): Promise<PreclassRoomsReply> =>
    fetchPreclassRooms(serviceGet, bannerToken, lastRevision),
};

// A pending room or a room-found payload: the compact JSON text or the object, with its room code.
function roomCodeOf(payload: unknown): string | null {
  let value = payload;
  if (typeof value === 'string') {
    try {
      value = JSON.parse(value) as unknown;
    } catch {
      return null;
    }
  }
  const code = typeof value === 'object' && value !== null ? (value as { roomCode?: unknown }).roomCode : undefined;
  return typeof code === 'string' && code.trim() !== '' ? code.trim() : null;
}

export const pageAutoConnectDeps = (): AutoConnectDeps => ({
  timers: realTimers,
  tokens: pagePreclassTokens(),
  fetchTarget: (token, deviceId, lastRevision) => fetchPreclassTarget(serviceGet, token, deviceId, lastRevision),
  blocks: pageAutoConnectBlocks,
  consumePendingRoom: async () =>
    isOrvel() ? roomCodeOf(await invoke<unknown>('orvel_autoconnect_consume_pending_room')) : null,
  listenRoomFound: async (onRoom) => {
    const orvel = isOrvel() ? orvelGlobal() : undefined;
    if (!orvel) return () => undefined;
    return orvel.event.listen(ROOM_FOUND_EVENT, (event) => {
      const roomCode = roomCodeOf(event.payload);
      if (roomCode) onRoom(roomCode);
    });
  },
  joinBusyDelayMs: (error) =>
    error instanceof JoinRoomError && error.serverBusy ? busyBackoffMs(error.retryAfterMs, 0, Math.random()) : null,
  log: console,
});
