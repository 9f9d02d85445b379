// Helpers for application tests that act on the real display and on the application's extra windows: programs run
// as a person's input would (xdotool), pointer moves in small steps, and the page of a window found by its address.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { CdpPage, colourCount, poll } from './driver.mjs';

export const run = (program, args) =>
  new Promise((resolve, reject) =>
    execFile(program, args, (error, stdout, stderr) => (error ? reject(new Error(stderr || error.message)) : resolve(stdout))),
  );
export const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
export const xdotool = (...args) => run('xdotool', args.map(String));

// A press at `from` and a move in small steps to `to`, as a hand makes it; the button stays down.
export async function pressAndMove(from, to, { steps = 20, pressPauseMs = 150, stepPauseMs = 40 } = {}) {
  await xdotool('mousemove', from.x, from.y);
  await pause(100);
  await xdotool('mousedown', 1);
  await pause(pressPauseMs);
  for (let step = 1; step <= steps; step += 1) {
    await xdotool('mousemove', Math.round(from.x + ((to.x - from.x) * step) / steps), Math.round(from.y + ((to.y - from.y) * step) / steps));
    await pause(stepPauseMs);
  }
}

// The page of a window of `instance` whose address contains `path` and that is not one of `except` (earlier windows
// of the same page), once its page has loaded; kept in `pages` for the clean-up.
export async function windowPage(instance, pages, path, except = []) {
  const target = await poll(`a page ${path}`, async () => {
    const targets = await instance.targets();
    return targets.find((t) => t.type === 'page' && t.url.includes(path) && !except.includes(t.id));
  });
  const page = await CdpPage.connect(target.webSocketDebuggerUrl);
  page.id = target.id;
  pages.push(page);
  await page.waitFor(`the page ${path}`, 'document.readyState === "complete" && !!document.querySelector("#root > *")');
  return page;
}

// A screenshot kept as an artefact that must show more than a flat colour.
export async function keepNonBlank(page, name) {
  const png = await page.keepScreenshot(name);
  assert.ok((await colourCount(png)) > 2, `${name}: the screenshot is blank`);
}
