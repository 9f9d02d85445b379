// A class collection handed to a class of three, driven only by clicks and typing: before the class the teacher
// imports a class pack (made here with python3's zipfile: the manifest first, two PDFs, one of them with a Korean
// name, and a link to a page served on 127.0.0.1) through the real open dialog of the collection manager, reached from
// the settings' account tab, and the manager lists it with its name, two files, one link and the pack's size. A
// collection made there, exported through the save dialog and imported again keeps its name, link and file bytes, and
// its archive is a sound ZIP with the manifest first. In
// class the teacher hands it to everyone from the share panel's collection tab: on every student the link and both
// documents open as in-app browser tabs, the page is loaded three times, the stand-in relays three receipts to the
// teacher and the teacher's dialog reads that everything was sent.
// Registered as a step of a shared class whose instances have the loopback WebRTC switches: the import runs while the
// teacher is signed in before the room opens, the hand-out as a step; the dialog, the panel and the students'
// browsers are put away at the end.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { test } from 'node:test';
import { closeSharePanel, putBrowsersAway } from './classCast.mjs';
import { backThroughSettings, keep, ko, present, uncovered, visibleText, waitShowing } from './classWalk.mjs';
import { answerFileDialog } from './desktopWindows.mjs';
import { onePagePdf } from './pdfFixture.mjs';
import { poll } from './driver.mjs';
import { clickElement, typeInto } from './signInSteps.mjs';
import { LessonMsgType } from '../../tools/classroom-standin/dist/lessonDesk.js';
import { msgTypeName } from '../../tools/classroom-standin/dist/msgTypes.js';

const PACK_NAME = '3주차 수업 자료';
const LINK_NAME = '수업 페이지';
const FILES = [
  { id: 'item-notes', fileName: 'lesson notes.pdf', heading: 'Lesson notes' },
  { id: 'item-sheet', fileName: '활동지.pdf', heading: 'Worksheet' },
];

// The class pack as another machine's export would be: "manifest.json" first, each file under "files/".
function writePack(work, path, url) {
  const folder = join(work, 'pack-sources');
  rmSync(folder, { recursive: true, force: true });
  mkdirSync(folder, { recursive: true });
  const entries = FILES.map((file) => {
    const source = join(folder, `${file.id}.pdf`);
    writeFileSync(source, onePagePdf(file.heading));
    return { ...file, source, size: statSync(source).size, archiveEntry: `files/${file.id}_${file.fileName}` };
  });
  const manifest = {
    version: 1,
    id: 'pack-from-another-machine',
    name: PACK_NAME,
    description: '링크 하나와 PDF 두 개',
    createdAt: 1_700_000_000_000,
    updatedAt: 1_700_000_000_000,
    items: [
      { kind: 'url', id: 'item-link', url, name: LINK_NAME, faviconUrl: '', browserType: 'inapp' },
      ...entries.map(({ id, fileName, size, archiveEntry }) => ({ kind: 'pdf', id, fileName, size, archiveEntry })),
    ],
  };
  execFileSync('python3', [
    '-c',
    `import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('manifest.json', json.dumps(json.loads(sys.argv[2]), indent=2, ensure_ascii=False))
    for entry, source in json.loads(sys.argv[3]):
        z.write(source, entry)`,
    path,
    JSON.stringify(manifest),
    JSON.stringify(entries.map((entry) => [entry.archiveEntry, entry.source])),
  ]);
  return statSync(path).size;
}

function startServer() {
  const requests = [];
  const page = `<!doctype html><html><head><meta charset="utf-8"><title>${LINK_NAME}</title></head>` +
    '<body style="margin:0;height:100vh;background:#00b0ff"><h1>Lesson</h1></body></html>';
  return new Promise((resolve) => {
    const server = createServer((req, res) => {
      if (new URL(req.url, 'http://x').pathname === '/lesson') {
        requests.push(req.url);
        res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }).end(page);
      } else res.writeHead(404).end();
    });
    server.listen(0, '127.0.0.1', () =>
      resolve({ port: server.address().port, requests, close: () => new Promise((done) => server.close(done)) }),
    );
  });
}

