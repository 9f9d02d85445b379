// The root of the real application: the sign-in screen's catalogue texts in Korean after the splash, the palette
// picked in the first start's theme dialog painting the background at once, English after a language switch, and
// both kept through a quit by the title bar and a restart. No screen offers the language yet, so the switch goes
// through the page's test hook. Needs TOVANTA_EXE and TOVANTA_E2E_WORK, a display and a session bus.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { AppInstance, colourCount, passFirstStart } from './driver.mjs';
import { quitThroughTitleBar } from './classWalk.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');

const catalogue = (locale) =>
  JSON.parse(readFileSync(new URL(`../../web/src/i18n/${locale}.json`, import.meta.url), 'utf8'));
const ko = catalogue('ko');
const en = catalogue('en');

const folder = join(work, 'theme');
const running = [];
after(async () => {
  await Promise.all(running.map((instance) => instance.stop()));
});

// The first start goes to the stand-in for its consent; a restart only shows what was kept.
async function startRoot(fresh) {
  const instance = await AppInstance.start(exe, folder, {}, { fresh, standin: fresh });
  running.push(instance);
  const page = await instance.page();
  await page.waitFor(
    'the sign-in screen without the splash',
    `!document.getElementById('pre-app-loading') && !!document.querySelector('[data-testid="screen-AuthStack"]') && !document.querySelector('[data-testid="loading-overlay"]')`,
  );
  return { instance, page };
}

// The sign-in landing's choice for teachers, in whichever language the page shows.
const LANDING_TEACHER = 'screen.auth.landing.button.login.teacher';
const teacherChoice = `document.querySelector('[data-testid="auth-landing"]')?.innerText.includes`;
const shows = (page, text) => page.evaluate(`${teacherChoice}(${JSON.stringify(text)}) === true`);

const background = (page) =>
  page.evaluate(`getComputedStyle(document.querySelector('[data-testid="app-root"]')).backgroundColor`);

// Lets the page paint what it just rendered before a screenshot.
const painted = (page) => page.evaluate('new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))');

test('Korean after the splash, English after setLocale, the stored palette after a restart', async () => {
  const { instance, page } = await startRoot(true);

  assert.equal(await shows(page, ko[LANDING_TEACHER]), true);
  assert.equal(await page.evaluate(`document.getElementById('halv-global-styles') !== null`), true);
  assert.deepEqual(await page.evaluate(`['orvel', 'desktop'].map((c) => document.body.classList.contains(c))`), [
    true,
    true,
  ]);
  const figmaBackground = await background(page);
  assert.equal(figmaBackground, 'rgb(255, 255, 255)');

  await passFirstStart(page, { palette: 'halv' });
  const halvBackground = 'rgb(10, 14, 39)';
  await page.waitFor('the picked palette painted', `getComputedStyle(document.querySelector('[data-testid="app-root"]')).backgroundColor === ${JSON.stringify(halvBackground)}`);
  await page.waitFor('the landing uncovered', `!document.querySelector('[data-testid="loading-overlay"]')`);
  await painted(page);
  const korean = await page.screenshot();
  writeFileSync(join(work, 'root-ko.png'), korean);
  assert.ok((await colourCount(korean)) > 16, 'the Korean screenshot is blank');

  await page.evaluate('window.__tovantaE2E.setLocale("en")');
  await page.waitFor('the English texts', `${teacherChoice}(${JSON.stringify(en[LANDING_TEACHER])}) === true`);
  await painted(page);
  const english = await page.screenshot();
  writeFileSync(join(work, 'root-en.png'), english);
  assert.notDeepEqual(english, korean);

  assert.equal(await page.evaluate('localStorage.getItem("palette_id")'), '"halv"');
  assert.equal(await page.evaluate('localStorage.getItem("language")'), '"en"');
  // Quit as the user would: the web view writes its local storage to disk when its profile closes.
  await quitThroughTitleBar(page, instance, { texts: en });
  page.close();

  const restarted = await startRoot(false);
  await restarted.page.waitFor('the stored palette', `document.querySelector('[data-testid="app-root"]').dataset.palette === 'halv'`);
  assert.equal(await background(restarted.page), halvBackground);
  assert.notEqual(halvBackground, figmaBackground);
  assert.equal(await shows(restarted.page, en[LANDING_TEACHER]), true);
  await painted(restarted.page);
  writeFileSync(join(work, 'root-halv.png'), await restarted.page.screenshot());
  restarted.page.close();
});
