import { cleanup } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { dismissSplash } from './splash';

afterEach(cleanup);

describe('the start-up splash', () => {
  it('the splash fades to transparent and is removed 500 ms later', () => {
    document.body.innerHTML = '<div id="pre-app-loading" style="opacity: 1"></div><div id="root"></div>';
    const later: [() => void, number][] = [];
    dismissSplash(document, (fn, ms) => later.push([fn, ms]));
    const splash = document.getElementById('pre-app-loading')!;
    expect(splash.style.opacity).toBe('0');
    expect(later.map(([, ms]) => ms)).toEqual([500]);
    later[0][0]();
    expect(document.getElementById('pre-app-loading')).toBeNull();
    dismissSplash(document, () => {
      throw new Error('nothing to remove');
    });
    document.body.innerHTML = '';
  });
});
