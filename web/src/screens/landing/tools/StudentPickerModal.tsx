// The random student picker: draws one of the class's students on the slot machine, with an optional no-repeat
// mode, a history of draws and an editable set of students to draw from. The rules are in pickerModel.
import { useEffect, useMemo, useState } from 'react';
import { DialogFrame } from '../../../ui/DialogFrame';
import { useHalvTheme } from '../../../providers/ThemeProvider';
import { Confetti } from './Confetti';
import { pageFrames, type FrameClock } from './frames';
import {
  applyTargets,
  canDraw,
  candidateIds,
  draw,
  eligibleIds,
  initialPickerState,
  pickerStudent,
  pruneLeft,
  resetDrawn,
  setNoRepeat,
  spinCompleted,
  targetIds,
  type PickerState,
  type Profile,
} from './pickerModel';
import { SlotMachine } from './SlotMachine';

export const PICKER_TEXTS = {
  title: '학생 랜덤 뽑기',
  noStudents: '현재 수업에 참여한 학생이 없습니다',
  noRepeat: '중복 방지',
  draw: '뽑기',
  reset: '초기화',
  remaining: (count: number) => `(남은 학생수: ${count}명)`,
  history: (count: number) => `추첨 기록 (${count}회)`,
  order: (order: number) => `${order}번`,
  clearHistory: '기록 초기화',
  noHistory: '아직 추첨 기록이 없습니다',
  targets: (chosen: number, total: number) => `추첨 대상 학생 (${chosen}/${total}명)`,
  selectAll: '모두 선택',
  deselectAll: '모두 해제',
  apply: '적용',
  close: '닫기',
} as const;

const timeText = (at: number) =>
  new Date(at).toLocaleTimeString('ko-KR', { hour: 'numeric', minute: 'numeric', second: 'numeric' });

export interface StudentPickerModalProps {
  visible: boolean;
  clients: Record<string, Profile> | undefined;
  onClose(): void;
  random?: () => number;
  now?: () => number;
  frames?: FrameClock;
}

