// The page's browser-window service, and the event and window port both windows' pages use to reach each other.
import { orvelOverlayHost, shellHasWindows } from '../../services/overlays/orvelHost';
import type { OverlayHost } from '../../services/overlays/host';
import { realTimers } from '../../services/http/timers';
import { BrowserAutoLoginService } from '../../services/vault/browserAutoLoginService';
import { BrowserWindowService } from './browserWindowService';

/** The shell's window and event port; null outside the shell. */
export const pageWindowHost = (): OverlayHost | null => (shellHasWindows() ? orvelOverlayHost : null);

let service: BrowserWindowService | null = null;

export function pageBrowserWindowService(): BrowserWindowService {
  service ??= new BrowserWindowService({ host: pageWindowHost, vault: BrowserAutoLoginService, timers: realTimers });
  return service;
}
