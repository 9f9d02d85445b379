// What the pages ask of the window: new tabs and auto-login messages. The engine and the page scripts may report
// one wish several times, so a repeat within a few seconds is dropped.
import type { Timers } from '../../services/http/timers';
import { parseUrl, TAG, type AutoLoginMessage, type TabState } from './tabState';

const REPEAT_WINDOW_MS = 3000;
export const DETECTOR_READY = '__AUTOMATION_DETECTOR_READY__';
const ALWAYS_PASS = new Set([DETECTOR_READY, '__BROWSER_SHORTCUT__']);

// Only web pages may be opened as new tabs: the requests come from the visited page itself.
const isWebAddress = (url: string): boolean => {
  const protocol = parseUrl(url)?.protocol;
  return protocol === 'http:' || protocol === 'https:';
};

// Remembers the last key and lets it through again only once the repeat window has passed.
class RepeatFilter {
  private last: { key: string; at: number } | null = null;

  constructor(private readonly timers: Timers) {}

  isRepeat(key: string): boolean {
    const now = this.timers.now();
    if (this.last && this.last.key === key && now - this.last.at < REPEAT_WINDOW_MS) return true;
    this.last = { key, at: now };
    return false;
  }
}

export class NewTabRequests {
  private readonly newTabs: RepeatFilter;
  private readonly autoLogins: RepeatFilter;

  constructor(private readonly state: TabState) {
    this.newTabs = new RepeatFilter(state.timers);
    this.autoLogins = new RepeatFilter(state.timers);
  }

  requestNewTab(sourceTabId: string, url: string): void {
    if (!isWebAddress(url)) {
      this.state.log.warn(TAG, 'New tab request dropped, not a web address:', url.slice(0, 200));
      return;
    }
    if (this.newTabs.isRepeat(url)) return;
    this.state.emit('newTab', sourceTabId, url);
  }

  announceAutoLogin(tabId: string, message: AutoLoginMessage): void {
    if (!ALWAYS_PASS.has(message.type)) {
      const key = JSON.stringify({ tabId, type: message.type, username: message.username, domain: message.domain });
      if (this.autoLogins.isRepeat(key)) return;
    }
    this.state.emit('autoLogin', tabId, message);
  }
}
