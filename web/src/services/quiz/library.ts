// `QuizLibrary`: the teacher's papers, saved results and preset, and a student's answer drafts, on the machine. The
// lists and the preset live in the page's key-value store, the documents in the quiz file store. Every operation
// runs on one promise chain, so a save never interleaves with a remove of the same list; failures come out as
// catalogue keys.
import { StorageHelper } from '../storage/storageHelper';
import { quizError, quizErrorKey } from './errors';
import type { QuizFileOperation } from './fileStore';
import {
  randomId,
  TITLE_MAX,
  type Answers,
  type OwnAnswers,
  type QuizDocument,
  type QuizView,
  type ShuffleMode,
} from './model';

export const LIBRARY_KEY = '@halvorn_quiz_library_v1';
export const RESULTS_KEY = '@halvorn_quiz_results_v1';
export const PRESET_KEY = '@halvorn_quiz_preset_v1';

export interface LibraryEntry {
  id: string;
  title: string;
  updatedAt: number;
}

export interface QuizResultRecord {
  version: number;
  view: QuizView;
  savedAt: number;
  assets?: Record<string, string>;
}

export interface SentDraft {
  answers: Answers;
  baseVersion: number;
}

export interface QuizDraft {
  answers: Answers;
  baseVersion: number;
  sent?: SentDraft[];
}

export interface QuizPreset {
  durationSeconds: number;
  shuffle: ShuffleMode;
}

/** The page's key-value store as the library uses it. */
export interface QuizKeyValueStore {
  getItem<T = unknown>(key: string): Promise<T | null>;
  setItem(key: string, value: unknown): Promise<boolean>;
}

export interface QuizLibraryDeps {
  files: QuizFileOperation;
  store?: QuizKeyValueStore;
  now?: () => number;
  random?: () => number;
}

/** The draft of one student's answers to one quiz; characters a file name cannot hold become "_". */
export const draftKey = (quizId: string, studentId: string): string =>
  `${quizId}-${studentId.replace(/[^a-zA-Z0-9_-]/g, '_')}`;

const sameAnswers = (a: Answers, b: Answers): boolean => {
  const keys = Object.keys(a);
  return keys.length === Object.keys(b).length && keys.every((key) => Object.hasOwn(b, key) && a[key] === b[key]);
};

/** Whether a local draft may replace the answers the service shows. */
export function canRestoreDraft(draft: QuizDraft | null, own: OwnAnswers | undefined): boolean {
  if (!draft || !own || own.submitted) return false;
  if (draft.baseVersion === own.version) return true;
  // The draft went out and the service took it, but its acknowledgement never reached the disk.
  return (
    own.version === draft.baseVersion + 1 &&
    (draft.sent ?? []).some((sent) => sent.baseVersion === draft.baseVersion && sameAnswers(sent.answers, own.answers))
  );
}

const TITLE_SUFFIX = /\s*\(\d+\)$/;

/** The title made unique among `taken`: "Test" → "Test (1)", "Test (1)" → "Test (2)", cut to fit. */
export function uniqueTitle(title: string, taken: Set<string>): string {
  const trimmed = title.trim();
  if (!taken.has(trimmed)) return trimmed;
  const base = trimmed.replace(TITLE_SUFFIX, '');
  for (let n = 1; ; n++) {
    const suffix = ` (${n})`;
    const candidate = `${base.slice(0, TITLE_MAX - suffix.length).trimEnd()}${suffix}`;
    if (!taken.has(candidate)) return candidate;
  }
}

const parse = <T>(text: string | null): T | null => (text === null ? null : (JSON.parse(text) as T));
const entries = (value: unknown): LibraryEntry[] => (Array.isArray(value) ? (value as LibraryEntry[]) : []);

export class QuizLibrary {
  private chain: Promise<unknown> = Promise.resolve();
  private readonly store: QuizKeyValueStore;
  private readonly now: () => number;
  private readonly random: () => number;

  constructor(private readonly deps: QuizLibraryDeps) {
    this.store = deps.store ?? StorageHelper;
    this.now = deps.now ?? Date.now;
    this.random = deps.random ?? Math.random;
  }

  private run<T>(operation: () => Promise<T>): Promise<T> {
    const result = this.chain.then(operation);
    this.chain = result.catch(() => undefined);
    return result.catch((error: unknown) => {
      throw quizError(quizErrorKey(error));
    });
  }

  private async readList(key: string): Promise<LibraryEntry[]> {
    return entries(await this.store.getItem(key));
  }

  private async writeList(key: string, list: LibraryEntry[]): Promise<void> {
    if (!(await this.store.setItem(key, list))) throw quizError('quiz.error.storage');
  }

  private async putFirst(key: string, entry: LibraryEntry): Promise<void> {
    const list = (await this.readList(key)).filter((item) => item.id !== entry.id);
    await this.writeList(key, [entry, ...list]);
  }

