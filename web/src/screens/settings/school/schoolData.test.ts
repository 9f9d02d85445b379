import { describe, expect, it } from 'vitest';
import {
  createLatestLoader,
  createNoteSaver,
  createSensitiveDialogGate,
  restrictionRefusal,
  RESTRICTION_TEXTS,
  searchStudents,
  type RosterStudent,
} from './schoolData';

const student = (id: number, name: string, grade = '5', cls = '1', number = id): RosterStudent => ({
  id,
  name,
  current_grade: grade,
  current_class: cls,
  current_number: number,
});

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

describe('sensitive dialog gate', () => {
  function gate(applies: boolean, answers: boolean[] = [true, true]) {
    const calls: boolean[] = [];
    const g = createSensitiveDialogGate({
      applies: async () => applies,
      set: async (enabled) => {
        calls.push(enabled);
        return answers.shift() ?? true;
      },
    });
    return { g, calls };
  }

  it('switches protection on before opening and off when the dialog closes', async () => {
    const { g, calls } = gate(true);
    expect(await g.open('roster')).toBe(true);
    expect(calls).toEqual([true]);
    await g.close('roster');
    expect(calls).toEqual([true, false]);
  });

  it('a failed protection opens nothing', async () => {
    const { g, calls } = gate(true, [false]);
    expect(await g.open('roster')).toBe(false);
    expect(g.current()).toBeNull();
    await g.release();
    expect(calls).toEqual([true]);
  });

  it('keeps to one dialog at a time, and releasing ends protection', async () => {
    const { g, calls } = gate(true);
    await g.open('dashboard');
    expect(await g.open('restrictions')).toBe(false);
    await g.release();
    expect(calls).toEqual([true, false]);
    expect(await g.open('restrictions')).toBe(true);
  });

  it('without native capture opens without asking the shell', async () => {
    const { g, calls } = gate(false);
    expect(await g.open('roster')).toBe(true);
    await g.close('roster');
    expect(calls).toEqual([]);
  });
});

describe('restriction form', () => {
  const roster = Array.from({ length: 14 }, (_, i) => student(i + 1, `학생${i + 1}`));
  roster.push(student(100, 'Kim Mina', '6', '2', 17));

  it.each([
    ['', 10, 1],
    ['mina', 1, 100],
    ['6217', 1, 100],
    ['학생1', 6, 1],
    ['없는', 0, null],
  ])('search %j gives %i hits', (typed, count, first) => {
    const hits = searchStudents(roster, typed);
    expect(hits).toHaveLength(count);
    expect(hits[0]?.id ?? null).toBe(first);
  });

  it('needs two different students', () => {
    expect(restrictionRefusal(roster[0], null)).toBe(RESTRICTION_TEXTS.pickBoth);
    expect(restrictionRefusal(roster[0], { ...roster[0] })).toBe(RESTRICTION_TEXTS.sameStudent);
    expect(restrictionRefusal(roster[0], roster[1])).toBeNull();
  });
});

describe('loads and notes', () => {
  it('drops an answer that a newer load overtook', async () => {
    const delivered: string[] = [];
    const load = createLatestLoader<string>(
      (value) => delivered.push(value),
      () => undefined,
    );
    const older = deferred<string>();
    const first = load(() => older.promise);
    const second = load(async () => 'newer');
    await second;
    older.resolve('older');
    await first;
    expect(delivered).toEqual(['newer']);
  });

  it('a saved note replaces the field unless the user typed on meanwhile', async () => {
    let field = '메모';
    const answer = deferred<string>();
    const save = createNoteSaver(() => answer.promise, { get: () => field, set: (text) => void (field = text) });
    const saving = save();
    field = '메모 계속';
    answer.resolve('메모');
    await saving;
    expect(field).toBe('메모 계속');

    const trimmed = createNoteSaver(async (text) => text.trim(), {
      get: () => field,
      set: (text) => void (field = text),
    });
    field = ' 다듬기 ';
    await trimmed();
    expect(field).toBe('다듬기');
  });
});
