import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { JSDOM } from 'jsdom';
import { describe, expect, it } from 'vitest';

const html = readFileSync(resolve(__dirname, '../../index.html'), 'utf8');

// The page as a browser runs it: its classic inline script runs, module scripts do not.
function loadPage(insideShell: boolean): JSDOM {
  return new JSDOM(html, {
    runScripts: 'dangerously',
    beforeParse(window) {
      if (insideShell) (window as unknown as { __ORVEL__: object }).__ORVEL__ = {};
    },
  });
}

function contextMenuCancelled(dom: JSDOM, target: Element): boolean {
  const event = new dom.window.MouseEvent('contextmenu', { bubbles: true, cancelable: true });
  target.dispatchEvent(event);
  return event.defaultPrevented;
}

describe('main page', () => {
  it('cancels the context menu only inside the shell', () => {
    for (const insideShell of [false, true]) {
      const dom = loadPage(insideShell);
      const doc = dom.window.document;
      for (const target of [doc.body, doc.getElementById('root')!, doc.getElementById('splash-video')!]) {
        expect(contextMenuCancelled(dom, target), `inside shell: ${insideShell}`).toBe(insideShell);
      }
    }
  });

  it('shows the draggable splash above an empty root, then the inline script', () => {
    const doc = loadPage(false).window.document;
    expect(doc.title).toBe('Tovanta');
    expect(doc.querySelector('link[rel="icon"]')?.getAttribute('href')).toBe('/favicon.png');
    const order = [...doc.body.children].map((element) => element.id || element.tagName);
    expect(order).toEqual(['pre-app-loading', 'root', 'SCRIPT']);
    expect(doc.getElementById('root')?.childNodes).toHaveLength(0);

    const video = doc.getElementById('splash-video') as HTMLVideoElement;
    expect(video.parentElement?.id).toBe('pre-app-loading');
    for (const flag of ['autoplay', 'muted', 'loop', 'playsinline']) expect(video.hasAttribute(flag), flag).toBe(true);
    expect(video.getAttribute('poster')).toBe('/in-app-loading-poster.jpg');
    expect(video.querySelector('source')?.getAttribute('src')).toBe('/in-app-loading.mp4');
    expect(doc.getElementById('app-loading-fallback')?.textContent).toBe('Loading Tovanta...');
    for (const id of ['pre-app-loading', 'splash-video', 'app-loading-fallback']) {
      expect(doc.getElementById(id)?.hasAttribute('data-orvel-drag-region'), id).toBe(true);
    }
  });
});
