// The quiz library in the real application: a paper saved by the page's library lands as "paper-<id>.json" in the
// "quizzes" folder of the application data folder through the shell's file-system plugin, and reads back after a
// quit through the title bar and a restart with the same HOME, even with a stray ".tmp" of an interrupted write
// beside it. There is no quiz screen yet, so the page's library is reached through the test hooks. Needs
// TOVANTA_EXE, TOVANTA_E2E_WORK, a display and a session bus.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { AppInstance, passFirstStart } from './driver.mjs';
import { quitThroughTitleBar } from './classWalk.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');

const folder = join(work, 'quiz-library');
const quizzes = join(folder, 'home/.config/com.halvorn.app/quizzes');
const running = [];

after(async () => {
  await Promise.all(running.map((instance) => instance.stop()));
});

const PAPER = {
  id: 'e2ePaper1',
  updatedAt: 0,
  assets: {},
  config: {
    title: '분수 Fractions',
    durationSeconds: 600,
    shuffle: 'none',
    questions: [{ id: 'q1', kind: 'ox', prompt: '½ = 0.5?', options: [], solution: 'O' }],
  },
};

test('a saved paper is a file in the quizzes folder and reads back after a restart, a stray ".tmp" beside it', async () => {
  // The stand-in answers the first start's consent, which would otherwise lie over the quit confirmation.
  const first = await AppInstance.start(exe, folder, {}, { standin: true });
  running.push(first);
  let page = await first.page();
  await passFirstStart(page);
  const saved = await page.evaluate(`window.__tovantaE2E.quizLibrary().save(${JSON.stringify(PAPER)})`);
  assert.equal(saved.id, PAPER.id);
  const file = join(quizzes, `paper-${PAPER.id}.json`);
  assert.deepEqual(JSON.parse(readFileSync(file, 'utf8')), saved);
  assert.equal(existsSync(`${file}.tmp`), false);

  // Quit as the user would, so that the page's local storage (the library list) reaches the disk.
  await quitThroughTitleBar(page, first);
  page.close();
  // What a crash in the middle of the next write would leave behind.
  writeFileSync(`${file}.tmp`, '{"half');

  const second = await AppInstance.start(exe, folder, {}, { fresh: false });
  running.push(second);
  page = await second.page();
  // The application's own modules (and their hooks) load after the page's first hooks.
  await page.waitFor('the quiz library hook', "typeof window.__tovantaE2E.quizLibrary === 'function'", 30_000);
  const back = await page.evaluate(`(async () => {
    const library = window.__tovantaE2E.quizLibrary();
    return { paper: await library.load('${PAPER.id}'), list: await library.list() };
  })()`);
  assert.deepEqual(back.paper, saved);
  assert.deepEqual(back.list, [{ id: PAPER.id, title: saved.config.title, updatedAt: saved.updatedAt }]);

  // The next save writes over the stray file and renames it into place.
  const again = await page.evaluate(`(async () => {
    const library = window.__tovantaE2E.quizLibrary();
    const paper = await library.load('${PAPER.id}');
    paper.config.questions[0].prompt = 'changed';
    return library.save(paper);
  })()`);
  assert.equal(JSON.parse(readFileSync(file, 'utf8')).config.questions[0].prompt, 'changed');
  assert.equal(again.id, PAPER.id);
  assert.equal(existsSync(`${file}.tmp`), false);
  page.close();
});
