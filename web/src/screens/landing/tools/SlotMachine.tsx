// The picker's slot machine: one reel per column that spins while a draw runs and stops, left to right, on the
// drawn student's values; then the result card. The reels' rules are in pickerModel.
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import {
  buildReel,
  distinctValues,
  ROW_HEIGHT,
  SlotReels,
  slotColumns,
  VISIBLE_ROWS,
  visibleRows,
  type PickerStudent,
} from './pickerModel';
import { pageFrames, type FrameClock } from './frames';

export interface SlotTheme {
  surface: string;
  text: string;
  textSecondary: string;
  primary: string;
  border: string;
}

export const SLOT_TEXTS = {
  noTargets: '추첨 대상 학생이 없습니다',
  idle: '뽑기 버튼을 눌러보세요',
} as const;

export function GradientOverlay({ position, colour }: { position: 'top' | 'bottom'; colour: string }) {
  return (
    <div
      aria-hidden
      style={{
        position: 'absolute',
        left: 0,
        right: 0,
        [position]: 0,
        height: ROW_HEIGHT * 1.5,
        pointerEvents: 'none',
        background: `linear-gradient(to ${position === 'top' ? 'bottom' : 'top'}, ${colour}, transparent)`,
      }}
    />
  );
}

export function FocusLine({ colour }: { colour: string }) {
  return (
    <div
      aria-hidden
      style={{
        position: 'absolute',
        left: 4,
        right: 4,
        top: ROW_HEIGHT * 2,
        height: ROW_HEIGHT,
        border: `2px solid ${colour}`,
        borderRadius: 8,
        pointerEvents: 'none',
      }}
    />
  );
}

export function SlotColumn({
  label,
  weight,
  reel,
  position,
  theme,
}: {
  label: string;
  weight: number;
  reel: string[];
  position: number;
  theme: SlotTheme;
}) {
  return (
    <div data-testid="slot-column" data-label={label} style={{ flex: weight, minWidth: 0 }}>
      <div style={{ textAlign: 'center', fontSize: 12, color: theme.textSecondary }}>{label}</div>
      <div style={{ position: 'relative', height: ROW_HEIGHT * VISIBLE_ROWS, overflow: 'hidden' }}>
        {visibleRows(reel, position).map((row) => (
          <div
            key={row.key}
            data-centre={row.centre ? 'true' : undefined}
            style={{
              position: 'absolute',
              left: 0,
              right: 0,
              height: ROW_HEIGHT,
              top: ROW_HEIGHT * (2 + row.offset),
              display: 'flex',
              alignItems: 'center',
              justifyContent: 'center',
              transform: `scale(${row.scale})`,
              opacity: row.opacity,
              fontSize: row.centre ? 22 : 18,
              fontWeight: row.centre ? 700 : 400,
              whiteSpace: 'nowrap',
              overflow: 'hidden',
            }}
          >
            {row.value}
          </div>
        ))}
        <GradientOverlay position="top" colour={theme.surface} />
        <GradientOverlay position="bottom" colour={theme.surface} />
        <FocusLine colour={theme.primary} />
      </div>
    </div>
  );
}

// Grows from 0.8 with a slight overshoot, as a soft spring does, while it fades in over 400 ms.
function ResultCard({ children }: { children: ReactNode }) {
  const [shown, setShown] = useState(false);
  useEffect(() => setShown(true), []);
  return (
    <div
      data-testid="slot-result"
      style={{
        display: 'flex',
        gap: 8,
        marginTop: 12,
        opacity: shown ? 1 : 0,
        transform: `scale(${shown ? 1 : 0.8})`,
        transition: 'opacity 400ms linear, transform 600ms cubic-bezier(0.34, 1.56, 0.64, 1)',
      }}
    >
      {children}
    </div>
  );
}

export interface SlotMachineProps {
  students: PickerStudent[];
  isSpinning: boolean;
  finalStudent: PickerStudent | null;
  onSpinComplete(): void;
  theme: SlotTheme;
  frames?: FrameClock;
}

export function SlotMachine({
  students,
  isSpinning,
  finalStudent,
  onSpinComplete,
  theme,
  frames = pageFrames,
}: SlotMachineProps) {
  const columns = useMemo(() => slotColumns(students), [students]);
  const [spinNumber, setSpinNumber] = useState(0);
  const spins = useRef(0);
  const [positions, setPositions] = useState<number[]>([]);
  const [result, setResult] = useState<PickerStudent | null>(null);
  const complete = useRef(onSpinComplete);
  complete.current = onSpinComplete;
  const reelsOf = (n: number) =>
    columns.map((column, index) => buildReel(distinctValues(students, column.key), n, index));
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const reels = useMemo(() => reelsOf(spinNumber), [columns, students, spinNumber]);

  // Each new spin counts up, which reshuffles the reels; the run's reels and final student are fixed when it starts.
  useEffect(() => {
    if (!isSpinning || !finalStudent) return;
    const number = ++spins.current;
    setSpinNumber(number);
    setResult(null);
    setPositions([]);
    let reported = false;
    const run = new SlotReels(
      reelsOf(number),
      finalStudent,
      columns.map((c) => c.key),
      frames.now(),
      () => {
        if (reported) return;
        reported = true;
        setResult(finalStudent);
        complete.current();
      },
    );
    let handle: unknown = null;
    const step = () => {
      run.tick(frames.now());
      setPositions(run.positions());
      if (!run.done) handle = frames.request(step);
    };
    handle = frames.request(step);
    return () => frames.cancel(handle);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [isSpinning, finalStudent]);

  if (students.length === 0) {
    return <p data-testid="slot-machine-empty">{SLOT_TEXTS.noTargets}</p>;
  }
  return (
    <div data-testid="slot-machine" data-spinning={isSpinning ? 'true' : 'false'}>
      <div style={{ display: 'flex', gap: 8, background: theme.surface, borderRadius: 12, padding: 8 }}>
        {columns.map((column, index) => (
          <SlotColumn
            key={column.key}
            label={column.label}
            weight={column.weight}
            reel={reels[index]}
            position={positions[index] ?? 0}
            theme={theme}
          />
        ))}
      </div>
      {result ? (
        <ResultCard>
          {columns.map((column) => (
            <div key={column.key} style={{ flex: column.weight, textAlign: 'center' }}>
              <div style={{ fontSize: 12, color: theme.textSecondary }}>{column.label}</div>
              <div data-testid={`slot-result-${column.key}`} style={{ fontWeight: 700 }}>
                {result[column.key] || '-'}
              </div>
            </div>
          ))}
        </ResultCard>
      ) : (
        !isSpinning && <p style={{ textAlign: 'center', color: theme.textSecondary }}>{SLOT_TEXTS.idle}</p>
      )}
    </div>
  );
}
