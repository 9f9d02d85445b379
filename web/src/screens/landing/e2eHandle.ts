// Whole-application tests read the participant's teacher-share surface of the mounted in-class screen: a plain,
// read-only copy of its state, or null while no participant's in-class screen is mounted. Reachable only through
// `window.__tovantaE2E`.
import { registerE2EHooks } from '../../services/e2e/e2eHooks';
import type { TeacherShareSurface } from './useStudentTeacherShareRenderSurface';

let mounted: (() => TeacherShareSurface) | null = null;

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
};

registerE2EHooks({ landing: landingE2EHandle });
