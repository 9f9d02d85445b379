// A web link shared with a class of three, driven only by clicks and typing: the teacher, signed in, adds a page
// served on 127.0.0.1 as a custom favourite in the favourite links screen (settings, account tab), opens a class,
// and sends that favourite from the share panel's link tab with the in-app browser: every student's in-app browser
// loads the page (the server sees three requests) and every badge reads "✓". Sent again with the system browser,
// it reaches each student's `xdg-open` (a recording one on their PATH) and is reported opened. A catalogue link with
// stored sign-in settings for a sign-in form on the same server, added from the catalogue and sent, signs every
// student in: the form receives the student account three times and never the teacher's. Registered as a step of a
// shared class: the favourites are added while the teacher is signed in before the room opens, the students start
// with the recording opener on their PATH, and the panel and the students' browsers are put away at the end.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { test } from 'node:test';
import { backThroughSettings, keep, ko, present, uncovered, waitShowing } from './classWalk.mjs';
import { closeSharePanel, putBrowsersAway } from './classCast.mjs';
import { poll } from './driver.mjs';
import { typeInto } from './signInSteps.mjs';

const PAGE = '<!doctype html><html><head><meta charset="utf-8"><title>Lesson page</title></head>' +
  '<body style="margin:0;height:100vh;background:#ff00ff"><h1>Lesson</h1></body></html>';

const LOGIN_FORM = '<!doctype html><html><head><meta charset="utf-8"><title>Portal sign-in</title></head><body>' +
  '<form method="post" action="/login"><input id="search" type="text" placeholder="검색">' +
  '<input id="id" name="id" type="text"><input id="pw" name="pw" type="password">' +
  '<button id="login" type="submit">로그인</button></form></body></html>';
const HOME = '<!doctype html><html><head><meta charset="utf-8"><title>Portal home</title></head><body>home</body></html>';

// The lesson page, and a small portal whose sign-in form records every account posted to it.
function startServer() {
  const requests = [];
  const signIns = [];
  const hits = [];
  return new Promise((resolve) => {
    const server = createServer((req, res) => {
      const path = new URL(req.url, 'http://x').pathname;
      hits.push(`${req.method} ${path}`);
      const html = (body) => res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }).end(body);
      if (path === '/lesson') {
        requests.push(req.headers['user-agent'] ?? '');
        html(PAGE);
      } else if (path === '/login' && req.method === 'POST') {
        let body = '';
        req.on('data', (chunk) => (body += chunk));
        req.on('end', () => {
          signIns.push(Object.fromEntries(new URLSearchParams(body)));
          res.writeHead(303, { location: '/home' }).end();
        });
      } else if (path === '/login') html(LOGIN_FORM);
      else if (path === '/home') html(HOME);
      else res.writeHead(404).end();
    });
    server.listen(0, '127.0.0.1', () =>
      resolve({ port: server.address().port, requests, signIns, hits, close: () => new Promise((done) => server.close(done)) }),
    );
  });
}

const TEACHER_ACCOUNT = { email: 'teacher@demo.tovanta.example', password: 'tovanta-demo' };
const portalSide = (origin, username, password) => ({
  enabled: true,
  login_page_url: `${origin}/login`,
  username,
  password,
  home_page_url: `${origin}/home`,
  timing: { delay_ms: 300 },
  form_selectors: { username: '#id', password: '#pw', submit: '#login' },
});

