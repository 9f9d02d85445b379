// Builds every icon file of the icon table: "/assets/icon/<size>-<name>.svg", the two unsized files and the
// skeleton illustrations, from lucide-static's SVG sources coloured per variant. Throws on a name the table does
// not map, so a new icon name fails the build instead of being answered with something else.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { drawIcon } from './drawings.ts';
import {
  COLOURS,
  ICON_SIZES,
  ICON_SOURCES,
  type IconSource,
  SKELETONS,
  UNSIZED_ICONS,
  VARIANT_COLOURS,
  VARIANT_PARTS,
} from './iconTable.ts';

const lucideRoot = dirname(createRequire(import.meta.url).resolve('lucide-static/package.json'));

export const ICON_LICENCE_PATH = join(lucideRoot, 'LICENSE');

const sourceCache = new Map<string, string>();
function lucideSource(name: string): string {
  let text = sourceCache.get(name);
  if (text === undefined) {
    text = readFileSync(join(lucideRoot, 'icons', `${name}.svg`), 'utf8');
    sourceCache.set(name, text);
  }
  return text;
}

// The drawing elements of one lucide icon (what lies inside its <svg>).
function lucideBody(name: string): string {
  const text = lucideSource(name);
  const open = text.indexOf('>', text.indexOf('<svg')) + 1;
  return text.slice(open, text.lastIndexOf('</svg>')).trim();
}

function lucideIcon(name: string, size: number, colour: string, filled: boolean): string {
  const licence = lucideSource(name).match(/<!--[^]*?-->/)?.[0] ?? '';
  return (
    `${licence}\n<svg xmlns="http://www.w3.org/2000/svg" width="${size}" height="${size}" viewBox="0 0 24 24" ` +
    `fill="${filled ? colour : 'none'}" stroke="${colour}" stroke-width="2" stroke-linecap="round" ` +
    `stroke-linejoin="round">\n  ${lucideBody(name)}\n</svg>\n`
  );
}

// Splits "arrow-down-a-w" into the base "arrow-down" and the variant "a-w".
export function splitVariant(name: string): { base: string; variant: string } {
  const parts = name.split('-');
  const variant: string[] = [];
  while (parts.length > 1 && VARIANT_PARTS.includes(parts[parts.length - 1]!)) variant.unshift(parts.pop()!);
  return { base: parts.join('-'), variant: variant.join('-') };
}

function render(name: string, source: IconSource | undefined, variant: string, size: number): string {
  if (!source) throw new Error(`icon table maps no source for "${name}"`);
  const colour = source.colour ?? VARIANT_COLOURS[variant];
  if (!colour) throw new Error(`icon "${name}": no colour for variant "${variant}"`);
  if ('drawn' in source) return drawIcon(source.drawn, size, colour);
  return lucideIcon(source.lucide, size, colour, source.filled === true || variant === 's');
}

function skeleton(icons: readonly string[]): string {
  const step = 72;
  const left = 120 - (icons.length * step - 8) / 2;
  const art = icons
    .map(
      (icon, i) =>
        `<svg x="${left + i * step}" y="54" width="64" height="64" viewBox="0 0 24 24" fill="none" ` +
        `stroke="${i === 0 ? COLOURS.accent : COLOURS.hover}" stroke-width="1.5" stroke-linecap="round" ` +
        `stroke-linejoin="round">${lucideBody(icon)}</svg>`,
    )
    .join('');
  return (
    '<svg xmlns="http://www.w3.org/2000/svg" width="240" height="180" viewBox="0 0 240 180">' +
    '<rect x="8" y="8" width="224" height="164" rx="24" fill="#F4F1FF"/>' +
    '<circle cx="120" cy="86" r="58" fill="#E9E3FF"/>' +
    '<rect x="64" y="140" width="112" height="8" rx="4" fill="#DCD4FF"/>' +
    `${art}</svg>\n`
  );
}

// Path below the output folder → file text.
export function buildIcons(): Map<string, string> {
  const files = new Map<string, string>();
  for (const [size, names] of Object.entries(ICON_SIZES)) {
    for (const name of names) {
      const { base, variant } = splitVariant(name);
      files.set(`assets/icon/${size}-${name}.svg`, render(name, ICON_SOURCES[base], variant, Number(size)));
    }
  }
  for (const [name, source] of Object.entries(UNSIZED_ICONS)) {
    files.set(`assets/icon/${name}.svg`, render(name, source, '', 24));
  }
  for (const [name, icons] of Object.entries(SKELETONS)) {
    files.set(`assets/icon/skeleton/${name}.svg`, skeleton(icons));
  }
  return files;
}
