// The page's student presentation as the in-class screen uses it: its start from a tile's menu, its end from the
// menu or the share button, and what the tiles and notices read of it (the presented stream's session and the
// student's name).
import { ServiceManager } from '../../services/registry/serviceManager';
import type { RoomState } from '../../services/room/roomState';
import {
  getStudentPresentation,
  startStudentPresentation,
  stopStudentPresentation,
} from '../../screenshare/presentation/pagePresentation';
import type { CurrentPresentation } from './studentActions';
import { getPresentationSource } from '../../screenshare/presentation/currentSource';
import { getGlobalScreenShareManager } from '../../screenshare/manager/instance';

/** A student's screen presented to the class: its start from a tile, its end, and its changes. */
export interface LandingPresentation {
  isPresentingStudent(): boolean;
  end(): Promise<unknown>;
  /** Absent where no student can be presented. */
  start?(roomId: number | string, studentId: string): Promise<void>;
  subscribe?(listener: () => void): () => void;
  /** What shows that a presentation is alive: the share running and the presented stream's last frame. */
  liveness?: { shareAlive(): boolean; lastFrameAt(): number };
  /** Whether a student's presentation is being prepared or runs. */
  phase?(): 'idle' | 'preparing' | 'presenting';
}

export const pagePresentation: LandingPresentation = {
  isPresentingStudent: () => getStudentPresentation().isPresenting(),
  end: () => stopStudentPresentation(),
  start: (roomId, studentId) => startStudentPresentation(roomId, studentId),
  subscribe: (listener) => getStudentPresentation().subscribe(listener),
  liveness: {
    shareAlive: () => getGlobalScreenShareManager().getState().isSharing,
    lastFrameAt: () => getPresentationSource()?.lastFrameAt ?? 0,
  },
  phase: () => {
    const phase = getStudentPresentation().getSnapshot().phase;
    return phase === 'preparing' || phase === 'presenting' ? phase : 'idle';
  },
};

let cached: { key: string; value: CurrentPresentation | null } = { key: '', value: null };

/** The presented student's share session and name; the same object while nothing changed. */
export function pageCurrentPresentation(): CurrentPresentation | null {
  const snapshot = getStudentPresentation().getSnapshot();
  if (snapshot.phase !== 'presenting' || !snapshot.studentId) return null;
  const room = ServiceManager.getInstance().getService<{ getRoomState(): RoomState }>('room')?.getRoomState();
  const profile = room?.clients?.[snapshot.studentId] as { userName?: unknown; name?: unknown } | undefined;
  const name =
    typeof profile?.userName === 'string' ? profile.userName : typeof profile?.name === 'string' ? profile.name : null;
  const key = `${snapshot.sessionId}|${snapshot.studentId}|${name}`;
  if (cached.key !== key) {
    const value = { active: true, sessionId: snapshot.sessionId, studentId: snapshot.studentId, presenterName: name };
    cached = { key, value };
  }
  return cached.value;
}
