// The display size: a stepper over the interface scale in steps of 0.05 within its bounds. A failed save leaves the
// scale where it was (the provider puts it back) and says so.
import { useState, type ReactNode } from 'react';
import { useLocale } from '../../providers/LocaleProvider';
import { UI_SCALE_MAX, UI_SCALE_MIN, UI_SCALE_STEP, useUiScale } from '../../providers/UiScaleProvider';
import { appAlert } from '../../ui/appAlert';

export function UiScaleRow({ row }: { row(control: ReactNode): ReactNode }) {
  const { t } = useLocale();
  const { uiScale, uiScalePercent, setUiScale, isLoading } = useUiScale();
  const [saving, setSaving] = useState(false);
  const step = async (direction: 1 | -1) => {
    setSaving(true);
    try {
      await setUiScale(uiScale + direction * UI_SCALE_STEP);
    } catch (error) {
      console.warn('[Settings] Failed to save the display size:', error);
      appAlert.alert(t('settings.general.uiScale.title'), t('common.failure'));
    } finally {
      setSaving(false);
    }
  };
  const busy = isLoading || saving;
  return row(
    <>
      <button
        type="button"
        data-testid="settings-ui-scale-down"
        aria-label="-"
        disabled={busy || uiScale <= UI_SCALE_MIN}
        onClick={() => void step(-1)}
      >
        −
      </button>
      <span data-testid="settings-ui-scale" style={{ minWidth: 48, textAlign: 'center' }}>
        {uiScalePercent}%
      </span>
      <button
        type="button"
        data-testid="settings-ui-scale-up"
        aria-label="+"
        disabled={busy || uiScale >= UI_SCALE_MAX}
        onClick={() => void step(1)}
      >
        +
      </button>
    </>,
  );
}
