// The frame and the severity badge the three school-data dialogs share, so each dialog module holds only its own
// road.
import type { ReactNode } from 'react';
import { useLocale } from '../../../providers/LocaleProvider';
import { useHalvTheme } from '../../../providers/ThemeProvider';
import { DialogFrame } from '../../../ui/DialogFrame';
import type { Severity } from './schoolData';

export function Frame({
  testId,
  title,
  subtitle,
  onClose,
  children,
}: {
  testId: string;
  title: string;
  subtitle?: string;
  onClose(): void;
  children: ReactNode;
}) {
  const { t } = useLocale();
  const theme = useHalvTheme();
  return (
    <DialogFrame label={title} testId={testId} cardStyle={{ width: 'min(760px, 94vw)', maxHeight: '88vh' }}>
      <div style={{ display: 'flex', alignItems: 'center', gap: 12 }}>
        <h2 style={{ margin: 0, fontSize: 20, flex: 1 }}>{title}</h2>
        <button type="button" data-testid={`${testId}-close`} onClick={onClose}>
          {t('common.close')}
        </button>
      </div>
      {subtitle && <div style={{ color: theme.colors.textSecondary, fontSize: 13 }}>{subtitle}</div>}
      <div style={{ overflow: 'auto', display: 'flex', flexDirection: 'column', gap: 8, minHeight: 0 }}>{children}</div>
    </DialogFrame>
  );
}

export function SeverityBadge({ severity, testId }: { severity: Severity; testId?: string }) {
  const { t } = useLocale();
  const theme = useHalvTheme();
  return (
    <span
      data-testid={testId}
      data-severity={severity}
      style={{
        padding: '2px 8px',
        borderRadius: 8,
        fontSize: 12,
        color: '#fff',
        background: severity === 'strict' ? theme.colors.error : theme.colors.warning,
      }}
    >
      {t(`conflict.severity.${severity}`)}
    </span>
  );
}