export function StudentPickerModal({
  visible,
  clients,
  onClose,
  random = Math.random,
  now = Date.now,
  frames = pageFrames,
}: StudentPickerModalProps) {
  const theme = useHalvTheme();
  const [state, setState] = useState<PickerState>(initialPickerState);
  const [panel, setPanel] = useState<'history' | 'targets' | null>(null);
  const [editing, setEditing] = useState<Set<string>>(new Set());
  const [confetti, setConfetti] = useState(0);
  const eligibleKey = eligibleIds(clients).join('\n');
  const eligible = useMemo(() => (eligibleKey ? eligibleKey.split('\n') : []), [eligibleKey]);
  const profileOf = (id: string) => clients?.[id];

  // Students who leave are dropped from the target, drawn and edited sets.
  useEffect(() => {
    setState((current) => pruneLeft(current, eligible));
    setEditing((current) => {
      const kept = [...current].filter((id) => eligible.includes(id));
      return kept.length === current.size ? current : new Set(kept);
    });
  }, [eligible]);

  if (!visible) return null;
  const targets = targetIds(state, eligible);
  const targetStudents = targets.map((id) => pickerStudent(id, profileOf(id)));
  const remaining = candidateIds(state, eligible).length;
  const colours = {
    surface: theme.colors.surface,
    text: theme.colors.text,
    textSecondary: theme.colors.textSecondary,
    primary: theme.colors.primary,
    border: theme.colors.border,
  };

  const startDraw = () => {
    setConfetti(0);
    setState((current) => draw(current, eligible, profileOf, random));
  };
  const completed = () => {
    setConfetti((n) => n + 1);
    setState((current) => spinCompleted(current, now()));
  };
  const openTargets = () => {
    setEditing(new Set(targets));
    setPanel((p) => (p === 'targets' ? null : 'targets'));
  };

  return (
    <DialogFrame label={PICKER_TEXTS.title} testId="student-picker" cardStyle={{ width: 640, maxWidth: '92vw' }}>
      <div style={{ position: 'relative', display: 'flex', flexDirection: 'column', gap: 12 }}>
        <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
          <h2 style={{ margin: 0, flex: 1, fontSize: 20 }}>{PICKER_TEXTS.title}</h2>
          <label style={{ display: 'flex', alignItems: 'center', gap: 4 }}>
            <input
              type="checkbox"
              role="switch"
              data-testid="picker-no-repeat"
              checked={state.noRepeat}
              disabled={state.spinning}
              onChange={(event) => setState((current) => setNoRepeat(current, event.target.checked))}
            />
            {PICKER_TEXTS.noRepeat}
          </label>
          <button type="button" data-testid="picker-close" onClick={onClose}>
            {PICKER_TEXTS.close}
          </button>
        </div>
        {eligible.length === 0 ? (
          <p data-testid="picker-no-students">{PICKER_TEXTS.noStudents}</p>
        ) : (
          <>
            <SlotMachine
              students={targetStudents}
              isSpinning={state.spinning}
              finalStudent={state.finalStudent}
              onSpinComplete={completed}
              theme={colours}
              frames={frames}
            />
            <div style={{ display: 'flex', gap: 8, alignItems: 'center', justifyContent: 'center' }}>
              <button type="button" data-testid="picker-draw" disabled={!canDraw(state, eligible)} onClick={startDraw}>
                {PICKER_TEXTS.draw}
              </button>
              {state.noRepeat && <span data-testid="picker-remaining">{PICKER_TEXTS.remaining(remaining)}</span>}
              {state.noRepeat && (
                <button
                  type="button"
                  data-testid="picker-reset"
                  disabled={state.spinning}
                  onClick={() => setState(resetDrawn)}
                >
                  {PICKER_TEXTS.reset}
                </button>
              )}
            </div>
            <div style={{ display: 'flex', gap: 8 }}>
              <button
                type="button"
                data-testid="picker-history-toggle"
                onClick={() => setPanel((p) => (p === 'history' ? null : 'history'))}
              >
                {PICKER_TEXTS.history(state.history.length)}
              </button>
              <button type="button" data-testid="picker-targets-toggle" onClick={openTargets}>
                {PICKER_TEXTS.targets(targets.length, eligible.length)}
              </button>
            </div>
            {panel === 'history' && (
              <section data-testid="picker-history">
                <h3 style={{ fontSize: 16 }}>{PICKER_TEXTS.history(state.history.length)}</h3>
                {state.history.length === 0 ? (
                  <p>{PICKER_TEXTS.noHistory}</p>
                ) : (
                  <ol style={{ listStyle: 'none', padding: 0 }}>
                    {state.history.map((entry) => (
                      <li key={entry.order} data-testid="picker-history-entry">
                        <span>{PICKER_TEXTS.order(entry.order)}</span> <strong>{entry.studentName}</strong>{' '}
                        <span>{timeText(entry.timestamp)}</span>
                      </li>
                    ))}
                  </ol>
                )}
                <button
                  type="button"
                  data-testid="picker-clear-history"
                  onClick={() => setState((current) => ({ ...current, history: [] }))}
                >
                  {PICKER_TEXTS.clearHistory}
                </button>
              </section>
            )}
            {panel === 'targets' && (
              <section data-testid="picker-targets">
                <h3 style={{ fontSize: 16 }}>{PICKER_TEXTS.targets(editing.size, eligible.length)}</h3>
                <div style={{ display: 'flex', gap: 8 }}>
                  <button type="button" onClick={() => setEditing(new Set(eligible))}>
                    {PICKER_TEXTS.selectAll}
                  </button>
                  <button type="button" onClick={() => setEditing(new Set())}>
                    {PICKER_TEXTS.deselectAll}
                  </button>
                </div>
                {eligible.map((id) => (
                  <label key={id} style={{ display: 'block' }}>
                    <input
                      type="checkbox"
                      checked={editing.has(id)}
                      onChange={() =>
                        setEditing((current) => {
                          const next = new Set(current);
                          if (!next.delete(id)) next.add(id);
                          return next;
                        })
                      }
                    />
                    {pickerStudent(id, profileOf(id)).userName}
                  </label>
                ))}
                <button
                  type="button"
                  data-testid="picker-apply-targets"
                  disabled={editing.size === 0 || state.spinning}
                  onClick={() => {
                    setState((current) => applyTargets(current, editing));
                    setPanel(null);
                  }}
                >
                  {PICKER_TEXTS.apply}
                </button>
              </section>
            )}
          </>
        )}
        {confetti > 0 && <Confetti key={confetti} frames={frames} />}
      </div>
    </DialogFrame>
  );
}