// As the collection lists write sizes.
const sizeText = (bytes) => (bytes >= 1_048_576 ? `${(bytes / 1_048_576).toFixed(1)} MB` : `${(bytes / 1024).toFixed(1)} KB`);
// The page's console lines from now on, kept for a failure's message.
async function consoleLines(page) {
  const lines = [];
  page.socket.on('message', (data) => {
    const message = JSON.parse(String(data));
    if (message.method !== 'Runtime.consoleAPICalled') return;
    const text = message.params.args.map((arg) => arg.value ?? arg.description ?? '').join(' ');
    lines.push(`${new Date().toISOString()} ${text.slice(0, 300)}`);
  });
  await page.send('Runtime.enable');
  return lines;
}
const tabTitles = `[...document.querySelectorAll('[role="tab"] [data-testid="tab-title"]')].map((el) => el.textContent)`;

// From the class selection: settings, the account tab, the collection manager; the pack imported through the open
// dialog and listed; then back to the class selection.
async function importPack(work, teacher, packPath, packSize) {
  const { page } = teacher;
  await page.clickUncovered('[data-testid="class-selection-settings"]');
  await waitShowing(page, 'the teacher settings', present('settings-tab-account'), 30_000);
  await uncovered(page);
  await poll('the account tab', async () => {
    if (await page.evaluate(present('settings-entry-classContentManager'))) return true;
    await page.clickSelector('[data-testid="settings-tab-account"]');
    return page.evaluate(`new Promise((r) => setTimeout(() => r(${present('settings-entry-classContentManager')}), 500))`);
  }, 30_000);
  await page.clickUncovered('[data-testid="settings-entry-classContentManager"]');
  await waitShowing(page, 'the collection manager', `document.querySelector('[data-testid="collection-manager"]')?.dataset.loading === 'false'`, 30_000);
  await uncovered(page);
  await waitShowing(page, 'no collection yet', present('collection-manager-empty'));

  await answerFileDialog(teacher, '[data-testid="collection-import"]', packPath);
  const success = ko['collectionManager.import.success'].replace('{name}', PACK_NAME);
  await waitShowing(page, 'the import reported', `[...document.querySelectorAll('[role="alertdialog"]')].some((d) => d.textContent.includes(${JSON.stringify(success)}))`, 30_000);
  await keep(page, 'collections-teacher-imported');
  await clickElement(page, 'the alert button', `document.querySelector('[role="alertdialog"] button')`);
  await waitShowing(page, 'the alert gone', `!document.querySelector('[role="alertdialog"]')`);

  const row = await page.evaluate(`[...document.querySelectorAll('[data-testid="collection-row"]')].map((li) => ({
    name: li.querySelector('[data-testid="collection-name"]').textContent,
    summary: li.querySelector('[data-testid="collection-summary"]').textContent,
    files: li.dataset.files, links: li.dataset.links, size: li.dataset.size }))`);
  assert.deepEqual(row, [
    { name: PACK_NAME, summary: `📄 2 · 🔗 1 · ${sizeText(packSize)}`, files: '2', links: '1', size: String(packSize) },
  ]);
  assert.equal(await page.evaluate(visibleText(PACK_NAME)), true);
  await keep(page, 'collections-teacher-manager');

  await exportAndImportAgain(work, teacher, FILES[0], join(work, 'round-trip.classpack'));
  await backThroughSettings(page, 'collection-manager-back');
}

const rows = (page) => page.evaluate(`[...document.querySelectorAll('[data-testid="collection-row"]')].map((li) => ({
  id: li.dataset.id, name: li.querySelector('[data-testid="collection-name"]').textContent,
  files: li.dataset.files, links: li.dataset.links }))`);
const rowButton = (id, testId) => `[data-testid="collection-row"][data-id="${id}"] [data-testid="${testId}"]`;
const rowElement = (id, testId) => `document.querySelector(${JSON.stringify(rowButton(id, testId))})`;

async function dismissAlert(page, what, text) {
  await waitShowing(page, what, `[...document.querySelectorAll('[role="alertdialog"]')].some((d) => d.textContent.includes(${JSON.stringify(text)}))`, 30_000);
  await clickElement(page, 'the alert button', `document.querySelector('[role="alertdialog"] button')`);
  await waitShowing(page, 'the alert gone', `!document.querySelector('[role="alertdialog"]')`);
}

