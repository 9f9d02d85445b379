// Local collections in the running shell: the save-to-collection dialog, shown over the page through its test
// handle, makes a collection from two address tabs and a local PDF by clicks and typing; its class-pack archive is a
// sound ZIP with the manifest first and the PDF under "files/". After quitting through the title bar and starting
// again with the same HOME, the dialog lists the collection with its three items and a favourite kept before is
// still there. The document viewer shows a local PDF and plays a local WebM video, and names the cause when the
// file is missing. Needs TOVANTA_EXE, TOVANTA_E2E_WORK, a display, a session bus and gst-launch-1.0.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { AppInstance, colourCount, poll } from './driver.mjs';
import { ko, present, startAtLanding, visibleText } from './classWalk.mjs';
import { onePagePdf } from './pdfFixture.mjs';
import { typeInto } from './signInSteps.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');

const NAME = 'collections';
const folder = join(work, NAME);
const fixtures = join(work, 'collection-fixtures');
const pdfPath = join(fixtures, 'lesson notes.pdf');
const videoPath = join(fixtures, 'clip.webm');
const QUIT_TITLE = '앱을 종료하시겠습니까?';
const instances = [];

const handle = (page, call) => page.evaluate(`(async () => window.__tovantaE2E.collections.${call})()`);
const fileUri = (path) => `file://${encodeURI(path)}`;

before(() => {
  rmSync(fixtures, { recursive: true, force: true });
  mkdirSync(fixtures, { recursive: true });
  writeFileSync(pdfPath, onePagePdf('Lesson notes'));
  execFileSync('gst-launch-1.0', [
    '-q', 'videotestsrc', 'num-buffers=150', '!', 'video/x-raw,width=320,height=240,framerate=30/1', '!',
    'vp8enc', '!', 'webmmux', '!', 'filesink', `location=${videoPath}`,
  ]);
});

after(async () => {
  for (const instance of instances.splice(0)) await instance.stop();
});

async function handleReady(page) {
  await page.waitFor('the collections handle', '!!window.__tovantaE2E?.collections', 30_000);
}

test('the dialog makes a collection whose archive holds the manifest and the PDF, and both stores survive a restart', async () => {
  const { instance, page } = await startAtLanding({ exe, work, name: NAME, instances });
  await handleReady(page);
  await handle(page, 'addFavorite("https://bookmarked.example/", "Bookmarked")');

  const tabs = [
    { kind: 'browser', url: 'https://first.example/', title: 'First' },
    { kind: 'browser', url: 'https://second.example/page', title: 'Second' },
    { kind: 'document', documentKind: 'pdf', uri: fileUri(pdfPath), fileName: 'lesson notes.pdf' },
  ];
  await handle(page, `showSaveDialog(${JSON.stringify(tabs)})`);
  await page.waitFor('the empty list', visibleText(ko['collection.save.empty']), 15_000);
  await page.click(ko['collection.save.newContent']);
  await typeInto(page, '[data-testid="collection-name"]', 'Week 3');
  await page.click(ko['collection.save.createAndSave']);
  const [saved] = await poll('the saved collection', async () => {
    const list = await handle(page, 'savedCollections()');
    const failure = await page.evaluate(`document.querySelector('[data-testid="save-to-collection-dialog"] [role="alert"]')?.textContent ?? null`);
    assert.equal(failure, null, `the dialog shows: ${failure}`);
    return list.length > 0 ? list : null;
  }, 30_000);
  await page.waitFor('the dialog closed', `!${present('save-to-collection-dialog')}`, 10_000);
  assert.deepEqual(saved.items.map((item) => item.kind), ['url', 'url', 'pdf']);

  const packagePath = await handle(page, `packagePath(${JSON.stringify(saved.id)})`);
  assert.ok(packagePath.startsWith(join(folder, 'home/.local/share/')), packagePath);
  assert.ok(packagePath.endsWith(`/collections/${saved.id}.classpack`), packagePath);
  execFileSync('python3', ['-m', 'zipfile', '-t', packagePath]);
  const names = JSON.parse(execFileSync('python3', ['-c',
    'import json, sys, zipfile; print(json.dumps(zipfile.ZipFile(sys.argv[1]).namelist()))', packagePath]).toString());
  const pdfItem = saved.items[2];
  assert.deepEqual(names, ['manifest.json', `files/${pdfItem.id}_lesson notes.pdf`]);
  const manifest = JSON.parse(execFileSync('python3', ['-c',
    'import sys, zipfile; sys.stdout.write(zipfile.ZipFile(sys.argv[1]).read("manifest.json").decode())', packagePath]));
  assert.deepEqual(manifest.items.map((item) => item.url ?? item.archiveEntry),
    ['https://first.example/', 'https://second.example/page', `files/${pdfItem.id}_lesson notes.pdf`]);

  // Quit as a person does, so the web view writes its local storage on the way out.
  await handle(page, 'hide()');
  // A person presses again when nothing answers the first press; a loaded machine can lose it.
  for (let press = 1; ; press += 1) {
    await page.click('Close window');
    try {
      await page.waitFor('the quit dialog', visibleText(QUIT_TITLE), 15_000);
      break;
    } catch (error) {
      if (press === 3) throw error;
    }
  }
  await page.click('종료');
  const exited = await Promise.race([instance.exit, new Promise((resolve) => setTimeout(resolve, 30_000, null))]);
  assert.ok(exited, 'the application did not quit');
  page.close();

  const second = await AppInstance.start(exe, folder, { TOVANTA_LOG: 'info' }, { fresh: false, standin: true });
  instances.push(second);
  const again = await second.page();
  await handleReady(again);
  await handle(again, 'showSaveDialog([])');
  await again.waitFor('the kept collection', visibleText('Week 3'), 20_000);
  assert.equal(await again.evaluate(visibleText(ko['collection.itemCount'].replace('{count}', '3'))), true);
  const favorites = await handle(again, 'favorites()');
  assert.deepEqual(favorites.map((favorite) => favorite.url), ['https://bookmarked.example/']);
  await handle(again, 'hide()');
  again.close();
});

