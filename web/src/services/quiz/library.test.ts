import { describe, expect, it } from 'vitest';
import { quizErrorKey } from './errors';
import { createQuizFileStore, type QuizFs } from './fileStore';
import { canRestoreDraft, draftKey, QuizLibrary, RESULTS_KEY, type QuizDraft } from './library';
import { newDocument, type OwnAnswers, type QuizView } from './model';

/** A folder tree in memory with the shell plugin's calls; `fail` makes the next call of a name throw. */
class MemoryFs implements QuizFs {
  files = new Map<string, string>();
  folders = new Set<string>();
  calls: string[] = [];
  fail: { name: string; error: Error } | null = null;

  private step(name: string): void {
    this.calls.push(name);
    if (this.fail?.name === name) {
      const { error } = this.fail;
      this.fail = null;
      throw error;
    }
  }
  appDataDir = async () => '/data/app';
  join = async (...parts: string[]) => parts.join('/');
  mkdir = async (path: string) => {
    this.step('mkdir');
    this.folders.add(path);
  };
  exists = async (path: string) => (this.step('exists'), this.files.has(path));
  remove = async (path: string) => (this.step('remove'), void this.files.delete(path));
  readFile = async (path: string) => {
    this.step('readFile');
    const text = this.files.get(path);
    if (text === undefined) throw new Error('No such file or directory (os error 2)');
    return new TextEncoder().encode(text);
  };
  writeFile = async (path: string, data: Uint8Array) => {
    this.step('writeFile');
    if (!this.folders.has(path.slice(0, path.lastIndexOf('/')))) throw new Error('no folder');
    this.files.set(path, new TextDecoder().decode(data));
  };
  rename = async (from: string, to: string) => {
    this.step('rename');
    this.files.set(to, this.files.get(from)!);
    this.files.delete(from);
  };
}

class MemoryStore {
  items = new Map<string, unknown>();
  async getItem<T>(key: string): Promise<T | null> {
    return (this.items.get(key) as T) ?? null;
  }
  async setItem(key: string, value: unknown): Promise<boolean> {
    this.items.set(key, structuredClone(value));
    return true;
  }
}

function setup() {
  const fs = new MemoryFs();
  const store = new MemoryStore();
  let now = 1_000;
  let random = 0;
  const library = new QuizLibrary({
    files: createQuizFileStore(fs),
    store,
    now: () => ++now,
    random: () => (random = (random + 0.1) % 1),
  });
  return { fs, store, library };
}

const FOLDER = '/data/app/quizzes';

describe('file store', () => {
  it('writes through ".tmp" and a rename, and reads, tests and deletes by key', async () => {
    const fs = new MemoryFs();
    const files = createQuizFileStore(fs);
    await expect(files('paper-1', '{"a":"한"}')).resolves.toBe('{"a":"한"}');
    expect(fs.calls).toEqual(['mkdir', 'writeFile', 'rename']);
    expect([...fs.files.keys()]).toEqual([`${FOLDER}/paper-1.json`]);
    await expect(files('paper-1')).resolves.toBe('{"a":"한"}');
    await expect(files('paper-1', true)).resolves.toBe('exists');
    await expect(files('paper-1', null)).resolves.toBeNull();
    await expect(files('paper-1', true)).resolves.toBeNull();
    await expect(files('paper-1')).resolves.toBeNull();
    await expect(files('paper-1', null)).resolves.toBeNull();
  });

  it('makes the folder on every call', async () => {
    const fs = new MemoryFs();
    const files = createQuizFileStore(fs);
    await files('a', 'x');
    fs.folders.clear();
    await files('b', 'y');
    expect(fs.files.get(`${FOLDER}/b.json`)).toBe('y');
  });

  it('a stray ".tmp" of an interrupted write neither hides the file nor survives the next write', async () => {
    const fs = new MemoryFs();
    const files = createQuizFileStore(fs);
    await files('k', 'old');
    fs.files.set(`${FOLDER}/k.json.tmp`, 'half');
    await expect(files('k')).resolves.toBe('old');
    await files('k', 'new');
    expect(Object.fromEntries(fs.files)).toEqual({ [`${FOLDER}/k.json`]: 'new' });
  });

  it.each(['', 'a/b', '../x', 'a.json', 'x'.repeat(161), 'ä'])('refuses the key %j', async (key) => {
    const fs = new MemoryFs();
    await expect(createQuizFileStore(fs)(key, 'x')).rejects.toThrow('quiz.error.storageKey');
    expect(fs.calls).toEqual([]);
  });
});

