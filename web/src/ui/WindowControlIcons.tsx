// The window-control glyphs, drawn rather than loaded so they take the button's colour: 10 by 10 with 1.2 px round
// strokes, and a 12 by 12 plus.
import type { ReactNode } from 'react';

interface GlyphProps {
  color?: string;
  size?: number;
}

function Glyph({ box, color, size, name, children }: GlyphProps & { box: number; name: string; children: ReactNode }) {
  const shown = size ?? box;
  return (
    <svg
      data-testid={`window-icon-${name}`}
      width={shown}
      height={shown}
      viewBox={`0 0 ${box} ${box}`}
      fill="none"
      stroke={color ?? 'currentColor'}
      strokeWidth={1.2}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {children}
    </svg>
  );
}

export const MinimizeIcon = (props: GlyphProps) => (
  <Glyph box={10} name="minimize" {...props}>
    <path d="M1 5h8" />
  </Glyph>
);

export const MaximizeIcon = (props: GlyphProps) => (
  <Glyph box={10} name="maximize" {...props}>
    <rect x={1} y={1} width={8} height={8} />
  </Glyph>
);

// The window in front, lower left; the one behind shows above and to the right of it.
export const RestoreIcon = (props: GlyphProps) => (
  <Glyph box={10} name="restore" {...props}>
    <rect x={1} y={3} width={6} height={6} />
    <path d="M3 3V1h6v6H7" />
  </Glyph>
);

export const CloseIcon = (props: GlyphProps) => (
  <Glyph box={10} name="close" {...props}>
    <path d="M1 1l8 8M9 1L1 9" />
  </Glyph>
);

export const PlusIcon = (props: GlyphProps) => (
  <Glyph box={12} name="plus" {...props}>
    <path d="M6 1.5v9M1.5 6h9" />
  </Glyph>
);
