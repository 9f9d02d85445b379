// The page's one screen-share manager as the rest of the application reaches it: the screen lock and the expel
// (is a share running, stop it), the class clean-up (stop, empty, reset, clean up, each reporting what really
// happened), the quit (stop, the native clean-up of every capture session) and the room service (active streams of
// a join, the teacher's share after its own rejoin). The manager is made lazily: until the WebRTC service exists
// nothing can be sharing, and making the manager early would make that service without the registry's wiring.
// Screen sharing itself is reached through what its chunk installed, so the start-up path does not load it.
import { screenShareNativeCommands } from '../screenshare/native-broadcast/commands';
import { registerClassroomService, type ScreenShareCleanup } from '../services/contracts/classroomServices';
import {
  existingShareManager as existingManager,
  existingWebrtcService,
  loadedShareManager,
} from './loadedScreenShare';

const sharing = () => existingManager()?.getState().isSharing === true;

/** Whether a share runs and its stop, for the screen lock and the in-class expel. */
export function pageShareControl() {
  return {
    isSharing: sharing,
    stopScreenShare: async () => (await existingManager()?.stopScreenShare()) ?? false,
  };
}

/** What the quit confirmation stops and cleans: the share, then every native capture session. */
export function pageQuitShare() {
  return {
    isSharing: sharing,
    activeStreams: () => existingManager()?.getActiveStreams() ?? [],
    stopScreenShare: async () => (await existingManager()?.stopScreenShare()) ?? false,
    cleanupAll: () => screenShareNativeCommands.cleanupAll(),
  };
}

/** The class clean-up's share steps; a stop that was refused or failed fails its step. */
function pageShareCleanup(): ScreenShareCleanup {
  return {
    isSharing: sharing,
    stopForLeave: async ({ serverOwnsStop }) => {
      const manager = existingManager();
      if (!manager) return true;
      return serverOwnsStop ? manager.stopScreenShareForServerOwnedExit() : manager.stopScreenShare();
    },
    stopSharing: async () => {
      const manager = existingManager();
      if (manager && !(await manager.stopScreenShare())) throw new Error('screen share stop failed');
    },
    clearActiveStreams: () => existingManager()?.clearActiveStreams('class_cleanup'),
    resetState: () => void existingManager()?.resetState({ reason: 'class_cleanup' }),
    cleanup: async () => {
      await existingManager()?.cleanup({ reason: 'class_cleanup' });
    },
  };
}

let cleanupRegistered = false;
/** Puts the manager's share steps into the class clean-up in place of its stand-in, once. */
export function registerPageShareCleanup(): void {
  if (cleanupRegistered) return;
  cleanupRegistered = true;
  registerClassroomService('screenShare', pageShareCleanup());
}

/** The room service's share members: the streams a join lists reach the manager. */
export const pageRoomShare = {
  updateActiveStreamsFromRoomState: (streams: unknown[]) =>
    loadedShareManager().updateActiveStreamsFromRoomState(streams),
  // A teacher back in its own room re-offers its running share to every student missing or unhealthy.
  recoverTeacherShareAfterOwnRejoin: async (source: string) => {
    const service = existingWebrtcService();
    if (!service || !sharing()) return [];
    return service.statisticsMonitor.recoverPeersAfterTeacherRejoin(source);
  },
};
