// What the service registry, the screen-share socket and the disconnection handler reach in areas built on top of
// them: the quiz and poll services, the monitoring service's projection stream adapter, the floating tool windows
// and the navigator. Each area registers its side here; until it does, the stand-in below does nothing. Single page
// thread.
import type { FeatureTransport } from '../featureSockets/common';

/** The quiz and poll services as the registry drives them (filled by the quiz and poll areas). */
interface ClassroomActivityService {
  /** The room and its current host, whose word alone may change the activity. */
  setRoom(roomId: number | null, hostId: string | null): void;
  ensureListenersSetup(): void;
  reinitializeListeners(): void;
  cleanup(): void;
}

type ClassroomActivityFactory = (transport: FeatureTransport) => ClassroomActivityService;

/** The active-stream list of the monitoring service's projection (filled by the monitoring area). */
export interface ProjectionStreamAdapter {
  commitActiveStreams(streams: unknown[], reason: string): void;
}

/** A floating tool window (circle menu, timer, stopwatch) as the registry hides it (filled by the overlay managers). */
interface FloatingToolWindow {
  hide(): Promise<void> | void;
}

/** The screen navigator (filled by the application root). */
export interface Navigator {
  isReady(): boolean;
  reset(state: { index: number; routes: { name: string }[] }): void;
  resetToClassSelection(): void;
}

export interface RegistryNeighbours {
  quiz: ClassroomActivityFactory;
  poll: ClassroomActivityFactory;
  projectionStreams: ProjectionStreamAdapter;
  toolWindows: () => FloatingToolWindow[];
  navigator: Navigator;
}

const idleActivity = (): ClassroomActivityService => ({
  setRoom: () => undefined,
  ensureListenersSetup: () => undefined,
  reinitializeListeners: () => undefined,
  cleanup: () => undefined,
});

// Keeps the last committed list so that a later monitoring service can start from it.
let committedStreams: unknown[] = [];

const standIns: RegistryNeighbours = {
  quiz: idleActivity,
  poll: idleActivity,
  projectionStreams: {
    commitActiveStreams: (streams) => {
      committedStreams = [...streams];
    },
  },
  toolWindows: () => [],
  navigator: { isReady: () => true, reset: () => undefined, resetToClassSelection: () => undefined },
};

const registered: Partial<RegistryNeighbours> = {};

export const registryNeighbours = (): RegistryNeighbours => ({ ...standIns, ...registered });

export function committedProjectionStreams(): unknown[] {
  return [...committedStreams];
}

// Returns the function that takes the registration back (only while it is still the registered one).
export function registerRegistryNeighbour<K extends keyof RegistryNeighbours>(
  name: K,
  value: RegistryNeighbours[K],
): () => void {
  registered[name] = value;
  return () => {
    if (registered[name] === value) delete registered[name];
  };
}
