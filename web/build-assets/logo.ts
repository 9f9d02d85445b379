// The application's logo, drawn here and written as a PNG: a rounded square in the brand's violet gradient with a
// white "T" and a small broadcast mark at its foot. Pure code (signed distances, 4 x 4 samples per pixel), so the
// build needs no image tool.
import { deflateSync } from 'node:zlib';

type Rgba = [number, number, number, number];

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes: Buffer): number {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff]! ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type: string, data: Buffer): Buffer {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

export function encodePng(width: number, height: number, pixel: (x: number, y: number) => Rgba): Buffer {
  const raw = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y++) {
    const row = y * (width * 4 + 1);
    for (let x = 0; x < width; x++) raw.set(pixel(x, y), row + 1 + x * 4);
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 6, 0, 0, 0], 8); // 8-bit RGBA
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// Signed distance to a rounded box centred at (cx, cy) with half sizes (hx, hy) and corner radius r.
function roundedBox(x: number, y: number, cx: number, cy: number, hx: number, hy: number, r: number): number {
  const qx = Math.abs(x - cx) - hx + r;
  const qy = Math.abs(y - cy) - hy + r;
  return Math.hypot(Math.max(qx, 0), Math.max(qy, 0)) + Math.min(Math.max(qx, qy), 0) - r;
}

// In units of a 1 x 1 square.
function logoSample(x: number, y: number): Rgba {
  if (roundedBox(x, y, 0.5, 0.5, 0.5, 0.5, 0.22) > 0) return [0, 0, 0, 0];
  const bar = roundedBox(x, y, 0.47, 0.3, 0.25, 0.065, 0.065);
  const stem = roundedBox(x, y, 0.47, 0.55, 0.068, 0.3, 0.068);
  const r = Math.hypot(x - 0.66, y - 0.8);
  const rings = Math.min(Math.abs(r - 0.1), Math.abs(r - 0.19)) - 0.025;
  const arcs = Math.max(rings, 0.66 - x, y - 0.8);
  const dot = r - 0.035;
  if (Math.min(bar, stem, arcs, dot) <= 0) return [255, 255, 255, 255];
  const t = (x + y) / 2;
  return [Math.round(107 + 48 * t), Math.round(78 + 45 * t), 255, 255];
}

export function drawLogo(size: number): Buffer {
  const n = 4;
  return encodePng(size, size, (px, py) => {
    const sum = [0, 0, 0, 0];
    for (let i = 0; i < n; i++) {
      for (let j = 0; j < n; j++) {
        const s = logoSample((px + (i + 0.5) / n) / size, (py + (j + 0.5) / n) / size);
        for (let c = 0; c < 3; c++) sum[c]! += s[c]! * s[3];
        sum[3]! += s[3];
      }
    }
    const alpha = sum[3]!;
    if (alpha === 0) return [0, 0, 0, 0];
    return [sum[0]! / alpha, sum[1]! / alpha, sum[2]! / alpha, alpha / (n * n)].map(Math.round) as Rgba;
  });
}
