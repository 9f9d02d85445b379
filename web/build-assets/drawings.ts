// Icons of our own drawing, for names no open icon fits: the stopwatch face in parts, plain marks for the sites of
// the bookmark bar, a panel shape and a spinner. Each returns a whole SVG document.
import type { Drawing } from './iconTable.ts';

const svg = (size: number, box: number, body: string) =>
  `<svg xmlns="http://www.w3.org/2000/svg" width="${size}" height="${size}" viewBox="0 0 ${box} ${box}">${body}</svg>\n`;

function watchTicks(colour: string): string {
  const ticks: string[] = [];
  for (let i = 0; i < 60; i++) {
    const long = i % 5 === 0;
    const angle = (i * Math.PI) / 30;
    const inner = long ? 150 : 164;
    const [sin, cos] = [Math.sin(angle), Math.cos(angle)];
    const p = (r: number) => `${(200 + r * sin).toFixed(1)} ${(200 - r * cos).toFixed(1)}`;
    ticks.push(
      `<path d="M${p(inner)}L${p(174)}" stroke="${colour}" stroke-width="${long ? 6 : 2}" stroke-linecap="round"/>`,
    );
  }
  return ticks.join('');
}

// A hand pointing up from the centre of the 400-unit face; the page rotates it about the centre.
const hand = (length: number, width: number, colour: string, tail = 0) =>
  svg(
    400,
    400,
    `<path d="M200 ${200 + tail}V${200 - length}" stroke="${colour}" stroke-width="${width}" ` +
      'stroke-linecap="round"/>',
  );

export function drawIcon(drawing: Drawing, size: number, colour: string): string {
  switch (drawing) {
    case 'watch-base':
      return svg(
        size,
        400,
        '<circle cx="200" cy="200" r="186" fill="#FFFFFF" stroke="#E4E4EA" stroke-width="12"/>' + watchTicks('#3A3A44'),
      );
    case 'watch-hour-hand':
      return hand(90, 12, '#242424');
    case 'watch-minute-hand':
      return hand(140, 8, '#242424');
    case 'watch-second-hand':
      return hand(160, 3, '#FF647B', 30);
    case 'watch-hour-point':
      return svg(400, 400, '<circle cx="200" cy="200" r="12" fill="#FF647B" stroke="#FFFFFF" stroke-width="4"/>');
    case 'monogram-g':
    case 'monogram-n': {
      const letter = drawing === 'monogram-g' ? 'G' : 'N';
      return svg(
        size,
        24,
        `<circle cx="12" cy="12" r="10" fill="none" stroke="${colour}" stroke-width="2"/>` +
          `<text x="12" y="16.2" text-anchor="middle" font-family="sans-serif" font-weight="700" font-size="11" ` +
          `fill="${colour}">${letter}</text>`,
      );
    }
    case 'code-host':
      return svg(
        size,
        24,
        `<rect x="2" y="3" width="20" height="18" rx="4" fill="none" stroke="${colour}" ` +
          'stroke-width="2"/><path d="M9 9 6 12l3 3M15 9l3 3-3 3" fill="none" stroke="' +
          colour +
          '" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>',
      );
    case 'video-site':
      return svg(
        size,
        24,
        `<rect x="2" y="5" width="20" height="14" rx="4" fill="none" stroke="${colour}" ` +
          `stroke-width="2"/><path d="M10 9v6l5-3z" fill="${colour}"/>`,
      );
    case 'rectangle':
      return svg(size, 24, '<rect x="1" y="1" width="22" height="22" rx="6" fill="#F1EEFF" stroke="#DCD4FF"/>');
    case 'spinner':
      return svg(
        size,
        24,
        `<circle cx="12" cy="12" r="9" fill="none" stroke="${colour}" stroke-opacity="0.2" ` +
          `stroke-width="3"/><path d="M12 3a9 9 0 0 1 9 9" fill="none" stroke="${colour}" stroke-width="3" ` +
          'stroke-linecap="round"><animateTransform attributeName="transform" type="rotate" from="0 12 12" ' +
          'to="360 12 12" dur="0.9s" repeatCount="indefinite"/></path>',
      );
  }
}
