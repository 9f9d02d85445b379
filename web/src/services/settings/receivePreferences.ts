// The teacher's receive preferences: the thumbnail (surveillance) and the focus (realtime) quality levels. Both start
// at "auto"; the settings screen stores other levels later. Listeners hear (new, old) only when a value changed.
// Single page thread.

export type ReceiveLevel = 'auto' | 'low' | 'normal' | 'high';

export interface TeacherReceivePreferences {
  surveillance: ReceiveLevel;
  realtime: ReceiveLevel;
}

type PreferencesListener = (next: TeacherReceivePreferences, previous: TeacherReceivePreferences) => void;

const TAG = '[TeacherReceivePreferences]';
const LEVELS: readonly ReceiveLevel[] = ['auto', 'low', 'normal', 'high'];

export const isReceiveLevel = (value: unknown): value is ReceiveLevel => LEVELS.includes(value as ReceiveLevel);

export function createTeacherReceivePreferences(log: Pick<Console, 'warn'> = console) {
  let current: TeacherReceivePreferences = { surveillance: 'auto', realtime: 'auto' };
  const listeners = new Set<PreferencesListener>();
  return {
    get: (): TeacherReceivePreferences => ({ ...current }),
    /** Applies the known levels of the patch; unknown values are ignored. */
    update(patch: Partial<Record<keyof TeacherReceivePreferences, unknown>>): TeacherReceivePreferences {
      const next = { ...current };
      if (isReceiveLevel(patch.surveillance)) next.surveillance = patch.surveillance;
      if (isReceiveLevel(patch.realtime)) next.realtime = patch.realtime;
      if (next.surveillance === current.surveillance && next.realtime === current.realtime) return { ...current };
      const previous = current;
      current = next;
      for (const listener of [...listeners]) {
        try {
          listener({ ...next }, { ...previous });
        } catch (error) {
          log.warn(`${TAG} LISTENER_FAILED`, error);
        }
      }
      return { ...current };
    },
    subscribe(listener: PreferencesListener): () => void {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
  };
}
