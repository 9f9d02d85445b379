// The student's overlay in a running class, under openbox on a 2880x1620 display with the application at 150 %.
// The student minimizes the class window through the title bar: the overlay window appears in the bottom-right
// corner of the screen; its application button opens the bubble with back to class, raise hand and settings; a click
// on its transparent part reaches a window beneath; the hand item raises the hand once and the item then offers to
// lower it, highlighted; the settings item brings the class window back on the settings; minimized again, back to
// class brings it back and the overlay goes; a drag of the button moves the overlay by the same distance.
// Presses in pages go by CDP; the drag and the pass-through click by xdotool. Needs TOVANTA_EXE, TOVANTA_E2E_WORK, a
// session bus, openbox, xdotool and x11-utils (xmessage, xwininfo).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { poll } from './driver.mjs';
import { clickReachesWindowBeneath, keepNonBlank, pause, pressAndMove, windowPage, xdotool, xwinfo } from './desktopWindows.mjs';
import { keep, ko, present, uncovered, walkIntoClass } from './classWalk.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');

const SCALE = 1.5;
const SCALED = { QT_SCALE_FACTOR: String(SCALE) };
// The overlay's 400 x 120 logical window, 20 px from the right and 60 px from the bottom of the 1920 x 1080 logical
// screen, in physical pixels.
const PLACED = { x: 1500 * SCALE, y: 900 * SCALE };
const CAPTIONS = [ko['monitoring.restoreApp'], ko['handRaise.button.raise'], ko['monitoring.settings']];

const IS_MINIMIZED = '(async () => await window.__ORVEL__.window.getCurrentWindow().isMinimized())()';
const IS_VISIBLE = '(async () => await window.__ORVEL__.window.getCurrentWindow().isVisible())()';
const RESTORED = '(async () => !(await window.__ORVEL__.window.getCurrentWindow().isMinimized()))()';
const HIDDEN = '(async () => !(await window.__ORVEL__.window.getCurrentWindow().isVisible()))()';
const BUBBLE_OPEN = 'document.querySelector(".bubble").classList.contains("open")';
const CAPTIONS_SHOWN = '[...document.querySelectorAll(".bubble .caption")].map((c) => c.textContent)';

