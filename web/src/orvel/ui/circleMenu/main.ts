import { awaitLauncherShell } from '../launcherShell';
import { pageClock } from '../pageBridge';
import { mountCircleMenuPage } from './circleMenuPage';

void awaitLauncherShell(pageClock).then((shell) => {
  if (!shell) console.warn('[CircleMenu] __ORVEL__ not available');
  mountCircleMenuPage(document, shell, pageClock);
});
