// Vite plugin: adds the files the build makes itself to the output: the icon set with its licence, the logo, and
// the font's licence (the font files come in through the page's style sheet), and the open-source notices of the
// bundled packages.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import type { Plugin } from 'vite';
import { buildIcons, ICON_LICENCE_PATH } from './icons.ts';
import { drawLogo } from './logo.ts';
import { NOTICES_FILE, noticesText, packageFoldersOf } from './thirdPartyLicenses.ts';

const FONT_LICENCE_PATH = createRequire(import.meta.url).resolve('pretendard/dist/LICENSE.txt');

export function ownAssets(): Plugin {
  return {
    name: 'tovanta-own-assets',
    apply: 'build',
    generateBundle() {
      for (const [fileName, source] of buildIcons()) this.emitFile({ type: 'asset', fileName, source });
      this.emitFile({ type: 'asset', fileName: 'assets/icon/LICENSE.txt', source: readFileSync(ICON_LICENCE_PATH) });
      this.emitFile({ type: 'asset', fileName: 'assets/logo/logo.png', source: drawLogo(256) });
      this.emitFile({ type: 'asset', fileName: 'assets/font/LICENSE.txt', source: readFileSync(FONT_LICENCE_PATH) });
      const notices = noticesText(packageFoldersOf(this.getModuleIds()));
      this.emitFile({ type: 'asset', fileName: NOTICES_FILE, source: notices });
    },
  };
}
