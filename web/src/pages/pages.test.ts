import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { pages } from '../../pages';

const webRoot = resolve(__dirname, '../..') + '/';
const parse = (page: string) => new DOMParser().parseFromString(readFileSync(webRoot + page, 'utf8'), 'text/html');

describe('page set', () => {
  it('has the 13 pages of the asset table', () => {
    expect(pages).toHaveLength(13);
    expect(new Set(pages).size).toBe(13);
  });

  it.each(pages.filter((page) => page !== 'index.html'))('%s mounts its React placeholder into root', (page) => {
    const doc = parse(page);
    expect(doc.title).not.toBe('');
    expect(doc.getElementById('root')).not.toBeNull();
    expect(doc.querySelector('script[type="module"]')?.textContent).toMatch(/mountPlaceholderPage\('\w+', '.+'\)/);
  });

  it('gives the main window and the overlay the titles of their windows', () => {
    expect(parse('index.html').title).toBe('Tovanta');
    expect(parse('studentOverlay.html').title).toBe('Orvel App');
  });
});
