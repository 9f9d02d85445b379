// Whole-application tests read the participant's teacher-share surface and own hand of the mounted in-class screen:
// plain, read-only copies of their state, or null while no participant's in-class screen is mounted. Reachable only
// through `window.__tovantaE2E`.
import { registerE2EHooks } from '../../services/e2e/e2eHooks';
import type { OwnHand } from './studentOverlay';
import type { TeacherShareSurface } from './useStudentTeacherShareRenderSurface';

let mounted: (() => TeacherShareSurface) | null = null;
let hand: (OwnHand & { history?(): boolean[] }) | null = null;

/** The participant's overlay hands in the own hand while it runs. */
export function exposeOwnHand(own: OwnHand): () => void {
  hand = own;
  return () => {
    if (hand === own) hand = null;
  };
}

/** The mounted screen hands in its reader and takes it back on unmount. */
export function exposeTeacherShareSurface(read: () => TeacherShareSurface): () => void {
  mounted = read;
  return () => {
    if (mounted === read) mounted = null;
  };
}

export const landingE2EHandle = {
  teacherShareSurface() {
    const surface = mounted?.();
    if (!surface) return null;
    const { stream, ...rest } = surface;
    return { ...rest, streamId: stream?.id ?? null };
  },
  // The hand's state, and the states it took since the screen mounted where the hand keeps them.
  ownHand() {
    return hand ? { raised: hand.isRaised(), history: hand.history?.() ?? null } : null;
  },
};

registerE2EHooks({ landing: landingE2EHandle });
