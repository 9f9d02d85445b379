// The teacher's circle menu and floating bar in a running class, under openbox on a 1920x1080 display. The teacher
// opens the circle menu from the in-class header: it opens at its default place and unfolds; its timer and stopwatch
// buttons open those windows; dragged to the left edge it docks folded; dragged onto the trash it closes, and opens
// again at the default place. Minimized through the title bar, the main window gives way to the floating bar in the
// bottom-right corner, whose transparent part lets a click through to a window beneath; its "more" pop-over toggles
// the timer with the main window still minimized, and its back-to-app item restores the window and the bar goes.
// Presses in pages go by CDP; drags and the pass-through click by xdotool. Needs TOVANTA_EXE, TOVANTA_E2E_WORK, a
// session bus, openbox, xdotool and x11-utils (xmessage, xwininfo).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { clickReachesWindowBeneath, keepNonBlank, pause, pressAndMove, windowPage, xdotool } from './desktopWindows.mjs';
import { keep, present, walkIntoClass } from './classWalk.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');


// A press and a move in small steps as a hand makes it, on the real display; `release` lets go.
async function dragBy(from, to, steps = 20) {
  await pressAndMove(from, to, { steps });
  await pause(300);
}

const release = async () => {
  await xdotool('mouseup', 1);
  await pause(200);
};

const OWN_POSITION = `(async () => {
  const p = await window.__ORVEL__.window.getCurrentWindow().outerPosition();
  return { x: p.x, y: p.y };
})()`;

describe("the teacher's circle menu and floating bar", () => {
  const instances = [];
  const pages = [];
  let teacher;
  let openbox;
  let main;

  // The page of an overlay window whose address contains `path` and that is not one of `except`.
  const pageOf = (path, except = []) => windowPage(teacher.instance, pages, path, except);

  const keepShown = (page, name) => keepNonBlank(page, `class-launchers-${name}`);

  before(async () => {
    openbox = spawn('openbox', [], { stdio: 'ignore' });
    ({ teacher } = await walkIntoClass({ exe, work: join(work, 'launchers'), instances, names: { teacher: 'lt', student: 'ls' } }));
    main = teacher.page;
    await main.waitFor('the overlay managers', "typeof window.circleMenu?.toggle === 'function' && typeof window.floatingBar?.show === 'function'");
  });

  after(async () => {
    for (const page of pages) page.close();
    for (const instance of instances) await instance.stop();
    openbox?.kill();
  });

  let menuIds = [];

  async function openMenu() {
    await main.clickUncovered('[data-testid="landing-circle-menu"]');
    const menu = await pageOf('circleMenu.html', menuIds);
    menuIds.push(menu.id);
    return menu;
  }

  test('the circle menu opens at its place, opens the tools, docks at the edge and closes on the trash', { timeout: 180_000 }, async () => {
    await keep(main, 'class-launchers-header');
    const menu = await openMenu();
    assert.deepEqual(await menu.evaluate(OWN_POSITION), { x: 1620, y: 380 });
    // The menu unfolds by itself 300 ms after it shows (the page tests time that); here it only has to end up open.
    await menu.waitFor('the menu open', 'document.querySelector(".circle-menu").classList.contains("open")', 5_000);
    await pause(600);
    await keepShown(menu, 'circle-menu');

    await menu.click('타이머');
    await main.waitFor('the timer open', 'window.timer.isOpen()', 15_000);
    await menu.click('스톱워치');
    await main.waitFor('the stopwatch open', 'window.stopwatch.isOpen()', 15_000);

    // The centre button sits at the window's centre, (1620 + 140, 380 + 160) on the screen.
    await dragBy({ x: 1760, y: 540 }, { x: 30, y: 540 });
    await release();
    await menu.waitFor('docked at the left edge', 'document.querySelector(".circle-menu").dataset.edge === "1"', 10_000);
    assert.equal((await menu.evaluate(OWN_POSITION)).x, 0);
    await pause(500);
    await keepShown(menu, 'circle-menu-docked');

    // Folded, one part of the centre button shows at x 0..25: the trash takes the window's centre near its own
    // (885 + 75, 830 + 75).
    const docked = await menu.evaluate(OWN_POSITION);
    const press = { x: 12, y: docked.y + 160 };
    await dragBy(press, { x: press.x + 820, y: press.y + (745 - docked.y) });
    const trash = await pageOf('trash.html');
    await trash.waitFor('the trash red', 'document.querySelector(".trash").classList.contains("active")', 10_000);
    assert.equal(await menu.evaluate('document.querySelector(".circle-menu").classList.contains("over-trash")'), true);
    const trashPlace = await trash.evaluate(OWN_POSITION);
    assert.deepEqual(trashPlace, { x: 885, y: 830 });
    await keepShown(trash, 'trash-active');
    await release();
    await main.waitFor('the menu closed', '!window.circleMenu.getState().isVisible', 10_000);

    const again = await openMenu();
    assert.deepEqual(await again.evaluate(OWN_POSITION), { x: 1620, y: 380 });
    // Pressed again once it has finished opening, the header button puts it away.
    await again.waitFor('the menu open again', 'document.querySelector(".circle-menu").classList.contains("open")', 10_000);
    await main.waitFor('the menu shown', 'window.circleMenu.getState().isVisible', 10_000);
    await main.clickUncovered('[data-testid="landing-circle-menu"]');
    await main.waitFor('the menu closed again', '!window.circleMenu.getState().isVisible', 20_000);
    await main.evaluate('Promise.all([window.timer.hide(), window.stopwatch.hide()]).then(() => true)');
  });

  test('the floating bar stands in for the minimized main window and lets clicks through', { timeout: 180_000 }, async () => {
    await main.clickSelector('[aria-label="Minimize window"]');
    const bar = await pageOf('floatingBar.html');
    await main.waitFor('the bar shown', 'window.floatingBar.getState().isVisible', 15_000);
    assert.deepEqual(await bar.evaluate(OWN_POSITION), { x: 1250, y: 570 });
    await bar.waitFor('the window visible', 'window.__ORVEL__.window.getCurrentWindow().isVisible()', 10_000);

    // A window beneath the bar's transparent part: an xmessage whose button lies 100 px inside the bar's top-left.
    assert.equal(await clickReachesWindowBeneath({ x: 1350, y: 670 }), 7, 'the click 100 px inside the bar did not reach the window beneath');

    // The application button: the bar's bottom-right corner minus 34 px.
    await bar.clickSelector('.app');
    await bar.waitFor('the menu open', 'document.querySelector(".floating-bar").classList.contains("open")', 5_000);
    await pause(400);
    await keepShown(bar, 'floating-bar-open');
    await bar.clickSelector('[data-key="extra"]');
    await bar.waitFor('the pop-over', '!!document.querySelector(".popover.shown")', 5_000);
    await keepShown(bar, 'floating-bar-more');
    await bar.clickSelector('[data-key="timer"]');
    await main.waitFor('the timer open', 'window.timer.isOpen()', 15_000);
    assert.equal(await main.evaluate('window.__ORVEL__.window.getCurrentWindow().isMinimized()'), true);
    assert.equal(await bar.evaluate('document.querySelector(".floating-bar").classList.contains("open")'), false);

    await bar.clickSelector('.app');
    await bar.clickSelector('[data-key="restoreApp"]');
    await main.waitFor('the main window back', '(async () => !(await window.__ORVEL__.window.getCurrentWindow().isMinimized()))()', 15_000);
    await main.waitFor('the bar gone', '!window.floatingBar.getState().isVisible', 15_000);
    assert.ok(await main.evaluate(present('screen-Landing')));
  });
});
