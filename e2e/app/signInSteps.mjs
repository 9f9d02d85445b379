// The sign-in screen's steps as a person takes them, shared by the application tests that sign in through it.
import { poll } from './driver.mjs';

// One frame after 400 ms: long enough for a click's effects to show.
export const settled = (page) => page.evaluate('new Promise((r) => setTimeout(() => requestAnimationFrame(() => r(true)), 400))');

// A scene has settled when its card sits inside the window and stays put from one frame to the next; under load
// the pan can take longer than its 300 ms. On a timeout the grid's cell, the scenes it holds and what lies over it
// go into the failure.
export async function sceneInView(page, testId, limitMs = 30_000) {
  try {
    await page.waitFor(
      `the scene ${testId} in view`,
      `new Promise((resolve) => {
        const box = () => document.querySelector('[data-testid="${testId}"]')?.getBoundingClientRect();
        const first = box();
        requestAnimationFrame(() => requestAnimationFrame(() => {
          const second = box();
          resolve(!!first && !!second && first.left === second.left && first.top === second.top &&
            second.left >= 0 && second.right <= innerWidth && second.top >= 0 && second.bottom <= innerHeight);
        }));
      })`,
      limitMs,
    );
  } catch (error) {
    const state = await page.evaluate(`JSON.stringify({
      cell: document.querySelector('[data-testid="screen-AuthStack"]')?.dataset.cell,
      scenes: [...document.querySelectorAll('[data-scene]')].filter((el) => el.children.length > 0).map((el) => el.dataset.scene),
      card: document.querySelector('[data-testid="${testId}"]')?.getBoundingClientRect(),
      view: [innerWidth, innerHeight],
      overlay: !!document.querySelector('[data-testid="loading-overlay"]'),
    })`);
    throw new Error(`${error.message}; ${state}`);
  }
}

// The caption above a field is no label a click focuses through: click into the field itself, as a person does,
// and look that the caret is there before typing.
export async function typeInto(page, selector, text) {
  const focused = `document.activeElement === document.querySelector(${JSON.stringify(selector)})`;
  await poll(`the caret in ${selector}`, async () => {
    await page.clickSelector(selector);
    await settled(page);
    return page.evaluate(focused);
  }, 20_000);
  await page.type(text);
  await page.waitFor(`${selector} filled`, `document.querySelector(${JSON.stringify(selector)}).value === ${JSON.stringify(text)}`, 10_000);
}

// A click on the element an expression in the page gives, once it is visible and enabled: for controls that neither
// a unique text nor a selector alone names (a dialog's button whose text other elements share, a box beside a list).
export async function clickElement(page, what, element, limitMs = 15_000) {
  const point = await poll(what, () => page.evaluate(`(() => {
    const el = ${element};
    if (!el || el.disabled) return null;
    const box = el.getBoundingClientRect();
    return box.width > 0 && box.height > 0 ? { x: box.left + box.width / 2, y: box.top + box.height / 2 } : null;
  })()`), limitMs);
  await page.clickAt(point);
}

// The enabled button with exactly this text inside the element `within` matches (the open dialog by default).
export const pressButton = (page, text, within = '[role="dialog"]') =>
  clickElement(
    page,
    `the button ${JSON.stringify(text)}`,
    `[...document.querySelectorAll(${JSON.stringify(`${within} button`)})].find((b) => b.textContent.trim() === ${JSON.stringify(text)} && !b.disabled)`,
  );

// Drop-downs are native pop-ups outside the page: choose by value the way the page hears a choice.
export const choose = (page, testId, value) =>
  page.evaluate(`(() => {
    const select = document.querySelector('[data-testid="${testId}"]');
    Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, ${JSON.stringify(value)});
    select.dispatchEvent(new Event('change', { bubbles: true }));
    return select.value;
  })()`);
