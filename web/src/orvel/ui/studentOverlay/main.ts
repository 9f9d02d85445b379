import { awaitLauncherShell } from '../launcherShell';
import { pageClock } from '../pageBridge';
import { mountStudentOverlayPage } from './studentOverlayPage';

mountStudentOverlayPage(document, awaitLauncherShell(pageClock), pageClock);
