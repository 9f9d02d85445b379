import { describe, expect, it, vi } from 'vitest';
import {
  buildReel,
  canDraw,
  confettiFrame,
  confettiParticle,
  draw,
  eligibleIds,
  initialPickerState,
  pruneLeft,
  resetDrawn,
  seededShuffle,
  setNoRepeat,
  slotColumns,
  SlotReels,
  spinCompleted,
  stopDistance,
  applyTargets,
  pickerStudent,
  type PickerState,
  type Profile,
} from './pickerModel';

const student = (name: string, over: Profile = {}): Profile => ({
  type: 'student',
  userName: name,
  schoolName: '토반타초등학교',
  studentGrade: '5',
  studentClass: '1',
  ...over,
});

const CLIENTS: Record<string, Profile> = {
  teacher: { type: 'teacher', userName: '선생님' },
  s1: student('김하나', { studentNumber: '1' }),
  web: student('웹', { clientKind: 'browser_receiver' }),
  s2: student('이둘', { studentNumber: '2' }),
  board: student('칠판', { clientKind: 'whiteboard_receiver' }),
  s3: student('박셋', { studentNumber: '3' }),
};

describe('the draw', () => {
  const eligible = eligibleIds(CLIENTS);
  const profileOf = (id: string) => CLIENTS[id];

  it('draws from students only, neither browser receivers nor whiteboards, in the room order', () => {
    expect(eligible).toEqual(['s1', 's2', 's3']);
    expect(pickerStudent('x', { type: 'student' }).userName).toBe('알 수 없음');
  });

  it('with no-repeat, three draws give three different students and a fourth waits for the reset', () => {
    // The random source always answers the first candidate: only the no-repeat rule can make them differ.
    let state: PickerState = setNoRepeat(initialPickerState(), true);
    const names: string[] = [];
    for (let i = 0; i < 3; i++) {
      expect(canDraw(state, eligible)).toBe(true);
      state = draw(state, eligible, profileOf, () => 0);
      expect(canDraw(state, eligible)).toBe(false); // spinning
      state = spinCompleted(state, 1000 * i);
      names.push(state.history.at(-1)!.studentName);
    }
    expect(names).toEqual(['김하나', '이둘', '박셋']);
    expect(state.history.map((h) => h.order)).toEqual([1, 2, 3]);
    expect(canDraw(state, eligible)).toBe(false);
    expect(draw(state, eligible, profileOf, () => 0)).toBe(state);
    state = resetDrawn(state);
    expect(canDraw(state, eligible)).toBe(true);
  });

  it('picks uniformly among the candidates by the random source', () => {
    const random = vi.fn().mockReturnValueOnce(0.999).mockReturnValueOnce(0.5);
    expect(draw(initialPickerState(), eligible, profileOf, random).finalStudent?.id).toBe('s3');
    expect(draw(initialPickerState(), eligible, profileOf, random).finalStudent?.id).toBe('s2');
  });

  it('switching no-repeat off forgets the drawn; targets keep only drawn students still in them; leavers drop out', () => {
    let state = setNoRepeat(initialPickerState(), true);
    state = spinCompleted(
      draw(state, eligible, profileOf, () => 0),
      0,
    );
    state = spinCompleted(
      draw(state, eligible, profileOf, () => 0),
      0,
    );
    expect([...state.drawn]).toEqual(['s1', 's2']);
    expect(applyTargets(state, new Set())).toBe(state);
    const narrowed = applyTargets(state, new Set(['s2', 's3']));
    expect([...narrowed.drawn]).toEqual(['s2']);
    const left = pruneLeft(narrowed, ['s1', 's3']);
    expect([[...left.drawn], [...left.targets!]]).toEqual([[], ['s3']]);
    expect(setNoRepeat(state, false).drawn.size).toBe(0);
  });
});

