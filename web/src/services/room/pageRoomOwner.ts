// The page's room owner, installed by the root's `RoomProvider`, for the page records of screens and the exit step
// that run outside React. Null before the root mounts (and in tests without a root).
import type { RoomOwner } from './roomOwner';

let current: RoomOwner | null = null;

interface OwnerGlobals {
  leaveRoomOwnedGlobal?: (options?: { cleanupReasonOverride?: string }) => Promise<void>;
}

// Installs the owner, with the page's global `leaveRoomOwnedGlobal` that leaves through it.
export function installPageRoomOwner(owner: RoomOwner): () => void {
  const globals = globalThis as OwnerGlobals;
  const leave = (options?: { cleanupReasonOverride?: string }) => owner.leaveRoom(options);
  current = owner;
  globals.leaveRoomOwnedGlobal = leave;
  return () => {
    if (current === owner) current = null;
    if (globals.leaveRoomOwnedGlobal === leave) delete globals.leaveRoomOwnedGlobal;
  };
}

export const pageRoomOwner = (): RoomOwner | null => current;