describe('error keys', () => {
  const coded = (code: string, name = 'Error') => Object.assign(new Error('boom'), { code, name });
  it.each([
    [new Error('quiz.error.locked'), 'quiz.error.locked'],
    [new Error('quiz.error.unheardOf'), 'quiz.error.operation'],
    [coded('ENOSPC'), 'quiz.error.storageFull'],
    [coded('EACCES'), 'quiz.error.storagePermission'],
    [coded('EPERM'), 'quiz.error.storagePermission'],
    [coded('E_NO_CAMERA_PERMISSION'), 'quiz.error.cameraPermission'],
    [coded('E_NO_LIBRARY_PERMISSION'), 'quiz.error.photoPermission'],
    [Object.assign(new Error('full'), { name: 'QuotaExceededError' }), 'quiz.error.storageFull'],
    [Object.assign(new Error('no'), { name: 'SecurityError' }), 'quiz.error.storagePermission'],
    [coded('ENOENT'), 'quiz.error.operation'],
    ['text', 'quiz.error.operation'],
  ])('%s → %s', (error, key) => {
    expect(quizErrorKey(error)).toBe(key);
  });

  it('the library reports a full disk by its key', async () => {
    const { fs, library } = setup();
    fs.fail = { name: 'writeFile', error: Object.assign(new Error('No space (os error 28)'), { code: 'ENOSPC' }) };
    await expect(library.save(newDocument('T', 0))).rejects.toThrow('quiz.error.storageFull');
    // The chain goes on after a failure.
    await expect(library.save(newDocument('T', 0))).resolves.toMatchObject({ config: { title: 'T' } });
  });
});

describe('papers', () => {
  it('makes titles unique: "Test (1)", then "Test (2)"; a taken "Test (1)" becomes "Test (2)"', async () => {
    const { library } = setup();
    const titles = async (...names: string[]) => {
      const saved = [];
      for (const name of names) saved.push((await library.save(newDocument(name, 0))).config.title);
      return saved;
    };
    expect(await titles('Test', 'Test', 'Test')).toEqual(['Test', 'Test (1)', 'Test (2)']);
    expect(await titles('Test (1)', 'Other (5)', 'Other (5)')).toEqual(['Test (3)', 'Other (5)', 'Other (1)']);
  });

  it('"Test (1)" whose title is taken becomes "Test (2)" when that is free', async () => {
    const { library } = setup();
    await library.save(newDocument('Test', 0));
    await library.save(newDocument('Test (1)', 0));
    expect((await library.save(newDocument('Test (1)', 0))).config.title).toBe('Test (2)');
  });

  it('cuts the base so that title and suffix fit 120 characters', async () => {
    const { library } = setup();
    const long = `${'a'.repeat(115)} bcde`;
    await library.save(newDocument(long, 0));
    const saved = await library.save(newDocument(long, 0));
    expect(saved.config.title).toBe(`${'a'.repeat(115)} (1)`);
    expect(saved.config.title).toHaveLength(119);
  });

  it('the same id under another title is saved as a new paper; under its own title it is overwritten', async () => {
    const { library } = setup();
    const first = await library.save(newDocument('Algebra', 0));
    const again = await library.save({ ...first, config: { ...first.config, questions: [] } });
    expect(again.id).toBe(first.id);
    const renamed = await library.save({ ...first, config: { ...first.config, title: 'Geometry' } });
    expect(renamed.id).not.toBe(first.id);
    expect((await library.list()).map((e) => e.title)).toEqual(['Geometry', 'Algebra']);
    expect((await library.load(first.id))?.config.questions).toEqual([]);
  });

  it('saves a copy, newest first, and removes file and entry', async () => {
    const { fs, library } = setup();
    const doc = newDocument('One', 0);
    const saved = await library.save(doc);
    saved.config.title = 'changed';
    expect(doc.config.title).toBe('One');
    const two = await library.save(newDocument('Two', 0));
    expect((await library.list()).map((e) => e.title)).toEqual(['Two', 'One']);
    await expect(library.load(two.id)).resolves.toEqual(two);
    await library.remove(two.id);
    expect((await library.list()).map((e) => e.title)).toEqual(['One']);
    expect(fs.files.has(`${FOLDER}/paper-${two.id}.json`)).toBe(false);
    await expect(library.save(newDocument('  ', 0))).rejects.toThrow('quiz.error.title');
  });
});

