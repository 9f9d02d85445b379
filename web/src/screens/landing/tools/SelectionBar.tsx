// The host's bar over the grid for the students ticked on their tiles: lock or unlock all of them at once, tick
// every student, or clear the ticks. Shown only while something is ticked.
import { useState } from 'react';
import type { LockOptions } from '../../../services/touchControl/touchControlStore';
import { PICKER_TEXTS } from './StudentPickerModal';
import type { useStudentSelection } from './useStudentSelection';

type Selection = ReturnType<typeof useStudentSelection>;

export interface SelectionBarProps {
  selection: Selection;
  roomId: number | string | null;
  patch(roomId: number | string, ids: string[], patch: Partial<LockOptions>): Promise<unknown>;
  toast(type: 'error', message: string): void;
  colors: { surface?: string; border?: string };
  t(key: string): string;
}

export function SelectionBar({ selection, roomId, patch, toast, colors, t }: SelectionBarProps) {
  const [busy, setBusy] = useState(false);
  if (!selection.hasSelection || roomId === null) return null;
  const lockAll = async (on: boolean) => {
    setBusy(true);
    try {
      await patch(roomId, selection.selectedStudents, { lockScreen: on });
    } catch {
      toast('error', t(on ? 'touchControl.blockFailed' : 'touchControl.unblockFailed'));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div
      role="toolbar"
      data-testid="landing-selection-bar"
      data-count={selection.selectedCount}
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 8,
        padding: '6px 16px',
        background: colors.surface,
        borderBottom: `1px solid ${colors.border ?? 'transparent'}`,
      }}
    >
      <span data-testid="landing-selection-count">{`${t('monitoring.selectedStudents')} (${selection.selectedCount})`}</span>
      <span style={{ flex: 1 }} />
      <button type="button" data-testid="landing-selection-lock" disabled={busy} onClick={() => void lockAll(true)}>
        {t('monitoring.lock')}
      </button>
      <button type="button" data-testid="landing-selection-unlock" disabled={busy} onClick={() => void lockAll(false)}>
        {t('monitoring.unlock')}
      </button>
      <button
        type="button"
        data-testid="landing-selection-all"
        disabled={selection.isAllSelected}
        onClick={selection.selectAll}
      >
        {PICKER_TEXTS.selectAll}
      </button>
      <button type="button" data-testid="landing-selection-clear" onClick={selection.deselectAll}>
        {PICKER_TEXTS.deselectAll}
      </button>
    </div>
  );
}
