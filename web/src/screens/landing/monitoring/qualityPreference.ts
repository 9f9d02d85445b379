// The teacher's receive-quality preference, kept across application starts so a teacher who watched every student
// live comes back to the live grid. Page thread only.
import type { QualityPreference } from './monitoringMode';

export const QUALITY_PREFERENCE_KEY = 'monitoring_quality_preference';
const PREFERENCES: readonly QualityPreference[] = ['adaptive', 'focused', 'realtime-all'];

export interface PreferenceStorage {
  getItem(key: string): Promise<unknown>;
  setItem(key: string, value: unknown): Promise<boolean>;
}

export function createQualityPreferenceStore(storage: PreferenceStorage, log: Pick<Console, 'warn'>) {
  // Writes go out in order: a quick focus and return must not leave the focus stored.
  let writes: Promise<unknown> = Promise.resolve();
  return {
    async read(): Promise<QualityPreference | null> {
      try {
        const stored = await storage.getItem(QUALITY_PREFERENCE_KEY);
        return PREFERENCES.find((preference) => preference === stored) ?? null;
      } catch (error) {
        log.warn('[MonitoringMode] Quality preference not readable', error);
        return null;
      }
    },
    write(preference: QualityPreference): Promise<unknown> {
      writes = writes.then(() =>
        storage.setItem(QUALITY_PREFERENCE_KEY, preference).then(
          (saved) => saved || log.warn('[MonitoringMode] Quality preference not saved', { preference }),
          (error: unknown) => log.warn('[MonitoringMode] Quality preference not saved', { preference, error }),
        ),
      );
      return writes;
    },
  };
}
