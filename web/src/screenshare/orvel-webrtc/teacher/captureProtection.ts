// Whether a capture-protected screen of the application is open: the main window's capture protection as the page
// announces it on the application event bus ("window-capture-protection-changed", true or {enabled: true}). A window
// share is refused while it holds, since the shared window would show the protected screen. Page thread.
import { appEventBus } from '../../../services/bridge/appEventBus';

export const CAPTURE_PROTECTION_EVENT = 'window-capture-protection-changed';

interface EventBus {
  on(name: string, callback: (detail: unknown) => void): unknown;
}

export function createCaptureProtectionState(bus: EventBus = appEventBus) {
  let protectedNow = false;
  bus.on(CAPTURE_PROTECTION_EVENT, (detail) => {
    protectedNow = detail === true || (detail as { enabled?: unknown } | null)?.enabled === true;
  });
  return { isProtected: () => protectedNow };
}
