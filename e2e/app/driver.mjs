// Drives real instances of the application: each runs build/src/tovanta with its own HOME and XDG folders, the
// page test hooks switched on, and Qt WebEngine's DevTools endpoint on a free loopback port. Pages are reached over
// raw CDP (playwright cannot attach to Qt WebEngine). Waits poll with a bounded deadline; none sleeps a fixed time.
import { spawn, execFile } from 'node:child_process';
import { mkdirSync, readdirSync, rmSync, createWriteStream, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { dirname, join } from 'node:path';
import WebSocket from 'ws';

const POLL_MS = 100;

// A loopback port that is free now, for a server another process opens later. It is taken below the kernel's range
// of ephemeral ports: one from that range can be handed to some outgoing connection before the server binds it.
export async function freeLoopbackPort() {
  for (;;) {
    const port = 20_000 + Math.floor(Math.random() * 12_000);
    const free = await new Promise((resolve) => {
      const server = createServer();
      server.unref();
      server.once('error', () => resolve(false));
      server.listen(port, '127.0.0.1', () => server.close(() => resolve(true)));
    });
    if (free) return port;
  }
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The application under test paints in software. Under Xvfb its alternative is OpenGL emulated on the CPU (Mesa's
// rasteriser, eight threads in every process), which took about twice the CPU for the same class test; the web
// engine follows the scene graph and composites in software too. Benchmarks that measure the rendering a user's
// machine does set TOVANTA_APP_RENDERING=gl and leave the choice to the application (which draws in software too
// where it finds no GPU render node).
const RENDERING_ENV = process.env.TOVANTA_APP_RENDERING === 'gl' ? {} : { QT_QUICK_BACKEND: 'software' };

// GStreamer's registry of its plugins, shared by every instance the tests start beside the executable: in a fresh HOME
// each instance would scan all plugins again, about a second of CPU per start. GStreamer writes it to a file of its
// own and renames it into place, and rescans a plugin whose file changed.
const gstRegistry = (exe) => ({ GST_REGISTRY: process.env.GST_REGISTRY ?? join(dirname(exe), 'e2e-gst-registry.bin') });

// The engines are asked for reduced motion, as a user may ask the system: the in-class backdrop then stands still and
// the start-up video holds its first frame (the video cost a quarter of each start's CPU). A test of the motion
// itself (the poll's reel and confetti) calls keepMotion() first.
const REDUCED_MOTION_FLAG = '--force-prefers-reduced-motion';
let reducedMotion = true;
export function keepMotion() {
  reducedMotion = false;
}
const chromiumFlags = (extraEnv) => {
  const flags = extraEnv.QTWEBENGINE_CHROMIUM_FLAGS ?? process.env.QTWEBENGINE_CHROMIUM_FLAGS ?? '';
  return reducedMotion ? `${REDUCED_MOTION_FLAG} ${flags}`.trim() : flags;
};

// Polls `probe` until it returns a value other than undefined/false, or fails with `what` after `limitMs`.
export async function poll(what, probe, limitMs = 60_000) {
  const deadline = Date.now() + limitMs;
  let lastError;
  while (Date.now() < deadline) {
    try {
      const value = await probe();
      if (value !== undefined && value !== false && value !== null) return value;
    } catch (error) {
      lastError = error;
    }
    await pause(POLL_MS);
  }
  throw new Error(`timed out waiting for ${what}${lastError ? `: ${lastError.message ?? lastError}` : ''}`);
}

// One CDP connection to one page target.
export class CdpPage {
  constructor(socket) {
    this.socket = socket;
    this.nextId = 1;
    this.pending = new Map();
    socket.on('message', (data) => {
      const message = JSON.parse(String(data));
      if (message.method === 'Runtime.consoleAPICalled') this.consoleSink?.(message.params);
      const waiting = message.id !== undefined && this.pending.get(message.id);
      if (!waiting) return;
      this.pending.delete(message.id);
      if (message.error) waiting.reject(new Error(`${message.error.message} (${message.error.code})`));
      else waiting.resolve(message.result);
    });
    socket.on('close', () => {
      for (const { reject } of this.pending.values()) reject(new Error('the page connection closed'));
      this.pending.clear();
    });
  }

  static connect(url) {
    return new Promise((resolve, reject) => {
      const socket = new WebSocket(url, { perMessageDeflate: false });
      socket.once('open', () => resolve(new CdpPage(socket)));
      socket.once('error', reject);
    });
  }

  send(method, params = {}) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.socket.send(JSON.stringify({ id, method, params }));
    });
  }

  // Appends the page's console output to the file at `path` from now on, one line per call (for diagnosing a
  // failed test: the shell's log does not hold it).
  async recordConsole(path) {
    const out = createWriteStream(path, { flags: 'a' });
    const preview = (arg) => arg.preview && `{${arg.preview.properties.map((p) => `${p.name}: ${p.value}`).join(', ')}}`;
    const text = (arg) => (arg.value !== undefined ? (typeof arg.value === 'string' ? arg.value : JSON.stringify(arg.value)) : (preview(arg) ?? arg.description ?? arg.type));
    this.consoleSink = ({ type, args, timestamp }) =>
      out.write(`${new Date(timestamp).toISOString()} ${type} ${args.map(text).join(' ')}\n`);
    await this.send('Runtime.enable');
  }

  // The value of an expression in the page, promises awaited; a thrown error or rejection fails with its text.
  async evaluate(expression) {
    const result = await this.send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
    if (result.exceptionDetails) {
      const details = result.exceptionDetails;
      throw new Error(details.exception?.description ?? details.exception?.value ?? details.text);
    }
    return result.result.value;
  }

  waitFor(what, expression, limitMs) {
    return poll(what, () => this.evaluate(expression), limitMs);
  }

  async screenshot() {
    const { data } = await this.send('Page.captureScreenshot', { format: 'png' });
    return Buffer.from(data, 'base64');
  }

  // A screenshot kept as an artefact under TOVANTA_E2E_WORK/artefacts (or `folder`), named `name`.png.
  async keepScreenshot(name, folder = join(process.env.TOVANTA_E2E_WORK ?? '.', 'artefacts')) {
    const png = await this.screenshot();
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, `${name}.png`), png);
    return png;
  }

  // The centre of the first visible element whose accessibility label (aria-label or title) or whole trimmed text
  // is `label`, in CSS pixels of the viewport; null when there is none.
  findElement(label) {
    return this.evaluate(`(() => {
      const wanted = ${JSON.stringify(label)};
      const matches = (el) =>
        el.getAttribute('aria-label') === wanted || el.getAttribute('title') === wanted ||
        (el.children.length === 0 && el.textContent.trim() === wanted);
      for (const el of document.querySelectorAll('body *')) {
        if (!matches(el)) continue;
        const box = el.getBoundingClientRect();
        if (box.width === 0 || box.height === 0) continue;
        return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
      }
      return null;
    })()`);
  }

  waitForElement(label, limitMs) {
    return poll(`an element labelled ${JSON.stringify(label)}`, () => this.findElement(label), limitMs);
  }

  // A left click as a person makes it: the pointer moves there, presses and releases, through CDP input events.
  async click(label, limitMs) {
    const { x, y } = await this.waitForElement(label, limitMs);
    await this.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x, y });
    await this.send('Input.dispatchMouseEvent', { type: 'mousePressed', x, y, button: 'left', buttons: 1, clickCount: 1 });
    await this.send('Input.dispatchMouseEvent', { type: 'mouseReleased', x, y, button: 'left', buttons: 0, clickCount: 1 });
    return { x, y };
  }

  // click(), once the page has no running animation or transition and the element stayed where it was between two
  // looks: a menu that is still unfolding moves its items away from the pointer.
  async clickSettled(label, limitMs = 20_000) {
    let last = null;
    const at = await poll(`${JSON.stringify(label)} settled`, async () => {
      const still = await this.evaluate(`document.getAnimations().every((a) => a.playState !== 'running')`);
      const now = still ? await this.findElement(label) : null;
      const settled = now && last && now.x === last.x && now.y === last.y;
      last = now;
      return settled ? now : null;
    }, limitMs);
    await this.clickAt(at);
    return at;
  }

  // A left click at a point of the viewport in CSS pixels, as click() makes it.
  async clickAt({ x, y }) {
    await this.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x, y });
    await this.send('Input.dispatchMouseEvent', { type: 'mousePressed', x, y, button: 'left', buttons: 1, clickCount: 1 });
    await this.send('Input.dispatchMouseEvent', { type: 'mouseReleased', x, y, button: 'left', buttons: 0, clickCount: 1 });
  }

  // A left click on the centre of the first visible element matching a CSS selector, as click() does.
  async clickSelector(selector, limitMs, button = 'left') {
    const { x, y } = await poll(`an element matching ${JSON.stringify(selector)}`, () => this.evaluate(`(() => {
      for (const el of document.querySelectorAll(${JSON.stringify(selector)})) {
        const box = el.getBoundingClientRect();
        if (box.width > 0 && box.height > 0) return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
      }
      return null;
    })()`), limitMs);
    await this.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x, y });
    await this.send('Input.dispatchMouseEvent', { type: 'mousePressed', x, y, button, buttons: button === 'right' ? 2 : 1, clickCount: 1 });
    await this.send('Input.dispatchMouseEvent', { type: 'mouseReleased', x, y, button, buttons: 0, clickCount: 1 });
  }

  // Clicks the element as a person can: once nothing (a notice, a cover) lies over its centre.
  async clickUncovered(selector, limitMs = 20_000) {
    await this.waitFor(`${selector} uncovered`, `(() => {
      const el = document.querySelector(${JSON.stringify(selector)});
      const r = el?.getBoundingClientRect();
      return !!r && r.width > 0 && el.contains(document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2));
    })()`, limitMs);
    await this.clickSelector(selector);
  }

  // Presses and releases one named key (such as "Escape") through CDP input.
  async press(key) {
    await this.send('Input.dispatchKeyEvent', { type: 'rawKeyDown', key, code: key, windowsVirtualKeyCode: key === 'Escape' ? 27 : 0 });
    await this.send('Input.dispatchKeyEvent', { type: 'keyUp', key, code: key, windowsVirtualKeyCode: key === 'Escape' ? 27 : 0 });
  }

  // Types `text` into the focused element, one key event per character.
  async type(text) {
    for (const char of text) {
      await this.send('Input.dispatchKeyEvent', { type: 'keyDown', text: char, unmodifiedText: char, key: char });
      await this.send('Input.dispatchKeyEvent', { type: 'keyUp', key: char });
    }
  }

  close() {
    this.socket.close();
  }
}

