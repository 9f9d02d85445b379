// The students' input locks as the presentation sees them: the touch-control layer registers an accessor (a
// client's current locks, and a patch) and announces every patch it applied. A presentation releases the presented
// student's locks and, at its end, restores only the ones nobody touched meanwhile. Page thread.
import { PresentationError } from './presentationErrors';

export const RELEASED_LOCKS = ['focusMode', 'lockScreen', 'blockTouch', 'blockMouse', 'blockKeyboard'] as const;
export type ReleasedLock = (typeof RELEASED_LOCKS)[number];
type Locks = Record<ReleasedLock, boolean>;

export const PRESENTATION_PATCH_SOURCE = 'presentation';

export interface InputLockAccessor {
  current(clientId: string): Partial<Record<ReleasedLock, boolean>> | null;
  patch(roomId: number | string, clientIds: string[], values: Partial<Locks>, source: string): Promise<unknown>;
}

export interface LockPatchAnnouncement {
  roomId: number | string;
  clientIds: string[];
  values: Record<string, unknown>;
}

export class InputLockRegistry {
  private accessor: InputLockAccessor | null = null;
  private readonly watchers = new Set<(patch: LockPatchAnnouncement) => void>();

  register(accessor: InputLockAccessor): () => void {
    this.accessor = accessor;
    return () => {
      if (this.accessor === accessor) this.accessor = null;
    };
  }

  announce(patch: LockPatchAnnouncement): void {
    for (const watcher of [...this.watchers]) watcher(patch);
  }

  /**
   * Releases all five locks of one student and returns the restore step. Patches announced while ours is in flight
   * are our own; any later one that names the student marks the patched locks as changed by someone else.
   */
  async release(roomId: number | string, studentId: string): Promise<() => Promise<void>> {
    const accessor = this.accessor;
    if (!accessor) throw new PresentationError('inputNotReady');
    const before = readLocks(accessor.current(studentId));
    const changed = new Set<string>();
    let ownPatch = true;
    const watcher = (patch: LockPatchAnnouncement) => {
      if (ownPatch || String(patch.roomId) !== String(roomId) || !patch.clientIds.includes(studentId)) return;
      for (const key of Object.keys(patch.values)) changed.add(key);
    };
    this.watchers.add(watcher);
    const released = Object.fromEntries(RELEASED_LOCKS.map((key) => [key, false])) as Locks;
    try {
      await accessor.patch(roomId, [studentId], released, PRESENTATION_PATCH_SOURCE);
    } catch (error) {
      this.watchers.delete(watcher);
      throw error;
    } finally {
      ownPatch = false;
    }
    return async () => {
      this.watchers.delete(watcher);
      const target = this.accessor;
      if (!target) return;
      const now = readLocks(target.current(studentId));
      const restore: Partial<Locks> = {};
      for (const key of RELEASED_LOCKS) if (before[key] && !now[key] && !changed.has(key)) restore[key] = true;
      if (Object.keys(restore).length > 0) await target.patch(roomId, [studentId], restore, PRESENTATION_PATCH_SOURCE);
    };
  }
}

function readLocks(value: Partial<Record<ReleasedLock, boolean>> | null): Locks {
  return Object.fromEntries(RELEASED_LOCKS.map((key) => [key, value?.[key] === true])) as Locks;
}

/** The page's one registry: the touch-control layer registers with it, the presentation module reads it. */
export const inputLocks = new InputLockRegistry();