test('the viewer shows a local PDF, plays a local WebM video and names the cause of a missing file', async () => {
  const instance = instances.at(-1) ?? (await startAtLanding({ exe, work, name: `${NAME}-viewer`, instances })).instance;
  const page = await instance.page();
  await handleReady(page);

  await handle(page, `showViewer(${JSON.stringify(fileUri(pdfPath))}, 'lesson notes.pdf')`);
  await poll('the PDF in its frame', async () => (await handle(page, 'viewerStatus()'))?.frameSrc?.startsWith('blob:'), 20_000);
  await poll('the PDF drawn', async () => (await colourCount(await page.screenshot())) > 16, 20_000);
  await page.keepScreenshot('collections-pdf');

  await handle(page, `showViewer(${JSON.stringify(fileUri(videoPath))}, 'clip.webm')`);
  const video = await poll('the video', async () => (await handle(page, 'viewerStatus()'))?.video, 20_000);
  assert.ok(video.src.startsWith('blob:') && video.controls, JSON.stringify(video));
  await page.waitFor('the video loaded', `document.querySelector('[data-testid="document-viewer"] video').readyState >= 2`, 20_000);
  await page.keepScreenshot('collections-video-loaded');
  // The controls' play button, left in the bar above the seek line, as a person would press it.
  const box = await page.evaluate(`(() => {
    const r = document.querySelector('[data-testid="document-viewer"] video').getBoundingClientRect();
    return { x: r.left + 24, y: r.bottom - 48 };
  })()`);
  for (const type of ['mouseMoved', 'mousePressed', 'mouseReleased']) {
    await page.send('Input.dispatchMouseEvent', { type, ...box, button: 'left', buttons: type === 'mousePressed' ? 1 : 0, clickCount: 1 });
  }
  await poll('the video playing', async () => (await handle(page, 'viewerStatus()'))?.video?.currentTime > 0.5, 20_000);
  await page.keepScreenshot('collections-video');

  await handle(page, `showViewer(${JSON.stringify(fileUri(join(fixtures, 'gone.pdf')))}, 'gone.pdf')`);
  const alert = await poll('the load failure', async () => (await handle(page, 'viewerStatus()'))?.alert, 20_000);
  assert.match(alert, /^PDF 로드 실패: \S/);
  await handle(page, 'hide()');
  page.close();
});
