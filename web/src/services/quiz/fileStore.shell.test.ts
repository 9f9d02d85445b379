// @vitest-environment jsdom
// The quiz file store inside the shell: the path and file-system plugins' commands, and a full disk reported by its
// key through the library.
import { afterEach, expect, it } from 'vitest';
import { failure, handler, installFakeOrvel, reply, type FakeOrvel } from '../../testing/fakeOrvel';
import { pageQuizFileStore } from './fileStore';
import { QuizLibrary } from './library';
import { newDocument } from './model';

let fake: FakeOrvel | null = null;
afterEach(() => {
  fake?.uninstall();
  fake = null;
});

function shellWithFiles(): Map<string, number[]> {
  const files = new Map<string, number[]>();
  fake = installFakeOrvel();
  const path = (args: Record<string, unknown>, name = 'path') => String(args[name]);
  fake
    .script('plugin:path|resolve_directory', reply('/cfg/com.halvorn.app'))
    .script(
      'plugin:path|join',
      handler((args) => (args.paths as string[]).join('/')),
    )
    .script('plugin:fs|mkdir', reply(null))
    .script(
      'plugin:fs|exists',
      handler((args) => files.has(path(args))),
    )
    .script(
      'plugin:fs|remove',
      handler((args) => void files.delete(path(args))),
    )
    .script(
      'plugin:fs|read_file',
      handler((args) => files.get(path(args))),
    )
    .script(
      'plugin:fs|write_file',
      handler((args) => void files.set(path(args), Array.from(args.data as Uint8Array))),
    )
    .script(
      'plugin:fs|rename',
      handler((args) => {
        files.set(path(args, 'newPath'), files.get(path(args, 'oldPath'))!);
        files.delete(path(args, 'oldPath'));
      }),
    );
  return files;
}

it('writes one file per key in the quizzes folder of the application data folder and reads it back', async () => {
  const files = shellWithFiles();
  const store = pageQuizFileStore();
  await store('paper-1', '{"title":"분수"}');
  expect([...files.keys()]).toEqual(['/cfg/com.halvorn.app/quizzes/paper-1.json']);
  expect(fake!.callsOf('plugin:fs|mkdir')).toEqual([
    { path: '/cfg/com.halvorn.app/quizzes', options: { recursive: true } },
  ]);
  expect(fake!.callsOf('plugin:fs|write_file')[0]).toMatchObject({
    path: '/cfg/com.halvorn.app/quizzes/paper-1.json.tmp',
  });
  await expect(store('paper-1')).resolves.toBe('{"title":"분수"}');
  await expect(store('paper-1', null)).resolves.toBeNull();
  expect(files.size).toBe(0);
});

it('a full disk reaches the library as "quiz.error.storageFull"', async () => {
  shellWithFiles();
  fake!.scriptOnce('plugin:fs|write_file', failure('No space left on device (os error 28)'));
  const items = new Map<string, unknown>();
  const library = new QuizLibrary({
    files: pageQuizFileStore(),
    store: {
      getItem: async <T>(key: string) => (items.get(key) as T) ?? null,
      setItem: async (key, value) => (items.set(key, value), true),
    },
  });
  await expect(library.save(newDocument('T', 0))).rejects.toThrow('quiz.error.storageFull');
  expect(items.size).toBe(0);
});
