// The school dashboard dialog: each school's students, restrictions and group sessions at a glance.
import { useCallback, useEffect, useState } from 'react';
import { useLocale } from '../../../providers/LocaleProvider';
import { appAlert } from '../../../ui/appAlert';
import { serviceError } from './schoolData';
import type { SchoolDataDeps, SchoolStatsRow } from './schoolDataDeps';
import { Frame } from './SchoolDataFrame';
import { TEXTS } from './schoolDataTexts';

export function DashboardDialog({ deps, onClose }: { deps: SchoolDataDeps; onClose(): void }) {
  const { t } = useLocale();
  const [rows, setRows] = useState<SchoolStatsRow[]>([]);
  const [loading, setLoading] = useState(true);
  const refresh = useCallback(async () => {
    setLoading(true);
    try {
      setRows(await deps.schoolStats());
    } catch (error) {
      appAlert.alert(TEXTS.statsFailed, serviceError(error, TEXTS.statsFailed));
    } finally {
      setLoading(false);
    }
  }, [deps]);
  useEffect(() => void refresh(), [refresh]);
  const tile = (key: string, value: number | undefined, testId: string, hint?: string) => (
    <div style={{ flex: 1, padding: 8, borderRadius: 8 }}>
      <div>{t(key)}</div>
      <div data-testid={testId} style={{ fontSize: 22, fontWeight: 700 }}>
        {value ?? 0}
      </div>
      {hint && <div style={{ fontSize: 12 }}>{hint}</div>}
    </div>
  );
  return (
    <Frame testId="dashboard-dialog" title={t('dashboard.title')} subtitle={TEXTS.dashboardSubtitle} onClose={onClose}>
      {/* The desktop's form of pull to refresh. */}
      <button
        type="button"
        data-testid="dashboard-refresh"
        aria-label={t('screen.source.refresh')}
        onClick={() => void refresh()}
        disabled={loading}
      >
        ↻
      </button>
      {rows.length === 0 ? (
        <div data-testid="dashboard-empty">{loading ? t('common.loading') : TEXTS.noData}</div>
      ) : (
        rows.map((row, index) => (
          <div key={index} data-testid={`dashboard-school-${index}`}>
            <strong>{row.school_name}</strong>
            {row.last_activity_at && (
              <div>
                {TEXTS.lastActivity}
                {new Date(row.last_activity_at).toLocaleString()}
              </div>
            )}
            <div style={{ display: 'flex', gap: 8 }}>
              {tile('dashboard.totalStudents', row.total_students, `dashboard-students-${index}`)}
              {tile(
                'dashboard.totalConflicts',
                row.total_conflicts,
                `dashboard-conflicts-${index}`,
                t('dashboard.totalConflictsDesc'),
              )}
              {tile('dashboard.totalGroups', row.total_groups, `dashboard-groups-${index}`)}
            </div>
          </div>
        ))
      )}
    </Frame>
  );
}
