import { awaitLauncherShell } from '../launcherShell';
import { pageClock } from '../pageBridge';
import { mountFloatingBarPage } from './floatingBarPage';

mountFloatingBarPage(document, awaitLauncherShell(pageClock), pageClock);