// The number of distinct colours of a PNG, through ImageMagick.
export function colourCount(png) {
  return new Promise((resolve, reject) => {
    const child = execFile('convert', ['png:-', '-format', '%k', 'info:'], (error, stdout) => {
      if (error) reject(error);
      else resolve(Number.parseInt(stdout.trim(), 10));
    });
    child.stdin.end(png);
  });
}

// The classroom stand-in, in this process, as the service of every instance started with { standin: true }. It
// starts with the first such instance and closes when the last one has stopped.
let sharedStandin = null;
let standinUsers = 0;

async function acquireStandin() {
  standinUsers++;
  if (!sharedStandin) {
    sharedStandin = import('../../tools/classroom-standin/dist/index.js').then(({ startStandin }) => startStandin());
  }
  return sharedStandin;
}

async function releaseStandin() {
  if (--standinUsers > 0 || !sharedStandin) return;
  const standin = await sharedStandin;
  sharedStandin = null;
  await standin.close();
}

/** Keeps the shared stand-in (and what it stores) alive while no instance uses it, as across a restart; resolves
 * with the function that lets it go. */
export async function holdStandin() {
  await acquireStandin();
  let held = true;
  return () => {
    if (!held) return Promise.resolve();
    held = false;
    return releaseStandin();
  };
}