describe("the student's overlay while the class window is minimized", () => {
  const instances = [];
  const pages = [];
  let openbox;
  let main;
  let student;
  let overlay;
  let overlayId;

  const overlayPlace = async () => {
    const place = await xwinfo(overlayId);
    return { x: place.x, y: place.y };
  };

  // Minimized through the title bar: the overlay shows once the class screen has seen the change.
  async function minimize(shot) {
    await main.clickSelector('[aria-label="Minimize window"]');
    await main.waitFor('the class window minimized', IS_MINIMIZED, 15_000);
    await overlay.waitFor('the overlay shown', IS_VISIBLE, 15_000);
    await overlay.waitFor('the bubble closed', `!${BUBBLE_OPEN}`, 5_000);
    if (shot) await keepNonBlank(overlay, shot);
  }

  async function openBubble() {
    await overlay.clickSelector('.app');
    await overlay.waitFor('the bubble open', BUBBLE_OPEN, 5_000);
  }

  before(async () => {
    openbox = spawn('openbox', [], { stdio: 'ignore' });
    ({ student } = await walkIntoClass({
      exe,
      work: join(work, 'student-overlay'),
      instances,
      names: { teacher: 'ot', student: 'os' },
      env: { teacher: SCALED, student: SCALED },
    }));
    main = student.page;
    overlay = await windowPage(student.instance, pages, 'studentOverlay.html');
  });

  after(async () => {
    for (const page of pages) page.close();
    for (const instance of instances) await instance.stop();
    openbox?.kill();
  });

  test('appears in the corner, opens its bubble and lets clicks through its transparent part', { timeout: 180_000 }, async () => {
    await keep(main, 'student-overlay-class');
    assert.equal(await overlay.evaluate(IS_VISIBLE), false);
    await minimize('student-overlay-shown');
    overlayId = await poll('the overlay on the display', async () =>
      (await xdotool('search', '--onlyvisible', '--name', '^Orvel App$').catch(() => '')).trim().split('\n').filter(Boolean).at(-1),
    );
    await poll('the overlay in its corner', async () => {
      const place = await overlayPlace();
      return place.x === PLACED.x && place.y === PLACED.y ? place : null;
    }, 10_000).catch(async (error) => {
      throw new Error(`${error.message}: the overlay is at ${JSON.stringify(await overlayPlace())}`);
    });

    await openBubble();
    assert.deepEqual(await overlay.evaluate(CAPTIONS_SHOWN), CAPTIONS);
    await pause(400);
    await keepNonBlank(overlay, 'student-overlay-bubble');
    await overlay.clickSelector('.app');
    await overlay.waitFor('the bubble closed', `!${BUBBLE_OPEN}`, 5_000);

    // Closed, only the button grown by 20 px takes clicks: 50 px inside the window's left edge lets them through.
    const through = { x: PLACED.x + 50 * SCALE, y: PLACED.y + 60 * SCALE };
    assert.equal(await clickReachesWindowBeneath(through), 7, 'the click on the transparent part did not reach the window beneath');
  });

  test('raises the hand once and then offers to lower it', { timeout: 60_000 }, async () => {
    await openBubble();
    await overlay.clickSelector('[data-key="handRaise"]');
    await main.waitFor('the hand raised', 'window.__tovantaE2E.landing.ownHand()?.raised === true', 10_000);
    const lowerShown = `(() => { const item = document.querySelector('[data-key="handRaise"]');
      return item.textContent === ${JSON.stringify(ko['handRaise.button.lower'])} && item.classList.contains('highlighted'); })()`;
    await overlay.waitFor('the lower caption, highlighted', lowerShown, 10_000);
    assert.equal(await overlay.evaluate(BUBBLE_OPEN), false);
    await openBubble();
    await pause(400);
    await keepNonBlank(overlay, 'student-overlay-hand-raised');
    assert.deepEqual(await main.evaluate('window.__tovantaE2E.landing.ownHand().history'), [true]);
    await overlay.clickSelector('.app');
    await overlay.waitFor('the bubble closed', `!${BUBBLE_OPEN}`, 5_000);
  });

  test('settings bring the class window back on the settings; back to class brings it back alone', { timeout: 120_000 }, async () => {
    await openBubble();
    await overlay.clickSelector('[data-key="settings"]');
    await main.waitFor('the window restored', RESTORED, 15_000);
    await main.waitFor('the settings over the class', `${present('screen-GeneralSettings')} && ${present('screen-Landing')}`, 15_000);
    await overlay.waitFor('the overlay hidden', HIDDEN, 15_000);
    await uncovered(main);
    await keep(main, 'student-overlay-settings');
    await main.clickSelector(`[data-testid="screen-GeneralSettings"] [aria-label="${ko['common.back']}"]`);
    await main.waitFor('the settings closed', `!${present('screen-GeneralSettings')}`, 15_000);

    await minimize('student-overlay-again');
    await openBubble();
    await overlay.clickSelector('[data-key="restoreApp"]');
    await main.waitFor('the window restored', RESTORED, 15_000);
    await overlay.waitFor('the overlay hidden', HIDDEN, 15_000);
    assert.ok(await main.evaluate(present('screen-Landing')));
    assert.ok(!(await main.evaluate(present('screen-GeneralSettings'))));
  });

  test('a drag of the button moves the overlay by the same distance', { timeout: 60_000 }, async () => {
    await minimize();
    const from = await overlayPlace();
    assert.deepEqual(from, PLACED);
    // The button's centre: 34 logical px from the window's right and bottom edges.
    const press = { x: from.x + (400 - 34) * SCALE, y: from.y + (120 - 34) * SCALE };
    const by = { x: -300, y: -210 };
    await pressAndMove(press, { x: press.x + by.x, y: press.y + by.y });
    await pause(300);
    await xdotool('mouseup', 1);
    const moved = await poll('the overlay moved', async () => {
      const place = await overlayPlace();
      return place.x !== from.x || place.y !== from.y ? place : null;
    }, 10_000);
    await pause(500);
    const to = await overlayPlace();
    assert.ok(Math.abs(to.x - (from.x + by.x)) <= 2 && Math.abs(to.y - (from.y + by.y)) <= 2, `moved from ${JSON.stringify(from)} to ${JSON.stringify(to)} (first ${JSON.stringify(moved)})`);
    assert.equal(await overlay.evaluate(BUBBLE_OPEN), false);
    await keepNonBlank(overlay, 'student-overlay-dragged');
  });
});
