// Registration with the state clean-up orchestrator, which runs the page's clean-ups (application start, room exit,
// everything) in dependency order. The orchestrator's own area installs itself here; registrations made before
// that are kept in order and handed to it on installation. Single page thread.

export interface CleanupOptions {
  reason?: string;
  timeout?: number;
}

export interface CleanupResult {
  success: boolean;
  cleanedItems: string[];
  failedItems: string[];
  duration: number; // milliseconds
}

export interface CleanupParticipant {
  cleanupForAppInit(options?: CleanupOptions): Promise<CleanupResult>;
  cleanupForRoomExit(options?: CleanupOptions): Promise<CleanupResult>;
  cleanupAll(options?: CleanupOptions): Promise<CleanupResult>;
}

export interface CleanupRegistry {
  register(name: string, instance: CleanupParticipant, dependencies?: string[]): void;
  unregister(name: string): void;
}

interface Registration {
  instance: CleanupParticipant;
  dependencies: string[];
}

const early = new Map<string, Registration>();
let installed: CleanupRegistry | null = null;

export const cleanupRegistry: CleanupRegistry = {
  register(name, instance, dependencies = []) {
    if (installed) installed.register(name, instance, dependencies);
    else early.set(name, { instance, dependencies });
  },
  unregister(name) {
    if (installed) installed.unregister(name);
    else early.delete(name);
  },
};

// Installs the orchestrator and replays the registrations made before it; returns the function that takes it back.
export function installCleanupOrchestrator(orchestrator: CleanupRegistry): () => void {
  installed = orchestrator;
  for (const [name, { instance, dependencies }] of early) orchestrator.register(name, instance, dependencies);
  early.clear();
  return () => {
    if (installed === orchestrator) installed = null;
  };
}

/** @internal For tests: the registrations waiting for an orchestrator. */
export function pendingCleanupRegistrations(): string[] {
  return [...early.keys()];
}
