import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { pages } from '../../pages';
import { startPage } from './bootstrap';

const webRoot = resolve(__dirname, '../..') + '/';

afterEach(() => {
  delete window.__ORVEL__;
  document.documentElement.removeAttribute('data-shell');
  document.body.innerHTML = '';
});

function contextMenuCancelled(): boolean {
  const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
  document.body.dispatchEvent(event);
  return event.defaultPrevented;
}

describe('startPage', () => {
  it('suppresses the context menu only inside the shell', () => {
    expect(startPage('main').insideShell).toBe(false);
    expect(document.documentElement.dataset.shell).toBe('browser');
    expect(contextMenuCancelled()).toBe(false);

    window.__ORVEL__ = {};
    expect(startPage('main').insideShell).toBe(true);
    expect(document.documentElement.dataset.shell).toBe('desktop');
    expect(contextMenuCancelled()).toBe(true);
  });

  it('marks only its own placeholder ready', () => {
    document.body.innerHTML = '<div id="page-placeholder" data-page="timer">Timer</div>';
    startPage('stopwatch');
    expect(document.getElementById('page-placeholder')?.dataset.ready).toBeUndefined();
    startPage('timer');
    expect(document.getElementById('page-placeholder')?.dataset.ready).toBe('true');
  });
});

describe('page set', () => {
  it.each(pages)('%s has a title, a visible placeholder and starts through the bootstrap', (page) => {
    const doc = new DOMParser().parseFromString(readFileSync(webRoot + page, 'utf8'), 'text/html');
    expect(doc.title).not.toBe('');
    const placeholder = doc.getElementById('page-placeholder');
    expect(placeholder?.textContent?.trim()).not.toBe('');
    const script = doc.querySelector('script[type="module"]')?.textContent ?? '';
    expect(script).toContain(`startPage('${placeholder?.dataset.page}')`);
  });

  it('gives the main window the application title', () => {
    const doc = new DOMParser().parseFromString(readFileSync(webRoot + 'index.html', 'utf8'), 'text/html');
    expect(doc.title).toBe('Tovanta');
  });
});