export class AppInstance {
  constructor(exe, folder, port, child, logPath) {
    this.exe = exe;
    this.folder = folder;
    this.port = port;
    this.child = child;
    this.logPath = logPath;
    this.exit = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  }

  // Starts one instance in `folder`, which holds its home, XDG folders and log; the folder is emptied first unless
  // `fresh` is false (a restart with the same HOME).
  static async start(exe, folder, extraEnv = {}, { fresh = true, standin = false } = {}) {
    if (fresh) rmSync(folder, { recursive: true, force: true });
    const service = standin ? await acquireStandin() : null;
    const serviceEnv = service
      ? {
          TOVANTA_SERVICE_URL: service.url,
          TOVANTA_ACCOUNT_URL: service.url,
          TOVANTA_SCHOOL_INFO_URL: service.url,
          TOVANTA_RELEASE_URL: service.url,
        }
      : {};
    const home = join(folder, 'home');
    const runtime = join(folder, 'runtime');
    for (const dir of [home, join(home, '.config'), join(home, '.local/share'), join(home, '.cache')]) {
      mkdirSync(dir, { recursive: true });
    }
    mkdirSync(runtime, { recursive: true, mode: 0o700 });
    const port = await freeLoopbackPort();
    const logPath = join(folder, 'app.log');
    const log = createWriteStream(logPath, { flags: fresh ? 'w' : 'a' });
    const child = spawn(exe, [], {
      cwd: home,
      env: {
        ...process.env,
        HOME: home,
        XDG_CONFIG_HOME: join(home, '.config'),
        XDG_DATA_HOME: join(home, '.local/share'),
        XDG_CACHE_HOME: join(home, '.cache'),
        XDG_RUNTIME_DIR: runtime,
        QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
        TOVANTA_E2E_HOOKS: '1',
        NO_AT_BRIDGE: '1',
        ...RENDERING_ENV,
        ...gstRegistry(exe),
        ...serviceEnv,
        ...extraEnv,
        QTWEBENGINE_CHROMIUM_FLAGS: chromiumFlags(extraEnv),
      },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    child.stdout.pipe(log);
    child.stderr.pipe(log);
    const instance = new AppInstance(exe, folder, port, child, logPath);
    instance.standin = service;
    if (service) void instance.exit.then(releaseStandin);
    return instance;
  }

  log() {
    try {
      return readFileSync(this.logPath, 'utf8');
    } catch {
      return '';
    }
  }

  async targets() {
    const response = await fetch(`http://127.0.0.1:${this.port}/json/list`);
    return response.json();
  }

  // Connects to the page whose address ends in `path` once its test hooks are in place.
  async page(path = '/index.html', limitMs = 90_000) {
    const target = await poll(
      `a page ${path} in the instance on port ${this.port}`,
      async () => {
        if (this.child.exitCode !== null) throw new Error(`the application exited early:\n${this.log()}`);
        const targets = await this.targets();
        return targets.find((t) => t.type === 'page' && new URL(t.url).pathname.endsWith(path));
      },
      limitMs,
    );
    const page = await CdpPage.connect(target.webSocketDebuggerUrl);
    await page.waitFor('the page test hooks', 'window.__tovantaE2E !== undefined', limitMs);
    return page;
  }

  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) {
      this.child.kill('SIGTERM');
      const stopped = await Promise.race([this.exit, pause(10_000).then(() => null)]);
      if (!stopped) this.child.kill('SIGKILL');
    }
    const exit = await this.exit;
    endProcessesOfHome(join(this.folder, 'home'));
    return exit;
  }
}