describe('the reels', () => {
  it('shuffle by the seeded generator: seed 1 gives a fixed order, and each copy of a reel its own', () => {
    expect(seededShuffle(['a', 'b', 'c', 'd', 'e'], 1)).toEqual(['a', 'd', 'e', 'c', 'b']);
    const reel = buildReel(['a', 'b', 'c'], 1, 0);
    expect(reel).toHaveLength(30);
    expect(reel.slice(0, 6)).toEqual(['c', 'b', 'a', 'b', 'c', 'a']);
  });

  it('a column with one value holds just it and never moves', () => {
    const reel = buildReel(['5'], 3, 1);
    expect(reel).toEqual(['5']);
    const final = pickerStudent('s1', CLIENTS.s1);
    const reels = new SlotReels(
      [reel, buildReel(['김하나', '이둘'], 1, 1)],
      final,
      ['studentGrade', 'userName'],
      0,
      () => undefined,
    );
    for (let now = 16; now < 1000; now += 16) reels.tick(now);
    expect(reels.positions()[0]).toBe(0);
    expect(reels.positions()[1]).toBeGreaterThan(0);
  });

  it.each([
    // position, target, length → distance: always forward, and at least 0.3 of the reel
    [2, 10, 20, 8],
    [10, 2, 20, 12],
    [5, 5, 20, 20],
    [9, 12, 20, 23],
    [0, 6, 20, 6],
  ])('from %d to %d on a reel of %d travels %d', (position, target, length, distance) => {
    expect(stopDistance(position, target, length)).toBe(distance);
  });

  it('spin at 21 items a second, stop left to right from 1800 ms 350 ms apart, and report once 400 ms after the last', () => {
    const students = ['김하나', '이둘', '박셋'].map((name, i) =>
      pickerStudent(`s${i}`, student(name, { studentNumber: String(i + 1) })),
    );
    const columns = slotColumns(students);
    expect(columns.map((c) => [c.label, c.weight])).toEqual([
      ['학년', 0.7],
      ['반', 0.7],
      ['번호', 0.7],
      ['이름', 1.75],
    ]);
    const final = students[1];
    const reels = columns.map((c, i) => buildReel([...new Set(students.map((s) => s[c.key]))], 1, i));
    const onResult = vi.fn();
    const run = new SlotReels(
      reels,
      final,
      columns.map((c) => c.key),
      0,
      onResult,
    );
    run.tick(1000);
    expect(run.positions()[3]).toBeCloseTo(21 % 30, 6);
    for (let now = 1000; now <= 1800 + 350 * 3 + 399; now += 10) run.tick(now);
    expect(onResult).not.toHaveBeenCalled();
    run.tick(1800 + 350 * 3 + 400);
    expect(onResult).toHaveBeenCalledTimes(1);
    for (let now = 3700; now <= 6000; now += 10) run.tick(now);
    expect(onResult).toHaveBeenCalledTimes(1);
    const positions = run.positions();
    expect(reels[2][positions[2]]).toBe('2');
    expect(reels[3][positions[3]]).toBe('이둘');
  });

  it('shows the school only for targets of more than one school', () => {
    const one = [pickerStudent('a', student('가')), pickerStudent('b', student('나'))];
    expect(slotColumns(one).map((c) => c.key)).not.toContain('schoolName');
    const two = [...one, pickerStudent('c', student('다', { schoolName: '다른학교' }))];
    expect(slotColumns(two).map((c) => [c.key, c.weight])[0]).toEqual(['schoolName', 1.75]);
    expect(slotColumns([pickerStudent('x', { type: 'student', userName: 'x' })]).map((c) => c.key)).toEqual([
      'userName',
    ]);
  });
});

describe('the confetti', () => {
  it.each([
    [0, { delay: 0.1106028468, targetX: 0.195599698, lift: 2.1633344657, size: 7.1420600349, spin: 215.192089732 }],
    [5, { delay: 0.0751304128, targetX: 0.9559490663, lift: 2.2329966303, size: 9.2052812666, spin: 133.605339753 }],
  ])('particle %d follows the formulas', (i, expected) => {
    const p = confettiParticle(i);
    for (const [key, value] of Object.entries(expected)) expect(p[key as keyof typeof expected]).toBeCloseTo(value, 6);
    expect([p.startX, p.colour, p.disc, p.baseRotation]).toEqual(
      i === 0 ? [0.12, '#55BC91', true, 0] : [0.88, '#B7A2DF', true, 155],
    );
    expect(confettiParticle(1).disc).toBe(false);
  });

  it('a particle rises from its side, is hidden before its delay and at the end', () => {
    const p = confettiParticle(0);
    const start = confettiFrame(p, 0, 1000, 500);
    expect([start.x, start.y, start.opacity, start.rotation, start.scaleX]).toEqual([120, 400, 0, 0, 1]);
    expect(confettiFrame(p, p.delay + 0.035, 1000, 500).opacity).toBeCloseTo(0.9, 6);
    expect(confettiFrame(p, 0.5, 1000, 500).opacity).toBeCloseTo(0.9, 6);
    expect(confettiFrame(p, 0.2, 1000, 500).scaleX).toBeCloseTo(0.3, 6);
    const end = confettiFrame(p, 1, 1000, 500);
    expect(end.x).toBeCloseTo(1000 * p.targetX, 6);
    expect(end.y).toBeCloseTo(500 * (0.8 - p.lift + p.lift + 0.35), 6);
    expect([end.opacity, end.rotation]).toEqual([0, p.spin]);
  });
});
