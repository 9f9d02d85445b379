// The system-notifications switch: the notification service holds the setting; a failed save keeps the old value.
import { useState, type ReactNode } from 'react';
import { useLocale } from '../../providers/LocaleProvider';
import { appAlert } from '../../ui/appAlert';

export const NOTIFICATIONS_SAVE_FAILED = '알림 설정을 저장하지 못했습니다.';

export interface NotificationSetting {
  isEnabled(): boolean;
  setEnabled(next: boolean): Promise<void>;
}

export function NotificationsRow({
  service,
  row,
}: {
  service: NotificationSetting;
  row(control: ReactNode): ReactNode;
}) {
  const { t } = useLocale();
  const [on, setOn] = useState(() => service.isEnabled());
  const [saving, setSaving] = useState(false);
  const change = async (next: boolean) => {
    setSaving(true);
    setOn(next);
    try {
      await service.setEnabled(next);
    } catch (error) {
      console.warn('[Settings] Failed to save system notifications:', error);
      setOn(service.isEnabled());
      appAlert.alert(t('common.error'), NOTIFICATIONS_SAVE_FAILED);
    } finally {
      setSaving(false);
    }
  };
  return row(
    <input
      type="checkbox"
      role="switch"
      data-testid="settings-notifications"
      checked={on}
      disabled={saving}
      onChange={() => void change(!on)}
    />,
  );
}
