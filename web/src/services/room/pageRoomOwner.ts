// The page's room owner, installed by the root's `RoomProvider`, for the page records of screens and the exit step
// that run outside React. Null before the root mounts (and in tests without a root).
import type { RoomOwner } from './roomOwner';

let current: RoomOwner | null = null;

export function installPageRoomOwner(owner: RoomOwner): () => void {
  current = owner;
  return () => {
    if (current === owner) current = null;
  };
}

export const pageRoomOwner = (): RoomOwner | null => current;

// The page's `leaveRoomOwnedGlobal`: leaves through the owner.
export async function leaveRoomOwnedGlobal(options?: { cleanupReasonOverride?: string }): Promise<void> {
  await current?.leaveRoom(options);
}
