// The random student picker's rules without React: who may be drawn, the draw itself, and what the slot machine's
// reels hold and how they move and stop. Time and randomness come from the caller.

export type Profile = Record<string, unknown>;

export const UNKNOWN_NAME = '알 수 없음';

export interface PickerStudent {
  id: string;
  userName: string;
  schoolName: string;
  studentGrade: string;
  studentClass: string;
  studentNumber: string;
}

export interface DrawRecord {
  studentName: string;
  timestamp: number;
  order: number;
}

const textOf = (value: unknown): string =>
  typeof value === 'string' ? value.trim() : typeof value === 'number' && Number.isFinite(value) ? String(value) : '';

/** Students, neither browser receivers nor whiteboard devices, in the room's order. */
export function isEligibleStudent(profile: Profile | undefined): boolean {
  if (profile?.type !== 'student') return false;
  const kind = profile.clientKind;
  return kind !== 'browser_receiver' && kind !== 'whiteboard_receiver' && profile.isWhiteboard !== true;
}

export function eligibleIds(clients: Record<string, Profile> | undefined): string[] {
  return Object.entries(clients ?? {})
    .filter(([, profile]) => isEligibleStudent(profile))
    .map(([id]) => id);
}

export function pickerStudent(id: string, profile: Profile | undefined): PickerStudent {
  return {
    id,
    userName: textOf(profile?.userName) || UNKNOWN_NAME,
    schoolName: textOf(profile?.schoolName),
    studentGrade: textOf(profile?.studentGrade ?? profile?.grade),
    studentClass: textOf(profile?.studentClass ?? profile?.class),
    studentNumber: textOf(profile?.studentNumber),
  };
}

// ---- the draw

export interface PickerState {
  noRepeat: boolean;
  drawn: ReadonlySet<string>;
  /** Null until the teacher edits the targets: then every eligible student is a target. */
  targets: ReadonlySet<string> | null;
  history: DrawRecord[];
  spinning: boolean;
  finalStudent: PickerStudent | null;
}

export const initialPickerState = (): PickerState => ({
  noRepeat: false,
  drawn: new Set(),
  targets: null,
  history: [],
  spinning: false,
  finalStudent: null,
});

export function targetIds(state: PickerState, eligible: readonly string[]): string[] {
  return state.targets ? eligible.filter((id) => state.targets!.has(id)) : [...eligible];
}

export function candidateIds(state: PickerState, eligible: readonly string[]): string[] {
  const targets = targetIds(state, eligible);
  return state.noRepeat ? targets.filter((id) => !state.drawn.has(id)) : targets;
}

export const canDraw = (state: PickerState, eligible: readonly string[]): boolean =>
  !state.spinning && targetIds(state, eligible).length > 0 && candidateIds(state, eligible).length > 0;

/** Picks uniformly among the candidates and starts the spin; unchanged when no draw is possible. */
export function draw(
  state: PickerState,
  eligible: readonly string[],
  profileOf: (id: string) => Profile | undefined,
  random: () => number,
): PickerState {
  if (!canDraw(state, eligible)) return state;
  const candidates = candidateIds(state, eligible);
  const index = Math.min(candidates.length - 1, Math.floor(random() * candidates.length));
  const id = candidates[index];
  return { ...state, spinning: true, finalStudent: pickerStudent(id, profileOf(id)) };
}

export function spinCompleted(state: PickerState, now: number): PickerState {
  const final = state.finalStudent;
  if (!state.spinning || !final) return state;
  const drawn = state.noRepeat ? new Set([...state.drawn, final.id]) : state.drawn;
  const history = [...state.history, { studentName: final.userName, timestamp: now, order: state.history.length + 1 }];
  return { ...state, spinning: false, drawn, history };
}

export const setNoRepeat = (state: PickerState, on: boolean): PickerState =>
  on ? { ...state, noRepeat: true } : { ...state, noRepeat: false, drawn: new Set() };

export const resetDrawn = (state: PickerState): PickerState => ({ ...state, drawn: new Set() });

/** Applies an edited target set; refused (unchanged) when it is empty. Drawn students outside it are forgotten. */
export function applyTargets(state: PickerState, chosen: ReadonlySet<string>): PickerState {
  if (chosen.size === 0) return state;
  return { ...state, targets: new Set(chosen), drawn: new Set([...state.drawn].filter((id) => chosen.has(id))) };
}

/** Students who left the room leave the target and drawn sets. */
export function pruneLeft(state: PickerState, eligible: readonly string[]): PickerState {
  const present = new Set(eligible);
  const drawn = [...state.drawn].filter((id) => present.has(id));
  const targets = state.targets ? [...state.targets].filter((id) => present.has(id)) : null;
  if (drawn.length === state.drawn.size && (targets?.length ?? 0) === (state.targets?.size ?? 0)) return state;
  return { ...state, drawn: new Set(drawn), targets: targets ? new Set(targets) : null };
}

