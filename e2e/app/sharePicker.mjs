// The teacher's share starts from the share button; where the shell captures natively the source picker shows
// first, and the test chooses the first screen in it by a click, as a teacher would.
import { poll } from './driver.mjs';

const PICKER = '[data-testid="screen-source-picker"]';
const FIRST_SCREEN = `${PICKER} [data-testid^="screen-source-screen:"]`;

/** Presses the share button to start a share and answers the source picker when it shows. */
export async function pressShareStart(page, button, { uncovered = true, limitMs = 30_000 } = {}) {
  if (uncovered) await page.clickUncovered(button);
  else await page.clickSelector(button);
  await answerSourcePicker(page, button, limitMs);
}

/** After a press that starts a share: chooses the first screen once the picker lists it, if a picker shows. */
export async function answerSourcePicker(page, button, limitMs = 30_000) {
  const next = await poll('the source picker or the share starting', () => page.evaluate(`(() => {
    if (document.querySelector(${JSON.stringify(FIRST_SCREEN)})) return 'picker';
    const error = document.querySelector('[data-testid="screen-source-error"]');
    if (error) return 'error: ' + error.textContent;
    const pressed = document.querySelector(${JSON.stringify(button)});
    return pressed && (pressed.dataset.sharing === 'true' || pressed.disabled) ? 'started' : null;
  })()`), limitMs);
  if (next.startsWith('error')) throw new Error(`the source picker failed: ${next}`);
  if (next === 'picker') await page.clickUncovered(FIRST_SCREEN);
}
