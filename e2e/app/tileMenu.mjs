// A student's tile on the teacher's in-class screen: its menu opened by a held press and an item chosen by a click,
// and what a student's page and its native blocker report about the locks (read only).
import { present } from './classWalk.mjs';

// A second press on a tile within 700 ms of the one before opens it in full view, as a person's double press does.
const DOUBLE_PRESS_MS = 700;
const lastPressAt = new WeakMap(); // page -> Map(tile id -> ms)

// A press held on the tile until its menu opens, then released; the item is chosen by a click on it. Resolves with
// the item's label. The press comes only once the last one on the tile can no longer make it a double press. A tile
// that moves under the pointer (the roster reordering as students come back) ends the hold, and a person presses
// again: so does this, up to three presses, at the tile's new place.
export async function chooseFromTileMenu(page, id, item) {
  const menu = `tile-menu-${id}`;
  for (let attempt = 1; ; attempt++) {
    const at = await pressAndHold(page, id);
    try {
      await page.waitFor(`${id}'s menu opened by the held press`, present(menu), attempt < 3 ? 5_000 : 10_000);
      break;
    } catch (error) {
      if (attempt === 3) throw error;
    } finally {
      await release(page, at);
    }
    if (await page.evaluate(present(menu))) break; // opened just as the press ended
  }
  const label = await page.evaluate(`document.querySelector('[data-testid="${menu}-${item}"]')?.textContent ?? null`);
  await page.clickSelector(`[data-testid="${menu}-${item}"]`);
  await page.waitFor(`${id}'s menu closed`, `!${present(menu)}`, 10_000);
  return label;
}

async function pressAndHold(page, id) {
  await page.waitFor(`${id}'s tile uncovered`, `(() => {
    const el = document.querySelector('[data-testid="landing-student-${id}"]');
    const r = el?.getBoundingClientRect();
    return !!r && r.width > 0 && el.contains(document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2));
  })()`, 20_000);
  const { x, y } = await page.evaluate(`(() => {
    const r = document.querySelector('[data-testid="landing-student-${id}"]').getBoundingClientRect();
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
  })()`);
  await page.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x, y });
  const presses = lastPressAt.get(page) ?? new Map();
  lastPressAt.set(page, presses);
  const wait = (presses.get(id) ?? -Infinity) + DOUBLE_PRESS_MS + 100 - Date.now();
  if (wait > 0) await new Promise((resolve) => setTimeout(resolve, wait));
  presses.set(id, Date.now());
  await page.send('Input.dispatchMouseEvent', { type: 'mousePressed', x, y, button: 'left', buttons: 1, clickCount: 1 });
  return { x, y };
}

async function release(page, { x, y }) {
  await page.send('Input.dispatchMouseEvent', { type: 'mouseReleased', x, y, button: 'left', buttons: 0, clickCount: 1 });
}

// What a student's page and the native blocker report about its locks.
export const lockOf = (page) =>
  page.evaluate(`(async () => {
    const hooks = window.__tovantaE2E;
    const options = hooks.TouchControlService.getCurrentOptions();
    return {
      native: await hooks.OrvelAPI.invoke('input_blocker_is_blocked'),
      blocked: hooks.TouchControlService.isBlocked(),
      lockScreen: options?.lockScreen === true,
      focusMode: options?.focusMode === true,
    };
  })()`);
