import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { pages } from '../../pages';

const webRoot = resolve(__dirname, '../..') + '/';
const parse = (page: string) => new DOMParser().parseFromString(readFileSync(webRoot + page, 'utf8'), 'text/html');

describe('page set', () => {
  it('has the 13 pages of the asset table', () => {
    expect(pages).toHaveLength(13);
    expect(new Set(pages).size).toBe(13);
  });

  const toolPages = [
    'timer',
    'stopwatch',
    'trash',
    'fullscreenExitConfirm',
    'circleMenu',
    'floatingBar',
    'drawingCanvas',
    'drawingControl',
    'drawingSettings',
    'imageSelectMenu',
  ]
    .map((name) => `src/orvel/ui/${name}.html`)
    .concat('studentOverlay.html');

  const browserWindow = 'src/orvel/ui/browserWindow.html';

  it('starts the browser window from its own module on the window’s background', () => {
    const doc = parse(browserWindow);
    expect(doc.title).toBe('Tovanta');
    expect(doc.getElementById('root')).not.toBeNull();
    expect(doc.querySelector('script[type="module"]')?.getAttribute('src')).toBe('/src/pages/browserWindow/main.tsx');
    expect(doc.querySelector('style')?.textContent).toContain('#0a0e27');
  });

  it('has no page left without its own interface', () => {
    expect(
      pages.filter((page) => page !== 'index.html' && page !== browserWindow && !toolPages.includes(page)),
    ).toEqual([]);
  });

  // The small tool windows open fast: each page loads only its own script and style from beside it.
  it.each(toolPages)('%s loads only its own script and style', (page) => {
    const doc = parse(page);
    expect(doc.title).not.toBe('');
    const scripts = [...doc.querySelectorAll('script')];
    expect(scripts).toHaveLength(1);
    expect(scripts[0].getAttribute('src')).toMatch(/^\.\/(src\/orvel\/ui\/)?\w+\/main\.ts$/);
    const styles = [...doc.querySelectorAll('link[rel="stylesheet"]')].map((l) => l.getAttribute('href'));
    expect(styles.every((href) => href?.startsWith('./'))).toBe(true);
  });

  it('gives the main window and the overlay the titles of their windows', () => {
    expect(parse('index.html').title).toBe('Tovanta');
    expect(parse('studentOverlay.html').title).toBe('Orvel App');
  });

  // Every module a tool page reaches, followed through its relative imports: none outside the pages' own folder.
  it.each(toolPages)('%s reaches no module of the main interface', (page) => {
    const seen = new Set<string>();
    const visit = (file: string) => {
      if (seen.has(file)) return;
      seen.add(file);
      for (const [, spec] of readFileSync(file, 'utf8').matchAll(/from '([^']+)'/g)) {
        expect(spec.startsWith('.'), `${file} imports ${spec}`).toBe(true);
        visit(resolve(dirname(file), spec.endsWith('.ts') ? spec : `${spec}.ts`));
      }
    };
    const src = parse(page).querySelector('script')!.getAttribute('src')!;
    visit(resolve(webRoot, dirname(page), src));
    for (const file of seen) expect(file.startsWith(webRoot + 'src/orvel/ui/')).toBe(true);
    expect(seen.size).toBeGreaterThan(1);
  });
});
