// The notices file from the bundle's module ids: the packages found (scoped ones too, virtual ids ignored) and
// each one's licence text, in name order.
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { noticesText, packageFoldersOf } from './thirdPartyLicenses';

describe('open-source notices file', () => {
  it('lists the bundled packages with their licence texts', () => {
    const root = join(mkdtempSync(join(tmpdir(), 'notices-')), 'node_modules');
    const pkg = (name: string, manifest: object, licence?: string) => {
      const folder = join(root, name);
      mkdirSync(folder, { recursive: true });
      writeFileSync(join(folder, 'package.json'), JSON.stringify({ name, ...manifest }));
      if (licence) writeFileSync(join(folder, 'LICENSE'), licence);
      return folder;
    };
    pkg('zeta', { version: '1.0.0', license: 'MIT' }, 'MIT License\nCopyright zeta');
    pkg('@scope/alpha', { version: '2.1.0', license: 'ISC' }, 'ISC text');
    pkg('bare', { version: '0.1.0' });
    const folders = packageFoldersOf([
      `${root}/zeta/index.js`,
      `${root}/zeta/lib/other.js?commonjs-proxy`,
      `\0${root}/@scope/alpha/dist/a.mjs`,
      `${root}/bare/b.js`,
      join(root, '..', 'src', 'app.tsx'),
      '\0vite/modulepreload-polyfill',
    ]);
    expect([...folders].sort()).toEqual([`${root}/@scope/alpha`, `${root}/bare`, `${root}/zeta`]);
    const text = noticesText(folders);
    expect(text.indexOf('@scope/alpha 2.1.0')).toBeLessThan(text.indexOf('bare 0.1.0'));
    expect(text.indexOf('bare 0.1.0')).toBeLessThan(text.indexOf('zeta 1.0.0'));
    expect(text).toContain('zeta 1.0.0\nLicense: MIT\n\nMIT License\nCopyright zeta');
    expect(text).toContain('bare 0.1.0\nLicense: see the package');
  });
});