  private async dropEntry(key: string, id: string): Promise<void> {
    await this.writeList(
      key,
      (await this.readList(key)).filter((item) => item.id !== id),
    );
  }

  // ---- papers

  list(): Promise<LibraryEntry[]> {
    return this.run(() => this.readList(LIBRARY_KEY));
  }

  save(document: QuizDocument): Promise<QuizDocument> {
    return this.run(async () => {
      const copy = structuredClone(document);
      if (!copy.config.title.trim()) throw quizError('quiz.error.title');
      const list = await this.readList(LIBRARY_KEY);
      // Another title under the same id is a new paper made from the stored one.
      if (list.some((entry) => entry.id === copy.id && entry.title !== copy.config.title)) {
        copy.id = randomId(this.random);
      }
      const taken = new Set(list.filter((entry) => entry.id !== copy.id).map((entry) => entry.title.trim()));
      copy.config.title = uniqueTitle(copy.config.title, taken);
      copy.updatedAt = this.now();
      await this.deps.files(`paper-${copy.id}`, JSON.stringify(copy));
      await this.putFirst(LIBRARY_KEY, { id: copy.id, title: copy.config.title, updatedAt: copy.updatedAt });
      return copy;
    });
  }

  remove(id: string): Promise<void> {
    return this.run(async () => {
      await this.deps.files(`paper-${id}`, null);
      await this.dropEntry(LIBRARY_KEY, id);
    });
  }

  load(id: string): Promise<QuizDocument | null> {
    return this.run(async () => parse<QuizDocument>(await this.deps.files(`paper-${id}`)));
  }

  // ---- results

  saveResult(view: QuizView, assets: Record<string, string>): Promise<void> {
    return this.run(async () => {
      const assetsKey = `result-assets-${view.id}`;
      // Pictures never change within a quiz: a later revision keeps the file written first.
      if ((await this.deps.files(assetsKey, true)) === null) await this.deps.files(assetsKey, JSON.stringify(assets));
      const savedAt = this.now();
      const record: QuizResultRecord = { version: 2, view, savedAt };
      await this.deps.files(`result-${view.id}`, JSON.stringify(record));
      await this.putFirst(RESULTS_KEY, { id: view.id, title: view.config.title, updatedAt: savedAt });
    });
  }

  results(): Promise<LibraryEntry[]> {
    return this.run(() => this.readList(RESULTS_KEY));
  }

  removeResult(id: string): Promise<void> {
    return this.run(async () => {
      await this.deps.files(`result-${id}`, null);
      await this.deps.files(`result-assets-${id}`, null);
      await this.dropEntry(RESULTS_KEY, id);
    });
  }

  loadResult(id: string): Promise<QuizResultRecord | null> {
    return this.run(async () => {
      const record = parse<QuizResultRecord>(await this.deps.files(`result-${id}`));
      if (!record || record.version !== 2) return record;
      const assets = parse<Record<string, string>>(await this.deps.files(`result-assets-${id}`));
      if (!assets) throw quizError('quiz.error.storage');
      return { ...record, assets };
    });
  }

  // ---- drafts

  saveDraft(key: string, answers: Answers, version: number, sent: boolean): Promise<QuizDraft> {
    return this.run(async () => {
      const stored = parse<QuizDraft>(await this.deps.files(`draft-${key}`));
      const baseVersion = Math.max(version, stored?.baseVersion ?? version);
      const kept = (stored?.sent ?? []).filter((entry) => entry.baseVersion === baseVersion);
      if (sent && version === baseVersion && !kept.some((entry) => sameAnswers(entry.answers, answers))) {
        kept.push({ answers: { ...answers }, baseVersion: version });
      }
      const draft: QuizDraft = { answers: { ...answers }, baseVersion, ...(kept.length > 0 ? { sent: kept } : {}) };
      await this.deps.files(`draft-${key}`, JSON.stringify(draft));
      return draft;
    });
  }

  acknowledgeDraft(key: string, previousVersion: number, newVersion: number): Promise<void> {
    return this.run(async () => {
      const stored = parse<QuizDraft>(await this.deps.files(`draft-${key}`));
      if (!stored || newVersion !== previousVersion + 1 || stored.baseVersion !== previousVersion) return;
      await this.deps.files(`draft-${key}`, JSON.stringify({ answers: stored.answers, baseVersion: newVersion }));
    });
  }

  loadDraft(key: string): Promise<QuizDraft | null> {
    return this.run(async () => parse<QuizDraft>(await this.deps.files(`draft-${key}`)));
  }

  // ---- preset

  savePreset(durationSeconds: number, shuffle: ShuffleMode): Promise<void> {
    return this.run(async () => {
      if (!(await this.store.setItem(PRESET_KEY, { durationSeconds, shuffle }))) throw quizError('quiz.error.storage');
    });
  }

  loadPreset(): Promise<QuizPreset | null> {
    return this.run(() => this.store.getItem<QuizPreset>(PRESET_KEY));
  }
}