// The export → import round trip through the application's own packing: a collection made in the manager, given a
// file and a link (each change packs it again), exported through the real save dialog, then imported through the
// open dialog keeps its name, its link and the file's bytes. Both copies are deleted after, so the class sees only
// the imported pack.
async function exportAndImportAgain(work, teacher, file, exportPath) {
  const { page } = teacher;
  const name = '왕복 자료';
  const link = { url: 'https://round-trip.example/lesson', name: '왕복 링크' };
  const source = join(work, 'pack-sources', `${file.id}.pdf`);
  rmSync(exportPath, { force: true });

  const before = await rows(page);
  await typeInto(page, '[data-testid="collection-new-name"]', name);
  await page.clickSelector('[data-testid="collection-create"]');
  const made = await poll('the new collection', async () => (await rows(page)).find((row) => !before.some((b) => b.id === row.id)), 30_000);
  await clickElement(page, 'the new collection', rowElement(made.id, 'collection-open'));
  await waitShowing(page, 'its detail', present('collection-detail'));
  await answerFileDialog(teacher, '[data-testid="collection-add-file"]', source);
  const items = `[...document.querySelectorAll('[data-testid="collection-item"]')].map((li) => li.dataset.kind).join()`;
  await waitShowing(page, 'the file added', `${items} === 'pdf'`, 30_000);
  await typeInto(page, '[data-testid="collection-link-url"]', link.url);
  await typeInto(page, '[data-testid="collection-link-name"]', link.name);
  await page.clickSelector('[data-testid="collection-add-link"]');
  await waitShowing(page, 'the link added', `${items}.split(',').sort().join() === 'pdf,url'`, 30_000);
  await page.clickSelector('[data-testid="collection-detail-close"]');
  await poll('the row counting both', async () => (await rows(page)).find((row) => row.id === made.id && row.files === '1' && row.links === '1'), 30_000);

  await answerFileDialog(teacher, rowButton(made.id, 'collection-export'), exportPath, { replaceName: true });
  await dismissAlert(page, 'the export reported', ko['collectionManager.export.success'].replace('{path}', ''));
  execFileSync('python3', ['-m', 'zipfile', '-t', exportPath]);
  const names = JSON.parse(execFileSync('python3', ['-c',
    'import json, sys, zipfile; print(json.dumps(zipfile.ZipFile(sys.argv[1]).namelist()))', exportPath]).toString());
  assert.equal(names[0], 'manifest.json', `the archive's entries: ${names}`);
  assert.equal(names.length, 2, `the archive's entries: ${names}`);

  const known = await rows(page);
  await answerFileDialog(teacher, '[data-testid="collection-import"]', exportPath);
  await dismissAlert(page, 'the import reported', ko['collectionManager.import.success'].replace('{name}', name));
  const again = await poll('the imported copy', async () => (await rows(page)).find((row) => !known.some((k) => k.id === row.id)), 30_000);
  assert.deepEqual({ ...again, id: '' }, { id: '', name, files: '1', links: '1' });
  await clickElement(page, 'the imported copy', rowElement(again.id, 'collection-open'));
  await waitShowing(page, 'its detail', present('collection-detail'));
  const shown = await page.evaluate(`[...document.querySelectorAll('[data-testid="collection-item-open"]')].map((b) => b.textContent)`);
  assert.ok(shown.includes(link.name), `the imported items read ${shown}`);
  assert.equal(await page.evaluate(visibleText(link.url)), true, 'the imported link keeps its address');
  assert.ok(shown.some((text) => text.startsWith(`${file.id}.pdf`)), `the imported items read ${shown}`);
  await page.clickSelector('[data-testid="collection-detail-close"]');
  // The imported file, in the collection's own folder, holds the source's bytes.
  const folders = execFileSync('find', [teacher.instance.folder, '-type', 'd', '-path', `*/collections/${again.id}`]).toString().trim().split('\n').filter(Boolean);
  assert.equal(folders.length, 1, `the imported collection's folder: ${folders}`);
  const stored = readdirSync(folders[0]);
  assert.equal(stored.length, 1, `the imported folder holds ${stored}`);
  assert.ok(readFileSync(join(folders[0], stored[0])).equals(readFileSync(source)), 'the imported file keeps its bytes');
  await keep(page, 'collections-teacher-round-trip');

  for (const id of [made.id, again.id]) {
    await clickElement(page, 'delete a round-trip copy', rowElement(id, 'collection-delete'));
    await poll('the copy gone', async () => !(await rows(page)).some((row) => row.id === id) || null, 30_000);
  }
}

