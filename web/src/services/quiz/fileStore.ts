// `QuizFileStore`: one JSON file per key in the "quizzes" folder of the application data folder, through the shell's
// file-system plugin. A write goes to "<file>.tmp" first and is renamed over the file, so a crash mid-write leaves
// the previous file whole (a stray ".tmp" is simply overwritten by the next write). Outside the shell the page's
// local storage stands in for the folder.
import { shellError } from '../../orvel/api/plugins/errors';
import { invoke } from '../bridge/invoke';
import { isOrvel } from '../bridge/platform';
import { pageLocalStorage } from '../storage/localStore';
import { quizError } from './errors';

const KEY_PATTERN = /^[a-zA-Z0-9_-]{1,160}$/;
export const QUIZ_FOLDER = 'quizzes';
const PAGE_PREFIX = '@halvorn_quiz_file_';

/** The file calls the store needs; the shell's plugin by default, a fake in tests. */
export interface QuizFs {
  appDataDir(): Promise<string>;
  join(...parts: string[]): Promise<string>;
  mkdir(path: string, options: { recursive: boolean }): Promise<void>;
  exists(path: string): Promise<boolean>;
  remove(path: string): Promise<void>;
  readFile(path: string): Promise<Uint8Array>;
  writeFile(path: string, data: Uint8Array): Promise<void>;
  rename(from: string, to: string): Promise<void>;
}

// The shell's path and file-system plugins through the page's script interface; a failure keeps its system error
// name (ENOSPC, EACCES, ...) as its code.
async function plugin<T>(command: string, args: Record<string, unknown>): Promise<T> {
  try {
    return await invoke<T>(command, args);
  } catch (failure) {
    throw shellError(failure);
  }
}

const shellFs: QuizFs = {
  appDataDir: () => plugin('plugin:path|resolve_directory', { directory: 'AppData' }),
  join: (...paths) => plugin('plugin:path|join', { paths }),
  mkdir: (path, options) => plugin('plugin:fs|mkdir', { path, options }),
  exists: (path) => plugin('plugin:fs|exists', { path }),
  remove: (path) => plugin('plugin:fs|remove', { path }),
  readFile: async (path) => {
    const bytes = await plugin<number[] | ArrayBuffer>('plugin:fs|read_file', { path });
    return bytes instanceof ArrayBuffer ? new Uint8Array(bytes) : Uint8Array.from(bytes);
  },
  writeFile: (path, data) => plugin('plugin:fs|write_file', { path, data }),
  rename: (from, to) => plugin('plugin:fs|rename', { oldPath: from, newPath: to }),
};

/** value true: "exists" or null; null: delete; undefined: read (null when absent); text: write and return it. */
export type QuizFileOperation = (key: string, value?: string | null | true) => Promise<string | null>;

export function createQuizFileStore(fs: QuizFs = shellFs): QuizFileOperation {
  return async (key, value) => {
    if (!KEY_PATTERN.test(key)) throw quizError('quiz.error.storageKey');
    // Made on every call: the folder may have been removed while the application ran.
    const folder = await fs.join(await fs.appDataDir(), QUIZ_FOLDER);
    await fs.mkdir(folder, { recursive: true });
    const file = await fs.join(folder, `${key}.json`);
    if (value === true) return (await fs.exists(file)) ? 'exists' : null;
    if (value === null) {
      if (await fs.exists(file)) await fs.remove(file);
      return null;
    }
    if (value === undefined) {
      if (!(await fs.exists(file))) return null;
      return new TextDecoder().decode(await fs.readFile(file));
    }
    const temporary = `${file}.tmp`;
    await fs.writeFile(temporary, new TextEncoder().encode(value));
    await fs.rename(temporary, file);
    return value;
  };
}

function pageFileStore(): QuizFileOperation {
  return async (key, value) => {
    if (!KEY_PATTERN.test(key)) throw quizError('quiz.error.storageKey');
    const storage = pageLocalStorage();
    if (!storage) throw quizError('quiz.error.storage');
    const name = PAGE_PREFIX + key;
    if (value === true) return storage.getItem(name) === null ? null : 'exists';
    if (value === null) {
      storage.removeItem(name);
      return null;
    }
    if (value === undefined) return storage.getItem(name);
    storage.setItem(name, value);
    return value;
  };
}

/** The store of this page: the shell's folder inside the shell, the page's storage elsewhere. */
export const pageQuizFileStore = (): QuizFileOperation => (isOrvel() ? createQuizFileStore() : pageFileStore());
