// Whole-application tests read the participant's teacher-share surface and own hand of the mounted in-class screen:
// plain, read-only copies of their state, or null while no participant's in-class screen is mounted; on the host
// they call the stream-select handler and close the focus view as the grid's tiles will. Reachable only through
// `window.__tovantaE2E`.
import { registerE2EHooks } from '../../services/e2e/e2eHooks';
import type { OwnHand } from './studentOverlay';
import type { TeacherShareSurface } from './useStudentTeacherShareRenderSurface';

let mounted: (() => TeacherShareSurface) | null = null;
let focus: { onStreamSelect(id: string): void; close(): void; focusedId(): string | null } | null = null;

/** The host's mounted in-class screen hands in its focus view (the stream-select handler and the close). */
export function exposeFocusView(next: NonNullable<typeof focus>): () => void {
  focus = next;
  return () => {
    if (focus === next) focus = null;
  };
}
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
  // The host's stream-select handler, as a double-click on a tile calls it, and the focus view's close.
  selectStream(clientId: string): boolean {
    if (!focus) return false;
    focus.onStreamSelect(clientId);
    return true;
  },
  closeFocusView(): boolean {
    if (!focus) return false;
    focus.close();
    return true;
  },
  focusedStudent(): string | null {
    return focus?.focusedId() ?? null;
  },
  // The hand's state, and the states it took since the screen mounted where the hand keeps them.
  ownHand() {
    return hand ? { raised: hand.isRaised(), history: hand.history?.() ?? null } : null;
  },
};

registerE2EHooks({ landing: landingE2EHandle });