// ---- the slot machine's reels

export type ColumnKey = 'schoolName' | 'studentGrade' | 'studentClass' | 'studentNumber' | 'userName';

export interface SlotColumnSpec {
  key: ColumnKey;
  label: string;
  weight: number;
}

const COLUMN_SPECS: SlotColumnSpec[] = [
  { key: 'schoolName', label: '학교', weight: 1.75 },
  { key: 'studentGrade', label: '학년', weight: 0.7 },
  { key: 'studentClass', label: '반', weight: 0.7 },
  { key: 'studentNumber', label: '번호', weight: 0.7 },
  { key: 'userName', label: '이름', weight: 1.75 },
];

/** School only when the targets come from more than one school; grade, class and number when any has one. */
export function slotColumns(students: readonly PickerStudent[]): SlotColumnSpec[] {
  return COLUMN_SPECS.filter(({ key }) => {
    if (key === 'userName') return true;
    if (key === 'schoolName') return new Set(students.map((s) => s.schoolName).filter(Boolean)).size > 1;
    return students.some((s) => s[key] !== '');
  });
}

export const REEL_COPIES = 10;

/** The seeded Fisher-Yates shuffle of the reels (a linear congruential generator, as the reels always used). */
export function seededShuffle<T>(values: readonly T[], seed: number): T[] {
  const out = [...values];
  let state = seed;
  for (let i = out.length - 1; i > 0; i--) {
    state = (9301 * state + 49297) % 233280;
    const j = Math.floor((state / 233280) * (i + 1));
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}

export function distinctValues(students: readonly PickerStudent[], key: ColumnKey): string[] {
  const values = [...new Set(students.map((s) => s[key]).filter((v) => v !== ''))];
  return values.length > 0 ? values : ['-'];
}

/** A column's reel: its one value, or ten shuffled copies of its values. */
export function buildReel(values: readonly string[], spinNumber: number, columnIndex: number): string[] {
  if (values.length <= 1) return [...values];
  const reel: string[] = [];
  for (let c = 0; c < REEL_COPIES; c++) reel.push(...seededShuffle(values, spinNumber + 1000 * columnIndex + 100 * c));
  return reel;
}

export const ITEMS_PER_MS = 0.35 * 0.06;
export const FIRST_STOP_MS = 1800;
export const STOP_GAP_MS = 350;
export const RESULT_DELAY_MS = 400;
export const VISIBLE_ROWS = 5;
export const ROW_HEIGHT = 52;

/** How far a column travels to its target: always forward, and at least 0.3 of the reel. */
export function stopDistance(position: number, target: number, length: number): number {
  let distance = target - position;
  if (distance <= 0) distance += length;
  if (distance < 0.3 * length) distance += length;
  return distance;
}

export const stopDurationMs = (distance: number) => 800 + 15 * distance;
const easeOutCubic = (t: number) => 1 - (1 - t) ** 3;

interface ColumnMotion {
  reel: string[];
  position: number;
  stop: { from: number; distance: number; startedAt: number; target: number } | null;
}

/**
 * The reels of one spin. `tick(now)` advances them frame by frame: the spin, each column's stop at its time, and
 * the result once; positions are read with `positions()`.
 */
export class SlotReels {
  private readonly columns: ColumnMotion[];
  private last: number;
  private resultShown = false;

  constructor(
    reels: string[][],
    private readonly final: PickerStudent,
    private readonly keys: ColumnKey[],
    private readonly startedAt: number,
    private readonly onResult: () => void,
  ) {
    this.columns = reels.map((reel) => ({ reel, position: 0, stop: null }));
    this.last = startedAt;
  }

  tick(now: number): void {
    const elapsed = Math.max(0, now - this.last);
    this.last = now;
    this.columns.forEach((column, index) => {
      const length = column.reel.length;
      if (length <= 1) return;
      if (!column.stop && now - this.startedAt >= FIRST_STOP_MS + STOP_GAP_MS * index) {
        const found = column.reel.indexOf(this.final[this.keys[index]] || '-');
        const target = found < 0 ? 0 : found;
        column.stop = {
          from: column.position,
          distance: stopDistance(column.position, target, length),
          startedAt: now,
          target,
        };
      }
      if (column.stop) {
        const { from, distance, startedAt, target } = column.stop;
        const t = Math.min(1, (now - startedAt) / stopDurationMs(distance));
        column.position = t >= 1 ? target : (from + distance * easeOutCubic(t)) % length;
      } else {
        column.position = (column.position + ITEMS_PER_MS * elapsed) % length;
      }
    });
    const resultAt = FIRST_STOP_MS + STOP_GAP_MS * (this.columns.length - 1) + RESULT_DELAY_MS;
    if (!this.resultShown && now - this.startedAt >= resultAt) {
      this.resultShown = true;
      this.onResult();
    }
  }

  get done(): boolean {
    return this.resultShown;
  }

  positions(): number[] {
    return this.columns.map((c) => c.position);
  }
}

/** The five visible rows around a position: each row's value, offset from the centre in rows, scale and opacity. */
export function visibleRows(reel: readonly string[], position: number) {
  const length = reel.length;
  const base = Math.floor(position);
  const fraction = position - base;
  const rows = [];
  for (let k = -3; k <= 3; k++) {
    const offset = k - fraction;
    const distance = Math.abs(offset);
    if (distance > (VISIBLE_ROWS + 1) / 2) continue;
    const index = (((base + k) % length) + length) % length;
    rows.push({
      key: k,
      value: reel[index] ?? '-',
      offset,
      centre: distance < 0.5,
      scale: Math.max(0.65, 1 - 0.12 * distance),
      opacity: Math.max(0.2, 1 - 0.3 * distance),
    });
  }
  return rows;
}

// ---- the confetti

export const CONFETTI_COUNT = 96;
export const CONFETTI_RUN_MS = 3600;
export const CONFETTI_COLOURS = ['#55BC91', '#91D6B2', '#F3C458', '#F5D98C', '#EFAB92', '#B7A2DF'];

export interface ConfettiParticle {
  delay: number;
  startX: number;
  targetX: number;
  lift: number;
  size: number;
  spin: number;
  colour: string;
  disc: boolean;
  baseRotation: number;
}

const fract = (x: number) => x - Math.floor(x);

export function confettiParticle(i: number): ConfettiParticle {
  const r = (k: number) => fract(Math.sin((i + 1) * k) * 43758.5453);
  return {
    delay: 0.12 * r(12.9898),
    startX: i % 2 === 0 ? 0.12 : 0.88,
    targetX: 0.02 + 0.96 * r(78.233),
    lift: 1.9 + 1.2 * r(37.719),
    size: 6 + 5 * r(19.19),
    spin: 1080 * (r(93.17) - 0.5),
    colour: CONFETTI_COLOURS[i % CONFETTI_COLOURS.length],
    disc: i % 5 === 0,
    baseRotation: 31 * i,
  };
}

export const CONFETTI = Array.from({ length: CONFETTI_COUNT }, (_, i) => confettiParticle(i));

const lerp = (a: number, b: number, t: number) => a + (b - a) * t;

// Piecewise-linear over (time, value) points.
function along(points: readonly [number, number][], t: number): number {
  if (t <= points[0][0]) return points[0][1];
  for (let k = 1; k < points.length; k++) {
    const [t1, v1] = points[k];
    const [t0, v0] = points[k - 1];
    if (t <= t1) return t1 === t0 ? v1 : lerp(v0, v1, (t - t0) / (t1 - t0));
  }
  return points[points.length - 1][1];
}

const SCALE_X: [number, number][] = [0, 0.2, 0.4, 0.6, 0.8, 1].map((t, k) => [t, k % 2 === 0 ? 1 : 0.3]);
const KEY_POINTS = 16;

/** One particle at run fraction t (0..1) in a box of width × height. */
export function confettiFrame(p: ConfettiParticle, t: number, width: number, height: number) {
  const span = 1 - p.delay;
  const keyAt = (k: number) => p.delay + (span * k) / KEY_POINTS;
  const xAt = (u: number) => width * (p.startX + (p.targetX - p.startX) * (1 - (1 - u) ** 2));
  const yAt = (u: number) => height * (0.8 - p.lift * u + (p.lift + 0.35) * u * u);
  const keys = Array.from({ length: KEY_POINTS + 1 }, (_, k) => k);
  return {
    x: along(
      keys.map((k) => [keyAt(k), xAt(k / KEY_POINTS)]),
      t,
    ),
    y: along(
      keys.map((k) => [keyAt(k), yAt(k / KEY_POINTS)]),
      t,
    ),
    opacity: along(
      [
        [p.delay, 0],
        [p.delay + 0.035, 0.9],
        [0.65, 0.9],
        [1, 0],
      ],
      t,
    ),
    rotation: along(
      [
        [p.delay, p.baseRotation],
        [1, p.baseRotation + p.spin],
      ],
      t,
    ),
    scaleX: along(SCALE_X, t),
  };
}