// The school's catalogue gains a sign-in link to the portal, as its administrator (the demo teacher) adds it.
async function addCatalogueSignInLink(standin, origin) {
  const call = async (path, body, token) => {
    const response = await fetch(`${standin.url}/api/v1${path}`, {
      method: 'POST',
      headers: {
        'Content-Type': 'application/json',
        Origin: 'tovanta://localhost',
        ...(token ? { Authorization: `Bearer ${token}` } : {}),
      },
      body: JSON.stringify(body),
    });
    const reply = await response.json();
    assert.ok(response.ok, `${path}: ${JSON.stringify(reply)}`);
    return reply;
  };
  const signIn = await call('/license/user/sign-in', TEACHER_ACCOUNT);
  const token = signIn.accessToken ?? signIn.data?.accessToken;
  await call('/license/admin/shared-urls', {
    url: `${origin}/portal`,
    name: '수업 포털',
    type: 'auto_login',
    category_id: 2,
    auto_login_config: {
      teacher_config: portalSide(origin, 'teacher-account', 'teacher-secret'),
      student_config: portalSide(origin, 'student-account', 'student-secret'),
    },
  }, token);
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
async function addFavourite(page, address, name, catalogueUrl) {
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
  // The sign-in link from the catalogue.
  const fromCatalogue = `[data-testid="favorite-urls-catalogue-add"][data-url="${catalogueUrl}"]`;
  await waitShowing(page, 'the catalogue sign-in link', `!!document.querySelector(${JSON.stringify(fromCatalogue)})`);
  await page.clickUncovered(fromCatalogue);
  await waitShowing(page, 'the catalogue link listed', `!!document.querySelector('[data-testid="favorite-urls-item"][data-url="${catalogueUrl}"]')`);
  await keep(page, 'link-teacher-favourites');
  await backThroughSettings(page, 'favorite-urls-back');
}

/** The favourites added before the room opens and the link sends as a step of the class that `cast.walked` holds. */
export function linkShareSteps(cast) {
  const opener = recordingOpener(join(cast.work, 'link-opener'));
  cast.studentEnvs.push(() => ({ PATH: `${opener.bin}:${process.env.PATH ?? '/usr/bin:/bin'}` }));
  let server;
  let origin;
  cast.beforeRoom.push(async (teacher) => {
    server = await startServer();
    origin = `http://127.0.0.1:${server.port}`;
    await addCatalogueSignInLink(teacher.instance.standin, origin);
    // Typed with its scheme: the screen would make a bare address https.
    await addFavourite(teacher.page, `${origin}/lesson`, '수업 페이지', `${origin}/portal`);
  });
  cast.cleanups.push(async () => server?.close());

  test('a favourite link reaches every student in the in-app browser, then in the system browser', { timeout: 600_000 }, async () => {
  const url = `${origin}/lesson`;
  const portal = `${origin}/portal`;
  const { teacher, students } = cast.walked;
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

  // The catalogue's sign-in link, in the in-app browser with its sign-in on (the default): each student's tab opens
  // the portal's sign-in page and signs in with the student account.
  const portalCard = `[data-testid="url-card"][data-url="${portal}"]`;
  await main.clickUncovered(portalCard);
  await waitShowing(main, 'the sign-in link options', present('share-link-options'));
  await main.clickSelector('[data-testid="share-link-focus"]');
  await main.waitFor('focus mode off', `!document.querySelector('[data-testid="share-link-focus"]').checked`, 5_000);
  await main.clickUncovered('[data-testid="share-link-send"]');
  await poll('three sign-ins on the portal', async () => (server.signIns.length >= 3 ? true : null), 120_000).catch(async (error) => {
    const tabs = await Promise.all(students.map(async (s) => (await s.instance.targets()).map((t) => t.url)));
    throw new Error(`${error.message}; the portal saw ${JSON.stringify(server.hits)}; students' pages ${JSON.stringify(tabs)}`);
  });
  assert.deepEqual(server.signIns, Array(3).fill({ id: 'student-account', pw: 'student-secret' }), 'the student account, three times');
  for (const [index, student] of students.entries()) {
    await poll(`student ${index + 1}'s tab on the portal home`, async () =>
      (await student.instance.targets()).find((t) => t.type === 'page' && t.url === `${origin}/home`), 60_000);
  }
  assert.ok(!JSON.stringify(server.signIns).includes('teacher'), 'the teacher account never reached a student');
  await closeSharePanel(main);
  await putBrowsersAway(students);
  });
}
