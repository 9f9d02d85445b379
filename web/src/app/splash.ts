// The loading splash of the main page goes once the application shows: it fades to transparent, and is removed
// when the fade is over.
import { realTimers, type Timers } from '../services/http/timers';

const SPLASH_ID = 'pre-app-loading';
const SPLASH_REMOVE_MS = 500;

export function dismissSplash(doc: Document = document, later: Timers['setTimeout'] = realTimers.setTimeout): void {
  const splash = doc.getElementById(SPLASH_ID);
  if (!splash) return;
  splash.style.opacity = '0';
  later(() => splash.remove(), SPLASH_REMOVE_MS);
}
