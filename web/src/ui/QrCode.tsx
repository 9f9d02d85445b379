// A QR code drawn as SVG modules. The matrix is built after the first paint, so "로딩 중..." shows until it is drawn.
import qrcode from 'qrcode-generator';
import { useEffect, useState } from 'react';

export type QrErrorCorrection = 'L' | 'M' | 'Q' | 'H';

// The dark modules of `value` as one SVG path in module units, and the matrix size.
export function qrPath(value: string, level: QrErrorCorrection): { path: string; modules: number } {
  const qr = qrcode(0, level);
  qr.addData(value);
  qr.make();
  const modules = qr.getModuleCount();
  let path = '';
  for (let row = 0; row < modules; row++) {
    for (let col = 0; col < modules; col++) if (qr.isDark(row, col)) path += `M${col} ${row}h1v1h-1z`;
  }
  return { path, modules };
}

export function QrCode({ value, size, level }: { value: string; size: number; level: QrErrorCorrection }) {
  const [drawn, setDrawn] = useState<{ value: string; path: string; modules: number } | null>(null);

  useEffect(() => {
    setDrawn({ value, ...qrPath(value, level) });
  }, [value, level]);

  if (!drawn || drawn.value !== value) {
    return (
      <div style={{ width: size, height: size, display: 'flex', alignItems: 'center', justifyContent: 'center' }}>
        로딩 중...
      </div>
    );
  }
  const quiet = 4;
  const span = drawn.modules + quiet * 2;
  return (
    <svg
      role="img"
      aria-label="QR"
      data-error-correction={level}
      width={size}
      height={size}
      viewBox={`${-quiet} ${-quiet} ${span} ${span}`}
      shapeRendering="crispEdges"
    >
      <rect x={-quiet} y={-quiet} width={span} height={span} fill="#ffffff" />
      <path d={drawn.path} fill="#000000" />
    </svg>
  );
}
