// Rooms the pre-class auto-connect must not enter by itself: those the student was removed from (until a screen
// lifts the block) and those the student left by hand, for 10 minutes. Single page thread; time handed in.

export const OWN_LEAVE_BLOCK_MS = 600_000;

export interface AutoConnectBlocks {
  blockRemoved(roomCode: string): void;
  unblockRemoved(roomCode: string): void;
  blockOwnLeave(roomCode: string): void;
  isBlocked(roomCode: string): boolean;
}

export function createAutoConnectBlocks(now: () => number): AutoConnectBlocks {
  const removed = new Set<string>();
  const leftAt = new Map<string, number>();
  return {
    blockRemoved: (roomCode) => void removed.add(roomCode),
    unblockRemoved: (roomCode) => void removed.delete(roomCode),
    blockOwnLeave: (roomCode) => void leftAt.set(roomCode, now()),
    isBlocked(roomCode) {
      if (removed.has(roomCode)) return true;
      const at = leftAt.get(roomCode);
      if (at === undefined) return false;
      if (now() - at < OWN_LEAVE_BLOCK_MS) return true;
      leftAt.delete(roomCode);
      return false;
    },
  };
}

// The page's blocks, shared by the room owner (which sets them) and the auto-connect (which reads them).
export const pageAutoConnectBlocks: AutoConnectBlocks = createAutoConnectBlocks(() => Date.now());
