// A web link shared with a class of three, driven only by clicks and typing: the teacher, signed in, adds a page
// served on 127.0.0.1 as a custom favourite in the favourite links screen (settings, account tab), opens a class,
// and sends that favourite from the share panel's link tab with the in-app browser: every student's in-app browser
// loads the page (the server sees three requests) and every badge reads "✓". Sent again with the system browser,
// it reaches each student's `xdg-open` (a recording one on their PATH) and is reported opened. Needs TOVANTA_EXE,
// TOVANTA_E2E_WORK, a display and a session bus.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { backThroughSettings, keep, ko, present, uncovered, waitShowing, walkIntoClass } from './classWalk.mjs';
import { poll } from './driver.mjs';
import { typeInto } from './signInSteps.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');

const PAGE = '<!doctype html><html><head><meta charset="utf-8"><title>Lesson page</title></head>' +
  '<body style="margin:0;height:100vh;background:#ff00ff"><h1>Lesson</h1></body></html>';

function startServer() {
  const requests = [];
  return new Promise((resolve) => {
    const server = createServer((req, res) => {
      const path = new URL(req.url, 'http://x').pathname;
      if (path === '/lesson') {
        requests.push(req.headers['user-agent'] ?? '');
        res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }).end(PAGE);
      } else res.writeHead(404).end();
    });
    server.listen(0, '127.0.0.1', () =>
      resolve({ port: server.address().port, requests, close: () => new Promise((done) => server.close(done)) }),
    );
  });
}

// An `xdg-open` that records the HOME it ran under (one per instance) and its argument.
function recordingOpener(folder) {
  const bin = join(folder, 'bin');
  mkdirSync(bin, { recursive: true });
  const record = join(folder, 'opened.txt');
  rmSync(record, { force: true }); // a record of an earlier run
  writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s %s\\n' "$HOME" "$1" >> '${record}'\n`);
  chmodSync(join(bin, 'xdg-open'), 0o755);
  const lines = () => (existsSync(record) ? readFileSync(record, 'utf8').trim().split('\n').filter(Boolean) : []);
  return { bin, lines };
}

const K = 'settings.favoriteUrls';
const badges = (page, ids) =>
  page.evaluate(`${JSON.stringify(ids)}.map((id) => document.querySelector('[data-testid="share-badge-' + id + '"]')?.textContent ?? null)`);

// The teacher's favourite links screen from the class selection: the custom link typed and added, then back.
async function addFavourite(page, address, name) {
  await page.clickUncovered('[data-testid="class-selection-settings"]');
  await waitShowing(page, 'the teacher settings', present('settings-tab-account'), 30_000);
  await uncovered(page);
  await poll('the account tab', async () => {
    if (await page.evaluate(present('settings-entry-favoriteUrls'))) return true;
    await page.clickSelector('[data-testid="settings-tab-account"]');
    return page.evaluate(`new Promise((r) => setTimeout(() => r(${present('settings-entry-favoriteUrls')}), 500))`);
  }, 30_000);
  await page.clickUncovered('[data-testid="settings-entry-favoriteUrls"]');
  await waitShowing(page, 'the favourite links screen', present('screen-FavoriteUrlsManagement'), 30_000);
  await uncovered(page);
  await waitShowing(page, 'the empty favourites', `document.body.innerText.includes(${JSON.stringify(ko[`${K}.noFavorites`])})`);
  await typeInto(page, '[data-testid="favorite-urls-url"]', address);
  await typeInto(page, '[data-testid="favorite-urls-name"]', name);
  await page.clickUncovered('[data-testid="favorite-urls-add"]');
  await waitShowing(page, 'the favourite listed', `!!document.querySelector('[data-testid="favorite-urls-item"][data-url="${address}"]')`);
  // The same address again is refused on the button itself.
  await typeInto(page, '[data-testid="favorite-urls-url"]', `${address}/`);
  await waitShowing(page, 'the duplicate refused', `document.querySelector('[data-testid="favorite-urls-add"]').disabled && document.querySelector('[data-testid="favorite-urls-add"]').textContent === ${JSON.stringify(ko[`${K}.errors.alreadyExists`])}`);
  await keep(page, 'link-teacher-favourites');
  await backThroughSettings(page, 'favorite-urls-back');
}

