// Small functions of the in-class screen: who is absent, where a quiz or poll's return button goes, and the
// app-launcher subscription the class tools use.

type Profile = Record<string, unknown>;

export interface AbsenceRoom {
  isHost: boolean;
  hostId: string | null;
  starterId?: string | null;
  hostConnectionLost?: boolean;
  clients: Record<string, Profile>;
}

/** A participant's teacher is absent when the room says the host's connection is lost, or when neither the host
 *  nor the class's starter is among the clients; the host is never absent from its own class. */
export function isTeacherAbsent(room: AbsenceRoom): boolean {
  if (room.isHost) return false;
  if (room.hostConnectionLost) return true;
  const present = (id: string | null | undefined) => !!id && id in room.clients;
  return !present(room.hostId) && !present(room.starterId);
}

export type ReturnButtonPlacement = 'none' | 'floating' | 'top-bar';

/** Where a live quiz or poll's return button goes. */
export function returnButtonPlacement(input: {
  liveView: boolean;
  creatorOrViewOpen: boolean;
  isHost: boolean;
}): ReturnButtonPlacement {
  if (!input.liveView || input.creatorOrViewOpen) return 'none';
  return input.isHost ? 'floating' : 'top-bar';
}

type Json = Record<string, unknown>;

export interface AppLauncherPort {
  ensureListenersSetup(): void;
  onAppLaunchRequested(callback: (data: Json) => void): () => void;
  onLaunchResult(callback: (data: Json) => void): () => void;
}

/** Makes sure the app-launcher socket listens and subscribes both callbacks; the returned function removes both. */
export function subscribeAppLauncher(
  service: AppLauncherPort,
  callbacks: { onLaunchRequested?(data: Json): void; onLaunchResult?(data: Json): void },
): () => void {
  service.ensureListenersSetup();
  const offs = [
    callbacks.onLaunchRequested ? service.onAppLaunchRequested(callbacks.onLaunchRequested) : null,
    callbacks.onLaunchResult ? service.onLaunchResult(callbacks.onLaunchResult) : null,
  ];
  return () => offs.forEach((off) => off?.());
}
