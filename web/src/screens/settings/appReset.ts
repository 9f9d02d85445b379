// The app reset's steps in their order: leave the class (expelling as chosen), empty the shell's web caches, the
// storage and the session storage, withdraw the diagnostics consent, and restart. A failing step stops the rest, so
// no restart follows a reset that did not happen.
import type { SettingsDeps } from './settingsDeps';

export async function runAppReset(steps: SettingsDeps['reset'], expelStudents: boolean): Promise<void> {
  await steps.leaveClass(expelStudents);
  await steps.clearWebCaches();
  await steps.clearStorage();
  await steps.withdrawConsent();
  await steps.restart();
}
