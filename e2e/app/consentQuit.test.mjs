// First start of the whole application against the classroom stand-in: the consent dialog lists the stand-in's two
// legal documents (a quit asked for meanwhile shows above it), agreeing records both consents, the theme choice
// follows; then the title bar's close button asks to quit, Escape keeps the window, and confirming ends the process
// with 0 well before the shell's 30 s shutdown watchdog. Screenshots of each dialog are kept under TOVANTA_E2E_WORK/artefacts. Needs TOVANTA_EXE and
// TOVANTA_E2E_WORK, a display and a session bus.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { AppInstance, colourCount, poll } from './driver.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');

const WATCHDOG_MS = 30_000;
const QUIT_TITLE = '앱을 종료하시겠습니까?';
const QUIT_TASKS = ['활성화된 화면 공유 중단', '네트워크 연결 해제', '임시 데이터 정리'];

let instance;
let page;

const visibleText = (text) =>
  `[...document.querySelectorAll('body *')].some((el) => el.children.length === 0 && el.textContent.trim() === ${JSON.stringify(text)} && el.getBoundingClientRect().width > 0)`;

async function keepNonBlank(name) {
  await page.evaluate('new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))');
  const png = await page.keepScreenshot(name);
  assert.ok((await colourCount(png)) > 16, `the ${name} screenshot is blank`);
}

before(async () => {
  instance = await AppInstance.start(exe, join(work, 'consent-quit'), { TOVANTA_LOG: 'info' }, { standin: true });
  page = await instance.page();
});

after(async () => {
  page?.close();
  await instance?.stop();
});

test('the first start asks for consent to the two documents and records both', async () => {
  await page.waitFor('the consent dialog', `!!document.querySelector('[data-testid="consent-row-terms_of_service"]')`, 60_000);
  assert.equal(await page.evaluate(`!!document.querySelector('[data-testid="consent-row-privacy_policy"]')`), true);
  await keepNonBlank('consent-dialog');
  // A quit asked for during the first start shows above the consent dialog, where it can be answered.
  await page.click('Close window');
  await page.waitFor('the quit dialog', visibleText(QUIT_TITLE), 10_000);
  assert.equal(await page.evaluate(`(() => {
    const title = [...document.querySelectorAll('body *')].find((el) => el.children.length === 0 && el.textContent.trim() === ${JSON.stringify(QUIT_TITLE)});
    const box = title.getBoundingClientRect();
    return document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2) === title;
  })()`), true, 'the quit dialog is covered');
  await keepNonBlank('quit-over-consent');
  await page.press('Escape');
  await page.waitFor('the quit dialog closed', `!(${visibleText(QUIT_TITLE)})`, 10_000);
  await page.click('전체 동의');
  await page.clickSelector('[data-testid="consent-agree"]');
  const consents = await poll('two consents at the stand-in', () => {
    const recorded = instance.standin.legal.consents;
    return recorded.length >= 2 ? recorded : null;
  }, 15_000);
  assert.deepEqual(consents.map((c) => [c.documentType, c.consented, c.consentMethod, c.platform]).sort(), [
    ['privacy_policy', true, 'ui_dialog', 'web'],
    ['terms_of_service', true, 'ui_dialog', 'web'],
  ]);
});

test('the theme choice follows and confirms', async () => {
  await page.waitFor('the theme dialog', `!!document.querySelector('[aria-labelledby="theme-selection-title"]')`, 15_000);
  await keepNonBlank('theme-dialog');
  await page.clickSelector('[data-palette-chip="midnight"]');
  await page.clickSelector('[data-testid="theme-confirm"]');
  await page.waitFor('the theme dialog closed', `!document.querySelector('[aria-labelledby="theme-selection-title"]')`, 10_000);
});

test('the close button asks to quit; Escape keeps the window', async () => {
  await page.click('Close window');
  await page.waitFor('the quit dialog', visibleText(QUIT_TITLE), 10_000);
  for (const task of QUIT_TASKS) assert.equal(await page.evaluate(visibleText(task)), true, task);
  await keepNonBlank('quit-dialog');
  await page.press('Escape');
  await page.waitFor('the quit dialog closed', `!(${visibleText(QUIT_TITLE)})`, 10_000);
  await new Promise((resolve) => setTimeout(resolve, 1_000));
  assert.equal(instance.child.exitCode, null, 'the window must stay after a cancel');
});

test('closing again and confirming ends the process with 0 before the watchdog', { timeout: 60_000 }, async () => {
  await page.click('Close window');
  await page.waitFor('the quit dialog', visibleText(QUIT_TITLE), 10_000);
  const started = Date.now();
  await page.click('종료');
  const exited = await Promise.race([instance.exit, new Promise((resolve) => setTimeout(resolve, WATCHDOG_MS, null))]);
  assert.ok(exited, `the application did not exit within ${WATCHDOG_MS} ms:\n${instance.log()}`);
  assert.deepEqual(exited, { code: 0, signal: null }, instance.log());
  assert.ok(Date.now() - started < WATCHDOG_MS - 5_000, 'the exit must come from the page, not the watchdog');
});
