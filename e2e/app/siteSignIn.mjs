// Steps of a saved sign-in in the in-app browser, shared by the application tests that drive it: a site's own page
// reached by its address, the sign-in offer card's buttons, the application's PIN dialog, and typing an address
// into a browser's address field. `browser` is the page that shows the browser (the main page or the browser
// window's page); each site page is pushed onto `pages` for the caller to close.
import { CdpPage, poll } from './driver.mjs';
import { waitShowing } from './classWalk.mjs';

export const TOAST = '__orvel_autologin_toast';
export const toastText = `(document.getElementById(${JSON.stringify(TOAST)})?.textContent ?? '')`;

const key = (target, type, fields) => target.send('Input.dispatchKeyEvent', { type, ...fields });
export async function pressEnter(target) {
  await key(target, 'rawKeyDown', { key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 13 });
  await key(target, 'char', { key: 'Enter', text: '\r', unmodifiedText: '\r' });
  await key(target, 'keyUp', { key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 13 });
}

// A site's own page, by address, reached through its CDP target once loaded with the page channel in place.
export async function siteTarget(instance, url, pages) {
  const target = await poll(`the tab page ${url}`, async () =>
    (await instance.targets()).find((t) => t.type === 'page' && t.url === url),
  );
  const site = await CdpPage.connect(target.webSocketDebuggerUrl);
  pages.push(site);
  await site.waitFor(`${url} loaded`, 'document.readyState === "complete" && !!window.chrome?.webview');
  return site;
}

// The offer card's button labelled `label`, clicked as a person clicks it.
export async function answerToast(site, label) {
  const box = await site.evaluate(`(() => {
    const button = [...document.querySelectorAll('#${TOAST} button')].find((b) => b.textContent === ${JSON.stringify(label)});
    const r = button.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  })()`);
  await site.clickAt(box);
}

export const pinDialog = (title) =>
  `document.querySelector('[role="dialog"] #pin-dialog-title')?.textContent === ${JSON.stringify(title)}`;

// The application's PIN dialog titled `title` in `browser`: `pin` typed into its boxes and `button` pressed.
export async function enterPin(browser, pin, title, button) {
  await waitShowing(browser, `the PIN dialog "${title}"`, pinDialog(title));
  await browser.clickSelector('[data-testid="pin-boxes"]');
  await waitShowing(browser, 'the PIN field focused', `document.activeElement?.getAttribute('aria-label') === ${JSON.stringify(title)}`).catch(async (error) => {
    throw new Error(`${error.message}; focused: ${await browser.evaluate('document.activeElement?.outerHTML')}`);
  });
  await browser.type(pin);
  await waitShowing(browser, 'six digits in the boxes', `[...document.querySelectorAll('[data-testid="pin-boxes"] > div')].every((box) => box.textContent === '●')`).catch(async (error) => {
    throw new Error(`${error.message}; focused: ${await browser.evaluate('document.activeElement?.outerHTML')}; has focus ${await browser.evaluate('document.hasFocus()')}`);
  });
  const box = await browser.evaluate(`(() => {
    const wanted = [...document.querySelectorAll('[role="dialog"] button')].find((b) => b.textContent === ${JSON.stringify(button)});
    const r = wanted.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  })()`);
  await browser.clickAt(box);
}

// An address typed into the active tab's address field and Enter. CDP's clicks do not move the native focus: a tab
// view hidden while the address is typed hands that focus back to the page, whose address field then selects what
// was typed so far and the next keys replace it. The field is typed again until it holds the whole address.
export async function goTo(browser, url) {
  const field = `document.querySelector('[data-testid="browser-address"]')`;
  for (let attempt = 1; ; attempt++) {
    await browser.clickSelector('[data-testid="browser-address"]');
    await browser.evaluate(`${field}.select()`);
    await browser.type(url);
    const typed = await browser.evaluate(`${field}.value`);
    if (typed === url) break;
    if (attempt === 3) throw new Error(`the address field holds ${JSON.stringify(typed)} after typing ${url} three times`);
  }
  await pressEnter(browser);
}

// A new tab in `browser` ("+"), sent to `url`.
export async function newTab(browser, url) {
  const before = await browser.evaluate(`document.querySelectorAll('[role="tab"]').length`);
  await browser.clickSelector('[data-testid="browser-new-tab"]');
  await waitShowing(browser, 'the new tab', `document.querySelectorAll('[role="tab"]').length === ${before + 1}`);
  await waitShowing(browser, 'its address field focused', `document.activeElement?.dataset.testid === 'browser-address'`);
  await goTo(browser, url);
}