const instances = [];
let server;
after(async () => {
  await Promise.all(instances.map((instance) => instance.stop().catch(() => undefined)));
  await server?.close();
});

test('a favourite link reaches every student in the in-app browser, then in the system browser', { timeout: 600_000 }, async () => {
  server = await startServer();
  const url = `http://127.0.0.1:${server.port}/lesson`;
  const opener = recordingOpener(join(work, 'link-opener'));
  const studentEnv = { PATH: `${opener.bin}:${process.env.PATH ?? '/usr/bin:/bin'}` };
  const { teacher, students } = await walkIntoClass({
    exe,
    work,
    instances,
    students: 3,
    names: { teacher: 'link-teacher', student: 'link-student' },
    env: { student: studentEnv },
    // Typed with its scheme: the screen would make a bare address https.
    beforeRoom: (teacher) => addFavourite(teacher.page, url, '수업 페이지'),
  });
  const ids = students.map((s) => s.studentId);
  const main = teacher.page;

  // The panel opens on the link tab, offering the favourite as a plain link.
  await main.clickUncovered('[data-testid="landing-share-panel"]');
  await waitShowing(main, 'the link tab', present('share-link-tab'));
  await waitShowing(main, 'every student chosen', `document.querySelector('[data-testid="share-summary"]')?.textContent === '전체'`);
  const card = `[data-testid="url-card"][data-url="${url}"]`;
  await waitShowing(main, 'the favourite offered', `!!document.querySelector(${JSON.stringify(card)})`);
  await main.clickUncovered(card);
  await waitShowing(main, 'the options step', present('share-link-options'));
  assert.equal(await main.evaluate(`document.querySelector('[data-testid="share-link-browser-inapp"]').checked`), true);
  assert.equal(await main.evaluate(`document.querySelector('[data-testid="share-link-send"]').textContent`), '전송 (3명)');
  // Focus mode stays off here: the students' blockers would cover their screens for the rest of the test.
  await main.clickSelector('[data-testid="share-link-focus"]');
  await main.waitFor('focus mode off', `!document.querySelector('[data-testid="share-link-focus"]').checked`, 5_000);
  await keep(main, 'link-teacher-options');
  await main.clickUncovered('[data-testid="share-link-send"]');
  await waitShowing(main, 'the sent notice', `document.querySelector('[data-testid="share-notice"]')?.textContent === '3명에게 URL을 전송했습니다.'`);

  await poll('three page loads', async () => server.requests.length >= 3 || null, 90_000);
  for (const [index, student] of students.entries()) {
    await poll(`student ${index + 1}'s in-app tab on the page`, async () =>
      (await student.instance.targets()).find((t) => t.type === 'page' && t.url === url), 60_000);
    await waitShowing(student.page, 'the shared-link notice', `document.querySelector('[data-testid="shared-link-notice"]')?.dataset.url === ${JSON.stringify(url)}`);
  }
  await keep(students[0].page, 'link-student-notice');
  await poll('three ticks', async () => ((await badges(main, ids)).every((b) => b === '✓') ? true : null), 60_000);
  assert.equal(server.requests.length, 3, 'one page load per student');
  assert.deepEqual(opener.lines(), [], 'nothing went to a system browser');

  // The same favourite with the system browser.
  await main.clickUncovered(card);
  await waitShowing(main, 'the options step again', present('share-link-options'));
  await main.clickSelector('[data-testid="share-link-browser-default"]');
  await main.waitFor('the system browser chosen', `document.querySelector('[data-testid="share-link-browser-default"]').checked`, 5_000);
  await main.clickSelector('[data-testid="share-link-focus"]');
  await main.waitFor('focus mode off', `!document.querySelector('[data-testid="share-link-focus"]').checked`, 5_000);
  await main.clickUncovered('[data-testid="share-link-send"]');
  await poll('three system browser opens', async () => (opener.lines().length >= 3 ? true : null), 60_000);
  const homes = students.map((s) => join(s.instance.folder, 'home'));
  assert.deepEqual(opener.lines().sort(), homes.map((home) => `${home} ${url}`).sort(), 'one open per student');
  await poll('three ticks again', async () => ((await badges(main, ids)).every((b) => b === '✓') ? true : null), 60_000);
  await keep(main, 'link-teacher-badges');
  assert.equal(server.requests.length, 3, 'the system browser run loaded no page in the application');
});
