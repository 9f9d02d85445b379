// Scripted students: pages of the web build in one headless Chromium whose shell script interface hands the lane
// commands and the student thumbnail commands to student_lanes (one process for every student, a lane runtime per
// student) and delivers that process's capture frames to the page's listeners. The gate read answers as a shell
// with the native engine does; every other command answers null, as the other benches' page shells do.
import { spawn } from 'node:child_process';
import { createWriteStream } from 'node:fs';
import { createInterface } from 'node:readline';

const FORWARDED = /^(screenshare_libdatachannel_runtime_|student_thumbnail_)/;

// The native side of every student: request lines out, replies and capture events back.
export function startStudentLanes(exe, logPath) {
  const child = spawn(exe, [], { stdio: ['pipe', 'pipe', 'pipe'], env: { ...process.env, TOVANTA_LOG: 'warn' } });
  const log = createWriteStream(logPath);
  child.stderr.pipe(log);
  const pending = new Map();
  const eventSinks = new Map();
  const sentBytes = new Map();
  let nextId = 1;
  createInterface({ input: child.stdout }).on('line', (line) => {
    let message;
    try {
      message = JSON.parse(line);
    } catch {
      return;
    }
    if (message.type === 'reply' || message.type === 'encode') {
      pending.get(message.id)?.(message);
      pending.delete(message.id);
    } else if (message.type === 'event') {
      eventSinks.get(message.student)?.(message.name, message.payload);
    } else if (message.type === 'sent') {
      const sizes = sentBytes.get(message.student) ?? [];
      sizes.push(message.bytes);
      sentBytes.set(message.student, sizes);
    } else if (message.type === 'log') {
      log.write(`${message.target} ${message.message}\n`);
    }
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const request = (message) =>
    new Promise((resolve) => {
      const id = nextId++;
      pending.set(id, resolve);
      child.stdin.write(`${JSON.stringify({ ...message, id })}\n`);
    });
  return {
    request,
    onEvents: (student, sink) => eventSinks.set(student, sink),
    // Lane payload sizes the students handed to their lanes so far.
    sentBytes,
    async encodeCpuNs(iterations) {
      const reply = await request({ type: 'encode', iterations });
      if (reply.error) throw new Error(`the reference encode failed: ${reply.error}`);
      return reply;
    },
    async quit() {
      child.stdin.end(`${JSON.stringify({ type: 'quit' })}\n`);
      const timer = new Promise((resolve) => setTimeout(resolve, 10_000, false));
      if (!(await Promise.race([exited.then(() => true), timer]))) child.kill('SIGKILL');
      log.end();
    },
  };
}

// Runs in the page before its scripts: the shell interface, commands through the page's binding.
function pageShell(env) {
  const listeners = new Map();
  const noop = () => undefined;
  const listen = async (name, handler) => {
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(handler);
    return () => listeners.get(name)?.delete(handler);
  };
  let eventId = 0;
  window.__roadEmit = (name, payload) => {
    for (const handler of listeners.get(name) ?? []) handler({ event: name, id: ++eventId, payload });
  };
  const toBase64 = (bytes) => {
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
  };
  const invoke = async (command, args, options) => {
    if (command === 'get_env_var') return env[args?.name] ?? null;
    if (command === 'screenshare_broadcast_get_backend_info') return { backend: 'student-lanes' };
    if (!env.forwarded.test(command)) return null;
    const raw = args instanceof Uint8Array ? toBase64(args) : null;
    const reply = await window.__roadInvoke(command, raw === null ? args ?? {} : null, raw, options?.headers ?? null);
    if (reply.startsWith('rejected: ')) throw new Error(reply.slice('rejected: '.length));
    return JSON.parse(reply);
  };
  const current = {
    label: 'main',
    listen: async () => noop,
    emit: async () => undefined,
    isVisible: async () => true,
    isMaximized: async () => false,
    isMinimized: async () => false,
    isFullscreen: async () => false,
    isFocused: async () => true,
    outerPosition: async () => ({ x: 0, y: 0 }),
    outerSize: async () => ({ width: innerWidth, height: innerHeight }),
  };
  const windowObject = new Proxy(current, { get: (target, key) => (key in target ? target[key] : async () => undefined) });
  window.__ORVEL__ = {
    core: { invoke },
    event: { listen, once: listen, emit: async () => undefined, emitTo: async () => undefined },
    window: { getCurrent: () => windowObject, getCurrentWindow: () => windowObject, Window: { getByLabel: async () => null } },
  };
}

// A student page of the web build at `pageUrl`, its service at `serviceUrl`, its native side in `lanes` under the
// name `student`, ready once the start-up screens are gone. The page's console goes to `logPath`.
export async function openStudentPage(browser, { pageUrl, serviceUrl, lanes, student, logPath }) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.exposeBinding('__roadInvoke', async (_source, command, args, raw, headers) => {
    const message = raw === null ? { student, command, args } : { student, command, raw, headers };
    return (await lanes.request(message)).reply;
  });
  // A RegExp does not cross into the page: the forwarded commands go as its source.
  await context.addInitScript(
    `(${pageShell})(Object.assign(${JSON.stringify({
      TOVANTA_E2E_HOOKS: '1', TOVANTA_SERVICE_URL: serviceUrl, TOVANTA_ACCOUNT_URL: serviceUrl,
      TOVANTA_SCHOOL_INFO_URL: serviceUrl,
    })}, { forwarded: new RegExp(${JSON.stringify(FORWARDED.source)}) }))`,
  );
  const page = await context.newPage();
  lanes.onEvents(student, (name, payload) => {
    page.evaluate(([n, p]) => window.__roadEmit(n, p), [name, payload]).catch(() => undefined);
  });
  const log = createWriteStream(logPath);
  page.on('console', (message) => log.write(`${new Date().toISOString()} ${message.type()} ${message.text()}\n`));
  page.on('pageerror', (error) => log.write(`${new Date().toISOString()} pageerror ${error.stack ?? error.message}\n`));
  page.on('close', () => log.end());
  await page.goto(`${pageUrl}/index.html`);
  await page.waitForFunction(() => window.__tovantaE2E !== undefined, null, { timeout: 60_000 });
  await page.waitForFunction(
    () => !document.querySelector('#pre-app-loading') && !document.querySelector('[data-testid="loading-overlay"]'),
    null, { timeout: 60_000 });
  return page;
}