// A student's class selection starts the background watcher, which outlives the application by design; a test's
// instance must not leave it running (it would keep the test's display and runner alive), so every process that
// runs with the instance's HOME ends with it.
function endProcessesOfHome(home) {
  const wanted = `HOME=${home}`;
  for (const entry of readdirSync('/proc')) {
    if (!/^[0-9]+$/.test(entry) || Number(entry) === process.pid) continue;
    let environ;
    try {
      environ = readFileSync(`/proc/${entry}/environ`, 'latin1');
    } catch {
      continue;
    }
    if (!environ.split('\0').includes(wanted)) continue;
    try {
      process.kill(Number(entry), 'SIGKILL');
    } catch {
      // already gone
    }
  }
}

// A first start asks for consent to the legal documents, then for a theme: agree to all and keep the proposed theme,
// as a person who only wants to get to the sign-in would, or pick the chip of `palette` first. The dialog fades in:
// click once it stands still, and again if the first click fell into the fade.
export async function passFirstStart(page, { palette } = {}) {
  await page.waitFor('the consent dialog', `!!document.querySelector('[data-testid="consent-row-terms_of_service"]')`, 60_000);
  const allChecked = `[...document.querySelectorAll('[data-testid^="consent-row-"] input[type="checkbox"]')].every((box) => box.checked)`;
  await poll('every consent ticked', async () => {
    await page.evaluate('new Promise((r) => setTimeout(() => requestAnimationFrame(() => r(true)), 400))');
    if (await page.evaluate(allChecked)) return true;
    await page.click('전체 동의');
    return page.evaluate(allChecked);
  }, 20_000);
  await page.clickSelector('[data-testid="consent-agree"]');
  await page.waitFor('the theme dialog', `!!document.querySelector('[data-testid="theme-confirm"]')`, 15_000);
  if (palette) {
    const chip = `document.querySelector('[data-palette-chip=${JSON.stringify(palette)}]')`;
    await poll(`the ${palette} palette chosen`, async () => {
      await page.evaluate('new Promise((r) => setTimeout(() => requestAnimationFrame(() => r(true)), 400))');
      if (await page.evaluate(`${chip}.getAttribute('aria-checked') === 'true'`)) return true;
      await page.clickSelector(`[data-palette-chip=${JSON.stringify(palette)}]`);
      return false;
    }, 20_000);
  }
  await page.clickSelector('[data-testid="theme-confirm"]');
  await page.waitFor('the theme dialog closed', `!document.querySelector('[aria-labelledby="theme-selection-title"]')`, 10_000);
}
