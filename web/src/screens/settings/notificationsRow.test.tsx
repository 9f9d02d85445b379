// The system-notifications switch follows the notification service and goes back when the save fails.
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createSystemNotifications } from '../../services/shell/systemNotifications';
import { appAlert } from '../../ui/appAlert';
import { NOTIFICATIONS_SAVE_FAILED, NotificationsRow } from './NotificationsRow';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function service(saves: boolean) {
  const stored = new Map<string, unknown>();
  const notifications = createSystemNotifications({
    store: {
      getItem: async (key) => stored.get(key) ?? null,
      setItem: async (key, value) => (saves ? (stored.set(key, value), true) : false),
    },
    showWithRestore: async () => undefined,
    sendDesktop: async () => undefined,
    permission: { granted: async () => true, request: async () => true },
  });
  return { notifications, stored };
}

describe('system notifications switch', () => {
  it('stores the change in the notification service', async () => {
    const { notifications, stored } = service(true);
    const view = render(<NotificationsRow service={notifications} row={(control) => control} />);
    const toggle = view.getByTestId('settings-notifications') as HTMLInputElement;
    expect(toggle.checked).toBe(true);
    await act(async () => void fireEvent.click(toggle));
    expect(toggle.checked).toBe(false);
    expect(notifications.isEnabled()).toBe(false);
    expect(stored.get('system_notifications_enabled')).toBe(false);
  });

  it('keeps the old value and says so when the save fails', async () => {
    const alert = vi.spyOn(appAlert, 'alert').mockImplementation(() => undefined);
    const { notifications } = service(false);
    const view = render(<NotificationsRow service={notifications} row={(control) => control} />);
    const toggle = view.getByTestId('settings-notifications') as HTMLInputElement;
    await act(async () => void fireEvent.click(toggle));
    expect(toggle.checked).toBe(true);
    expect(notifications.isEnabled()).toBe(true);
    expect(alert).toHaveBeenCalledWith('common.error', NOTIFICATIONS_SAVE_FAILED);
  });
});
