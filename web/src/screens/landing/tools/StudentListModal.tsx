// The student list: every student of the room with battery, foreground application and last report, refreshed
// every second while open, and per student hide or show, restart or wake, and kick.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { DialogFrame } from '../../../ui/DialogFrame';
import type { Timers } from '../../../services/http/timers';
import type { StudentDeviceStatus } from '../../../services/studentStatus/statusReports';
import type { Profile } from './pickerModel';
import { LIST_REFRESH_MS, listedStudents, studentRow, TOOLTIP_DELAY_MS, type StudentRow } from './studentList';

type T = (key: string, ...args: unknown[]) => string;

const BATTERY_GLYPHS: Record<StudentRow['battery']['icon'], string> = {
  pc: '',
  unknown: '',
  quarter: '▁',
  half: '▃',
  'three-quarters': '▅',
  full: '█',
};

/** A button whose text shows as a tooltip after the pointer rests on it for a second. */
function ActionButton({
  label,
  testId,
  timers,
  onPress,
  children,
}: {
  label: string;
  testId: string;
  timers: Timers;
  onPress(): void;
  children: ReactNode;
}) {
  const [tip, setTip] = useState(false);
  const pending = useRef<unknown>(null);
  const clear = () => {
    if (pending.current !== null) timers.clearTimeout(pending.current);
    pending.current = null;
    setTip(false);
  };
  useEffect(() => () => void (pending.current !== null && timers.clearTimeout(pending.current)), [timers]);
  return (
    <span style={{ position: 'relative' }}>
      <button
        type="button"
        aria-label={label}
        data-testid={testId}
        onClick={onPress}
        onMouseEnter={() => {
          clear();
          pending.current = timers.setTimeout(() => setTip(true), TOOLTIP_DELAY_MS);
        }}
        onMouseLeave={clear}
      >
        {children}
      </button>
      {tip && (
        <span role="tooltip" style={{ position: 'absolute', top: '100%', left: 0, whiteSpace: 'nowrap', zIndex: 1 }}>
          {label}
        </span>
      )}
    </span>
  );
}

export function StudentItem({
  row,
  hidden,
  timers,
  t,
  onHide,
  onRestart,
  onWake,
  onKick,
}: {
  row: StudentRow;
  hidden: boolean;
  timers: Timers;
  t: T;
  onHide(): void;
  onRestart(): void;
  onWake(): void;
  onKick(): void;
}) {
  const hideLabel = t(hidden ? 'monitoring.showStudent' : 'monitoring.hideStudent');
  return (
    <tr data-testid="student-list-row" data-client-id={row.id}>
      <td data-testid="student-list-battery">
        {BATTERY_GLYPHS[row.battery.icon]}
        {row.battery.text}
      </td>
      <td data-testid="student-list-app">{row.app}</td>
      <td data-testid="student-list-time">{row.timeAgo}</td>
      <td>
        <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
          <span aria-hidden style={{ width: 24, height: 24, borderRadius: 12, background: '#ccc', flexShrink: 0 }} />
          <div>
            <div data-testid="student-list-name">{row.name}</div>
            <div style={{ fontSize: 12, opacity: 0.7 }}>{row.secondLine}</div>
          </div>
        </div>
      </td>
      <td>
        {row.canHide && (
          <ActionButton label={hideLabel} testId="student-list-hide" timers={timers} onPress={onHide}>
            {hidden ? '👁' : '🙈'}
          </ActionButton>
        )}
      </td>
      <td>
        {row.screenAction === 'restart' && (
          <ActionButton
            label={t('monitoring.requestScreenShareRestart')}
            testId="student-list-restart"
            timers={timers}
            onPress={onRestart}
          >
            ↻
          </ActionButton>
        )}
        {row.screenAction === 'wake' && (
          <ActionButton label={t('monitoring.wakeScreen')} testId="student-list-wake" timers={timers} onPress={onWake}>
            ☀
          </ActionButton>
        )}
      </td>
      <td>
        <ActionButton label={t('monitoring.kickStudent')} testId="student-list-kick" timers={timers} onPress={onKick}>
          ✕
        </ActionButton>
      </td>
    </tr>
  );
}

export interface StudentListModalProps {
  visible: boolean;
  clients: Record<string, Profile> | undefined;
  hiddenStudentIds: readonly string[];
  statusOf(id: string): Partial<StudentDeviceStatus> | null;
  timers: Timers;
  t: T;
  onClose(): void;
  onHideStudent(id: string): void;
  onRequestScreenShareRestart(id: string): void;
  onWakeStudentScreen(id: string): void;
  onKickStudent(id: string): void;
}

export function StudentListModal(props: StudentListModalProps) {
  const { visible, clients, hiddenStudentIds, statusOf, timers, t } = props;
  const [, setTick] = useState(0);
  useEffect(() => {
    if (!visible) return;
    let handle: unknown = null;
    const again = () => {
      handle = timers.setTimeout(() => {
        setTick((n) => n + 1);
        again();
      }, LIST_REFRESH_MS);
    };
    again();
    return () => timers.clearTimeout(handle);
  }, [visible, timers]);
  if (!visible) return null;
  const now = timers.now();
  const ids = listedStudents(clients);
  const title = `${t('monitoring.studentList')} ${t('monitoring.studentCount', { count: ids.length })}`;
  return (
    <DialogFrame
      label={t('monitoring.studentList')}
      testId="student-list"
      onBackdrop={props.onClose}
      cardStyle={{ width: 760, maxWidth: '94vw', maxHeight: '86vh', overflow: 'auto' }}
    >
      <div style={{ display: 'flex', alignItems: 'center' }}>
        <h2 style={{ margin: 0, flex: 1, fontSize: 20 }} data-testid="student-list-title">
          {title}
        </h2>
        <button type="button" data-testid="student-list-close" aria-label={t('common.close')} onClick={props.onClose}>
          ✕
        </button>
      </div>
      {ids.length === 0 ? (
        <p>{t('monitoring.noStudents')}</p>
      ) : (
        <table style={{ borderCollapse: 'collapse', width: '100%' }}>
          <thead>
            <tr>
              {['battery', 'app', 'time', 'name', 'hide', 'restart', 'kick'].map((column) => (
                <th key={column} style={{ textAlign: 'left' }}>
                  {t(`monitoring.header.${column}`)}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {ids.map((id) => (
              <StudentItem
                key={id}
                row={studentRow(id, clients?.[id], statusOf(id), now, t)}
                hidden={hiddenStudentIds.includes(id)}
                timers={timers}
                t={t}
                onHide={() => props.onHideStudent(id)}
                onRestart={() => props.onRequestScreenShareRestart(id)}
                onWake={() => props.onWakeStudentScreen(id)}
                onKick={() => props.onKickStudent(id)}
              />
            ))}
          </tbody>
        </table>
      )}
    </DialogFrame>
  );
}
