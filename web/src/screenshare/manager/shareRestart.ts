// A student's answer to the host's request to restart its screen share: a full restart on the peer-to-peer path,
// else a stop and a fresh start (or just a start when nothing ran). Only the room's host may ask. Page thread.
import type { Timers } from '../../services/http/timers';
import { fromRoomHost, type HostOnlyGate } from '../../services/room/hostOnly';

const STOP_START_PAUSE_MS = 500;

interface RestartableShare {
  getNetworkMode(): string;
  getState(): { isSharing: boolean };
  fullRestartP2PScreenShare(): Promise<boolean>;
  startScreenShare(): Promise<boolean>;
  stopScreenShare(): Promise<boolean>;
}

/** Handles one REQUEST_SCREEN_SHARE_RESTART envelope; true when a restart began. */
export function answerShareRestart(
  share: RestartableShare,
  envelope: unknown,
  gate: HostOnlyGate,
  timers: Timers,
): boolean {
  const data = typeof envelope === 'object' && envelope !== null ? (envelope as { data?: unknown }).data : null;
  if (!fromRoomHost(gate, 'Share restart', data)) return false;
  if (share.getNetworkMode() === 'webrtc_p2p') {
    void share.fullRestartP2PScreenShare();
    return true;
  }
  if (!share.getState().isSharing) {
    void share.startScreenShare();
    return true;
  }
  void share.stopScreenShare().then(() => {
    timers.setTimeout(() => void share.startScreenShare(), STOP_START_PAUSE_MS);
  });
  return true;
}
