// Helpers for application tests that act on the real display and on the application's extra windows: programs run
// as a person's input would (xdotool), pointer moves in small steps, and the page of a window found by its address.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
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

// The X server's absolute position of a window.
export async function xwinfo(id) {
  const info = await run('xwininfo', ['-id', id]);
  const number = (label) => Number.parseInt(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)[1], 10);
  return { x: number('Absolute upper-left X'), y: number('Absolute upper-left Y'), width: number('Width'), height: number('Height') };
}

// The centre of xmessage's button: the lowest of the windows in its tree (the button sits in the box at the foot).
export async function buttonCentre(id) {
  const text = await run('xwininfo', ['-tree', '-id', id]);
  const children = [...text.matchAll(/^\s+(0x[0-9a-f]+) .*?(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)/gm)].map((m) => ({
    id: m[1],
    width: Number(m[2]),
    height: Number(m[3]),
    x: Number(m[4]),
    y: Number(m[5]),
  }));
  const button = children
    .filter((c) => c.width > 10 && c.height > 10)
    .sort((a, b) => b.y - a.y || a.width * a.height - b.width * b.height)[0];
  return button ? { x: button.x + button.width / 2, y: button.y + button.height / 2 } : null;
}

// A click at `target` on the real display, with an xmessage placed so that its button lies under the point: the
// xmessage's exit code (7) when the click reached it, else "still running".
export async function clickReachesWindowBeneath(target) {
  const beneath = spawn('xmessage', ['-title', 'tovanta-beneath', '-geometry', `+${target.x - 50}+${target.y - 50}`, '-buttons', 'beneath:7', 'beneath'], {
    stdio: 'ignore',
  });
  const exited = new Promise((resolve) => beneath.once('exit', (code) => resolve(code)));
  try {
    const id = await poll('the xmessage window', async () =>
      (await xdotool('search', '--name', '^tovanta-beneath$').catch(() => '')).trim().split('\n').filter(Boolean).at(-1),
    );
    await pause(500);
    // The window manager's frame offsets the client from where it is moved to: a few corrections bring the
    // button onto the point.
    const frame = await xwinfo(id);
    const asked = { x: frame.x, y: frame.y };
    await poll('the button under the point', async () => {
      const button = await buttonCentre(id);
      if (button && Math.abs(button.x - target.x) <= 2 && Math.abs(button.y - target.y) <= 2) return true;
      if (button) {
        asked.x += Math.round(target.x - button.x);
        asked.y += Math.round(target.y - button.y);
        await xdotool('windowmove', id, asked.x, asked.y);
      }
      await pause(300);
      return false;
    }, 10_000);
    await xdotool('mousemove', target.x, target.y);
    await pause(300);
    await xdotool('click', 1);
    return await Promise.race([exited, pause(5_000).then(() => 'still running')]);
  } finally {
    if (beneath.exitCode === null) beneath.kill();
  }
}

// Types `text` with xdotool. A letter the keyboard map lacks (Hangul on this display) is typed by binding it to a
// spare key for that one press; a toolkit that reads the map only after the binding is undone gets nothing, as Qt
// does on a busy machine. Such letters go slowly, so that the map is read while they are bound.
async function typeSlowlyOutsideKeymap(text) {
  for (const [run] of text.matchAll(/[\x20-\x7e]+|[^\x20-\x7e]+/g)) {
    await xdotool('type', '--delay', /^[\x20-\x7e]/.test(run) ? 20 : 400, run);
  }
}

// Presses `selector` on `side.page`, which opens the real file or folder dialog, and answers it from the keyboard
// with `path`, as a person types a path; Return is pressed again until the dialog is gone (a completion list or a
// loaded machine may take the first press). Resolves with the dialog's window title.
export async function answerFileDialog(side, selector, path, { replaceName = false } = {}) {
  const windows = async () =>
    (await xdotool('search', '--onlyvisible', '--pid', side.instance.child.pid).catch(() => ''))
      .trim()
      .split('\n')
      .filter(Boolean);
  const known = await windows();
  await side.page.clickUncovered(selector);
  const dialog = await poll('the file dialog', async () => (await windows()).find((id) => !known.includes(id)), 30_000);
  await xdotool('windowactivate', '--sync', dialog).catch(() => xdotool('windowfocus', '--sync', dialog));
  const title = (await xdotool('getwindowname', dialog).catch(() => '')).trim();
  // A save dialog offers a name of its own: selected first, the path typed over it.
  if (replaceName) await xdotool('key', '--clearmodifiers', 'ctrl+a');
  await typeSlowlyOutsideKeymap(path);
  await xdotool('key', '--clearmodifiers', 'Return');
  await poll(
    'the dialog answered',
    async () => {
      if (!(await windows()).includes(dialog)) return true;
      await xdotool('key', '--clearmodifiers', 'Return').catch(() => undefined);
      return false;
    },
    60_000,
  );
  return title;
}

// Starts dunst as the session's notification server and resolves with its process once it owns the bus name.
export async function startNotificationServer() {
  const dunst = spawn('dunst', [], { stdio: 'ignore' });
  await poll('the notification server', async () =>
    (
      await run('dbus-send', [
        '--session',
        '--print-reply',
        '--dest=org.freedesktop.DBus',
        '/org/freedesktop/DBus',
        'org.freedesktop.DBus.NameHasOwner',
        'string:org.freedesktop.Notifications',
      ])
    ).includes('true'),
  );
  return dunst;
}
