// The app reset runs its steps in order and restarts only after all of them.
import { describe, expect, it } from 'vitest';
import { runAppReset } from './appReset';
import type { SettingsDeps } from './settingsDeps';

function steps(failing?: string) {
  const done: string[] = [];
  const step =
    (name: string) =>
    async (...args: unknown[]) => {
      if (name === failing) throw new Error(`${name} failed`);
      done.push(args.length ? `${name}(${args.join()})` : name);
    };
  const reset = {
    hasStudentsToExpel: () => true,
    leaveClass: step('leaveClass'),
    clearWebCaches: step('clearWebCaches'),
    clearStorage: step('clearStorage'),
    withdrawConsent: step('withdrawConsent'),
    restart: step('restart'),
    usageBytes: async () => 0,
  } satisfies SettingsDeps['reset'];
  return { reset, done };
}

describe('app reset', () => {
  it('leaves the class, empties caches and storage, withdraws consent, then restarts', async () => {
    const { reset, done } = steps();
    await runAppReset(reset, false);
    expect(done).toEqual(['leaveClass(false)', 'clearWebCaches', 'clearStorage', 'withdrawConsent', 'restart']);
  });

  it.each(['leaveClass', 'clearWebCaches', 'clearStorage'])('does not restart when %s fails', async (failing) => {
    const { reset, done } = steps(failing);
    await expect(runAppReset(reset, true)).rejects.toThrow(`${failing} failed`);
    expect(done).not.toContain('restart');
  });
});
