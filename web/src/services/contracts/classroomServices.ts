// The services that the class clean-up calls in other areas of the page: the teacher's real-time media, the
// screen-share manager, the monitoring service, the service-socket registry, the drawing overlay and the in-app
// browser. Each area registers its side here; until it does, its stand-in below does nothing (and a share is never
// running). Single page thread.

interface RealtimeMediaCleanup {
  // The lifecycle clean-up of the teacher's real-time media for one scope ("room-exit", "class-end", ...).
  lifecycleCleanup(request: { scope: string; reason: string }): Promise<void>;
}

export interface ScreenShareCleanup {
  isSharing(): boolean;
  // Stops the share before leaving; true when the stop was acknowledged. With serverOwnsStop the service finishes it.
  stopForLeave(options: { serverOwnsStop: boolean }): Promise<boolean>;
  stopSharing(): Promise<void>;
  clearActiveStreams(): void;
  resetState(): void;
  cleanup(): Promise<void>;
}

interface MonitoringCleanup {
  isMonitoring(): boolean;
  stopMonitoring(): Promise<void>;
  cleanup(): Promise<void>;
}

interface ServiceSocketsCleanup {
  cleanupForRoomExit(reason: string): Promise<void>;
}

interface DrawingOverlayCleanup {
  isOpen(): boolean;
  destroy(): Promise<void>;
  clearSavedData(): Promise<void>;
}

interface InAppBrowserCleanup {
  stopUrlChangeListener(): void;
  isSeparateWindowOpen(): boolean;
  closeAllTabs(): Promise<void>;
}

export interface ClassroomServices {
  realtimeMedia: RealtimeMediaCleanup;
  screenShare: ScreenShareCleanup;
  monitoring: MonitoringCleanup;
  serviceSockets: ServiceSocketsCleanup;
  drawingOverlay: DrawingOverlayCleanup;
  inAppBrowser: InAppBrowserCleanup;
}

const nothing = async () => undefined;

const standIns: ClassroomServices = {
  realtimeMedia: { lifecycleCleanup: nothing },
  screenShare: {
    isSharing: () => false,
    stopForLeave: async () => true,
    stopSharing: nothing,
    clearActiveStreams: () => undefined,
    resetState: () => undefined,
    cleanup: nothing,
  },
  monitoring: { isMonitoring: () => false, stopMonitoring: nothing, cleanup: nothing },
  serviceSockets: { cleanupForRoomExit: nothing },
  drawingOverlay: { isOpen: () => false, destroy: nothing, clearSavedData: nothing },
  inAppBrowser: { stopUrlChangeListener: () => undefined, isSeparateWindowOpen: () => false, closeAllTabs: nothing },
};

const registered: Partial<ClassroomServices> = {};

// The services as they stand now: each registered one, else its stand-in.
export const classroomServices = (): ClassroomServices => ({ ...standIns, ...registered });

// Returns the function that takes the registration back (only while it is still the registered one).
export function registerClassroomService<K extends keyof ClassroomServices>(
  name: K,
  service: ClassroomServices[K],
): () => void {
  registered[name] = service;
  return () => {
    if (registered[name] === service) delete registered[name];
  };
}