describe('results', () => {
  const result = (revision: number): QuizView =>
    ({ id: 'quiz1', revision, config: { title: 'Unit 3', questions: [] } }) as unknown as QuizView;

  it('keeps the first pictures file, the latest record, and loads both back', async () => {
    const { fs, store, library } = setup();
    await library.saveResult(result(3), { img: 'first' });
    await library.saveResult(result(4), { img: 'second' });
    const loaded = await library.loadResult('quiz1');
    expect(loaded).toMatchObject({ version: 2, view: { revision: 4 }, assets: { img: 'first' } });
    expect(store.items.get(RESULTS_KEY)).toEqual([{ id: 'quiz1', title: 'Unit 3', updatedAt: loaded!.savedAt }]);

    fs.files.delete(`${FOLDER}/result-assets-quiz1.json`);
    await expect(library.loadResult('quiz1')).rejects.toThrow('quiz.error.storage');
    await library.removeResult('quiz1');
    expect(fs.files.size).toBe(0);
    await expect(library.results()).resolves.toEqual([]);
  });

  it('returns a record of another version as stored', async () => {
    const { fs, library } = setup();
    fs.files.set(`${FOLDER}/result-old.json`, JSON.stringify({ version: 1, view: { id: 'old' } }));
    await expect(library.loadResult('old')).resolves.toEqual({ version: 1, view: { id: 'old' } });
  });
});

describe('drafts', () => {
  const own = (version: number, answers: Record<string, string>, submitted = false) =>
    ({ version, answers, submitted }) as OwnAnswers;

  it('a draft sent at version 4 and acknowledged 4 → 5 is restored against a server at 5 with the same answers', async () => {
    const { library } = setup();
    const key = draftKey('quiz1', 'student 1');
    await library.saveDraft(key, { q1: 'O' }, 4, true);
    await library.acknowledgeDraft(key, 4, 5);
    const draft = await library.loadDraft(key);
    expect(draft).toEqual({ answers: { q1: 'O' }, baseVersion: 5 });
    expect(canRestoreDraft(draft, own(5, { q1: 'O' }))).toBe(true);
  });

  it('a sent draft whose acknowledgement was lost is restored when the server holds exactly its answers', async () => {
    const { library } = setup();
    const key = draftKey('quiz1', 's1');
    await library.saveDraft(key, { q1: 'O' }, 4, true);
    await library.saveDraft(key, { q1: 'O', q2: '3' }, 4, false); // edited after sending
    const draft = await library.loadDraft(key);
    expect(draft?.sent).toEqual([{ answers: { q1: 'O' }, baseVersion: 4 }]);
    expect(canRestoreDraft(draft, own(5, { q1: 'O' }))).toBe(true);
    expect(canRestoreDraft(draft, own(5, { q1: 'X' }))).toBe(false);
    expect(canRestoreDraft(draft, own(5, { q1: 'O', q3: '' }))).toBe(false);
    expect(canRestoreDraft(draft, own(6, { q1: 'O' }))).toBe(false);
    expect(canRestoreDraft(draft, own(4, {}, true))).toBe(false);
  });

  it('keeps sent entries of the current base only, once per answer set, and never lowers the base', async () => {
    const { library } = setup();
    const key = 'k';
    await library.saveDraft(key, { a: '1' }, 2, true);
    await library.saveDraft(key, { a: '1' }, 2, true);
    await library.saveDraft(key, { a: '2' }, 2, true);
    expect((await library.loadDraft(key))?.sent).toHaveLength(2);
    const lower = await library.saveDraft(key, { a: '3' }, 1, true);
    expect(lower).toEqual({ answers: { a: '3' }, baseVersion: 2, sent: expect.any(Array) });
    expect(lower.sent).toHaveLength(2);
    const higher = await library.saveDraft(key, { a: '4' }, 3, false);
    expect(higher).toEqual({ answers: { a: '4' }, baseVersion: 3 });
  });

  it('acknowledges only the next version of the stored base', async () => {
    const { library } = setup();
    await library.acknowledgeDraft('none', 1, 2);
    await expect(library.loadDraft('none')).resolves.toBeNull();
    await library.saveDraft('k', { a: '1' }, 2, true);
    await library.acknowledgeDraft('k', 2, 4);
    await library.acknowledgeDraft('k', 1, 2);
    expect((await library.loadDraft('k'))?.baseVersion).toBe(2);
  });

  it.each([
    [{ answers: {}, baseVersion: 3 }, own(3, { a: 'x' }), true],
    [{ answers: {}, baseVersion: 3 }, own(3, {}, true), false],
    [null, own(0, {}), false],
    [{ answers: {}, baseVersion: 3 } as QuizDraft, undefined, false],
  ])('canRestoreDraft(%j, %j) = %s', (draft, current, expected) => {
    expect(canRestoreDraft(draft, current)).toBe(expected);
  });

  it('the draft key keeps file-name characters and replaces the rest', () => {
    expect(draftKey('q-1', 'stu.dent@x/가')).toBe('q-1-stu_dent_x__');
  });
});

describe('preset', () => {
  it('is stored and read back', async () => {
    const { library } = setup();
    await expect(library.loadPreset()).resolves.toBeNull();
    await library.savePreset(900, 'shared');
    await expect(library.loadPreset()).resolves.toEqual({ durationSeconds: 900, shuffle: 'shared' });
  });
});
