// Students as pages of the web build in one headless Chromium: the built web interface is served on the loopback
// origin the classroom stand-in accepts for pages (http://localhost:5173), and each student is a page in a browser
// context of its own (its own storage), with a minimal stand-in for the shell's script interface that answers the
// page's environment reads (the service address, the test-hooks switch) and nothing else. Every RTCPeerConnection the
// page makes is kept in window.__benchPeers for the decoded-frame count.
import { createReadStream, createWriteStream, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize, sep } from 'node:path';
import { launchChromium } from '../../e2e/chromium.mjs';

export const PAGE_ORIGIN_PORT = 5173;

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.mjs': 'text/javascript', '.css': 'text/css',
  '.json': 'application/json', '.png': 'image/png', '.jpg': 'image/jpeg', '.svg': 'image/svg+xml',
  '.mp4': 'video/mp4', '.woff2': 'font/woff2', '.woff': 'font/woff', '.wasm': 'application/wasm', '.ico': 'image/x-icon',
};

// Serves the files of `dist` (GET only, nothing outside it) on localhost:5173.
export async function serveWebBuild(dist) {
  const root = normalize(dist);
  const server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url, 'http://localhost').pathname);
    const file = normalize(join(root, path === '/' ? 'index.html' : path));
    let size = -1;
    try {
      if (file.startsWith(root + sep)) size = statSync(file).isFile() ? statSync(file).size : -1;
    } catch {
      size = -1;
    }
    if (request.method !== 'GET' || size < 0) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream', 'Content-Length': size });
    createReadStream(file).pipe(response);
  });
  await new Promise((resolve, reject) => server.once('error', reject).listen(PAGE_ORIGIN_PORT, '127.0.0.1', resolve));
  return { url: `http://localhost:${PAGE_ORIGIN_PORT}`, close: () => new Promise((resolve) => server.close(resolve)) };
}

// Runs in the page before its scripts.
function pageShell(env) {
  const noop = () => undefined;
  const listen = async () => noop;
  const current = {
    label: 'main',
    listen,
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
    core: { invoke: async (command, args) => (command === 'get_env_var' ? env[args?.name] ?? null : null) },
    event: { listen, once: listen, emit: async () => undefined, emitTo: async () => undefined },
    window: { getCurrent: () => windowObject, getCurrentWindow: () => windowObject, Window: { getByLabel: async () => null } },
  };
  const Native = window.RTCPeerConnection;
  window.__benchPeers = [];
  window.RTCPeerConnection = class extends Native {
    constructor(...args) {
      super(...args);
      window.__benchPeers.push(this);
    }
  };
}

export async function launchStudentBrowser() {
  return launchChromium();
}

// A student page of the web build at `pageUrl`, its service at `serviceUrl`, ready once the start-up screens are
// gone and its test hooks are in place.
// The page's console goes to `logPath`.
export async function openStudentPage(browser, pageUrl, serviceUrl, logPath) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.addInitScript(pageShell, {
    TOVANTA_E2E_HOOKS: '1', TOVANTA_SERVICE_URL: serviceUrl, TOVANTA_ACCOUNT_URL: serviceUrl, TOVANTA_SCHOOL_INFO_URL: serviceUrl,
  });
  const page = await context.newPage();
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

// Frames decoded so far by every video the page receives.
export function framesDecoded(page) {
  return page.evaluate(async () => {
    let total = 0;
    for (const pc of window.__benchPeers) {
      if (pc.connectionState === 'closed') continue;
      for (const report of (await pc.getStats()).values())
        if (report.type === 'inbound-rtp' && report.kind === 'video') total += report.framesDecoded ?? 0;
    }
    return total;
  });
}
