// The support dialog: where to get technical help. The settings' about tab and class selection open it.
import { useLocale } from '../providers/LocaleProvider';

export function SupportDialog({ visible, onClose }: { visible: boolean; onClose(): void }) {
  const { t } = useLocale();
  if (!visible) return null;
  return (
    <div role="dialog" data-testid="support-dialog" style={{ padding: 16 }}>
      <h3>{t('support.title')}</h3>
      <div>{t('support.technicalSupport')}</div>
      <div>{t('support.operatingHours')}</div>
      <div>{t('support.phone')}</div>
      <button type="button" onClick={onClose}>
        {t('common.close')}
      </button>
    </div>
  );
}