/** The class pack's import before the room opens and its hand-out as a step of the class that `cast.walked` holds. */
export function classCollectionsSteps(cast) {
  const { work } = cast;
  let server;
  cast.beforeRoom.push(async (teacher) => {
    server = await startServer();
    const url = `http://127.0.0.1:${server.port}/lesson`;
    // An ASCII path: xdotool types it into the dialog, and it maps characters beyond the keyboard one by one.
    const packPath = join(work, 'week-3-lesson.classpack');
    const packSize = writePack(work, packPath, url);
    await importPack(work, teacher, packPath, packSize);
  });
  cast.cleanups.push(async () => server?.close());

  test('an imported class pack reaches every student of a class as browser tabs and is reported back', { timeout: 600_000 }, async () => {
  const { teacher, students, standin } = cast.walked;
  const main = teacher.page;

  // The share panel's collection tab, every student chosen, the imported collection picked and handed out.
  await main.clickUncovered('[data-testid="landing-share-panel"]');
  await waitShowing(main, 'the share panel', present('share-panel'));
  await waitShowing(main, 'every student chosen', `document.querySelector('[data-testid="share-summary"]')?.textContent === '전체'`);
  await main.clickUncovered('[data-testid="share-tab-collection"]');
  await waitShowing(main, 'the collection listed', present('share-collection-option'));
  await main.clickSelector('[data-testid="share-collection-option"]');
  const send = `document.querySelector('[data-testid="share-collection-distribute"]')`;
  await waitShowing(main, 'the hand-out button', `!${send}.disabled && ${send}.textContent === ${JSON.stringify(ko['shareModal.collection.distributeSelected'])}`);
  assert.equal(
    await main.evaluate(`document.querySelector('[data-testid="share-collection-target"]').textContent`),
    ko['shareModal.collection.targetAll'],
  );
  await keep(main, 'collections-teacher-tab');
  const logs = await Promise.all(students.map((student) => consoleLines(student.page)));
  await main.clickSelector('[data-testid="share-collection-distribute"]');

  // Each student: the link's tab and a document tab for each file.
  const expected = [LINK_NAME, ...FILES.map((file) => file.fileName)];
  for (const [index, student] of students.entries()) {
    await poll(`student ${index + 1}'s three tabs`, async () => {
      const titles = await student.page.evaluate(tabTitles);
      return expected.every((title) => titles.includes(title)) ? titles : null;
    }, 180_000).catch(async (error) => {
      const titles = JSON.stringify(await student.page.evaluate(tabTitles));
      throw new Error(`${error.message}; the tabs read ${titles}; stand-in ${JSON.stringify(standin.stats.snapshot().socket)}; its console:\n${logs[index].join('\n')}`);
    });
    await keep(student.page, `collections-student-${index + 1}-tabs`);
  }
  await poll('three loads of the linked page', async () => server.requests.length >= 3 || null, 60_000);

  // The teacher's dialog: everything sent and three receipts relayed by the stand-in.
  const dialog = `document.querySelector('[data-testid="collection-distribute-dialog"]')`;
  await waitShowing(main, 'the distribution done with three receipts', `${dialog}?.dataset.status === 'done' && ${dialog}?.dataset.received === '3'`, 120_000);
  assert.equal(
    await main.evaluate(`document.querySelector('[data-testid="collection-distribute-status"]').textContent`),
    ko['collection.distribute.done'],
  );
  assert.equal(standin.stats.messages(msgTypeName(LessonMsgType.LESSON_COLLECTION_RECEIVED)), 3, 'one receipt from each student');
  assert.equal(server.requests.length, 3, 'one page load per student');
  await keep(main, 'collections-teacher-done');
  await main.clickSelector('[data-testid="collection-distribute-close"]');
  await waitShowing(main, 'the dialog closed', `!${present('collection-distribute-dialog')}`);
  await closeSharePanel(main);
  await putBrowsersAway(students);
  });
}
