// The open-source notices file: for every npm package whose code the bundle holds, its name, version, licence and
// licence text, one after another in name order. Packages without a licence file still get their line.
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

export const NOTICES_FILE = 'THIRD-PARTY-LICENSES.txt';
const LICENCE_FILE = /^(licen[cs]e|copying|notice)(\.(md|txt))?$/i;

/** The package folders (…/node_modules/name or …/node_modules/@scope/name) the module ids lie in. */
export function packageFoldersOf(moduleIds: Iterable<string>): Set<string> {
  const folders = new Set<string>();
  for (const id of moduleIds) {
    const path = id.replace(/^\0/, '').split('?')[0].replace(/\\/g, '/');
    const match = /^(.*\/node_modules\/(?:@[^/]+\/)?[^/]+)\//.exec(path);
    if (match) folders.add(match[1]);
  }
  return folders;
}

export function noticesText(folders: Iterable<string>): string {
  const entries: { name: string; text: string }[] = [];
  for (const folder of folders) {
    let manifest: { name?: string; version?: string; license?: unknown };
    try {
      manifest = JSON.parse(readFileSync(join(folder, 'package.json'), 'utf8'));
    } catch {
      continue;
    }
    if (!manifest.name) continue;
    const licenceFile = existsSync(folder) ? readdirSync(folder).find((file) => LICENCE_FILE.test(file)) : undefined;
    const licence = licenceFile ? readFileSync(join(folder, licenceFile), 'utf8').trim() : '';
    const head = `${manifest.name} ${manifest.version ?? ''}`.trim();
    const kind = typeof manifest.license === 'string' ? manifest.license : 'see the package';
    entries.push({ name: manifest.name, text: `${head}\nLicense: ${kind}${licence ? `\n\n${licence}` : ''}` });
  }
  entries.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  const unique = entries.filter((entry, index) => index === 0 || entries[index - 1].name !== entry.name);
  const rule = `\n\n${'-'.repeat(72)}\n\n`;
  return `Open-source software in this application\n\n${unique.map((entry) => entry.text).join(rule)}\n`;
}
