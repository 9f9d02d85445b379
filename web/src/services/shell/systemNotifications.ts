// Desktop notifications while the main window is minimized: per channel the last 50 messages wait, and one
// notification shows the latest with the count of the others. Leaving the minimized state forgets them.
// Page thread only.
import { invoke } from '../bridge/invoke';
import { StorageHelper } from '../storage/storageHelper';
import { sendDesktopNotification } from './shellHelpers';

const SYSTEM_NOTIFICATIONS_KEY = 'system_notifications_enabled';
const PENDING_PER_CHANNEL = 50;

export interface SystemNotificationDeps {
  store: { getItem(key: string): Promise<unknown>; setItem(key: string, value: unknown): Promise<boolean> };
  showWithRestore(title: string, body: string): Promise<unknown>;
  sendDesktop(title: string, body: string): Promise<unknown>;
  permission: { granted(): Promise<boolean>; request(): Promise<boolean> };
}

function notificationBody(messages: string[]): string {
  const latest = messages[messages.length - 1] ?? '';
  return messages.length > 1 ? `${latest} 외 ${messages.length - 1}건` : latest;
}

export function createSystemNotifications(deps: SystemNotificationDeps) {
  let enabled = true;
  let minimized = false;
  let permissionAsked = false;
  const pending = new Map<string, string[]>();

  async function requestPermission(): Promise<boolean> {
    if (!enabled || permissionAsked) return enabled;
    permissionAsked = true;
    try {
      return (await deps.permission.granted()) || (await deps.permission.request());
    } catch (error) {
      console.warn('[SystemNotification] Permission request failed:', error);
      return false;
    }
  }

  const clearAll = () => pending.clear();

  return {
    async initialize(): Promise<void> {
      try {
        enabled = (await deps.store.getItem(SYSTEM_NOTIFICATIONS_KEY)) !== false;
      } catch {
        enabled = true;
      }
    },
    isEnabled: () => enabled,
    async setEnabled(next: boolean): Promise<void> {
      const previous = enabled;
      enabled = next;
      let saved: boolean;
      try {
        saved = await deps.store.setItem(SYSTEM_NOTIFICATIONS_KEY, next);
      } catch {
        saved = false;
      }
      if (!saved) {
        enabled = previous;
        throw new Error('Failed to persist system notification setting');
      }
      if (next) await requestPermission();
      else clearAll();
    },
    requestPermission,
    setMinimized(next: boolean): void {
      if (minimized && !next) clearAll();
      minimized = next;
    },
    async notify(channel: string, title: string, message: string): Promise<void> {
      if (!enabled || !minimized) return;
      const messages = [...(pending.get(channel) ?? []), message].slice(-PENDING_PER_CHANNEL);
      pending.set(channel, messages);
      const body = notificationBody(messages);
      try {
        await deps.showWithRestore(title, body);
      } catch (error) {
        console.warn('[SystemNotification] Native notification failed, trying the desktop one:', error);
        try {
          await deps.sendDesktop(title, body);
        } catch (fallbackError) {
          console.warn('[SystemNotification] Desktop notification failed:', fallbackError);
        }
      }
    },
    clearAll,
  };
}

export type SystemNotifications = ReturnType<typeof createSystemNotifications>;

let pageInstance: SystemNotifications | null = null;

export function getSystemNotifications(): SystemNotifications {
  pageInstance ??= createSystemNotifications({
    store: StorageHelper,
    showWithRestore: (title, body) => invoke('show_notification_with_restore', { title, body }),
    sendDesktop: (title, body) => sendDesktopNotification(title, body),
    permission: {
      granted: async () => typeof Notification !== 'undefined' && Notification.permission === 'granted',
      request: async () =>
        typeof Notification !== 'undefined' && (await Notification.requestPermission()) === 'granted',
    },
  });
  return pageInstance;
}
