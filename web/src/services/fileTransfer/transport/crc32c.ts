// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78) over file bytes: the checksum every received file is
// checked against. Pure; any thread.
const POLYNOMIAL = 0x82f63b78;
const INITIAL = 0xffffffff;

const TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n += 1) {
    let c = n;
    for (let bit = 0; bit < 8; bit += 1) c = c & 1 ? (c >>> 1) ^ POLYNOMIAL : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

// `running` starts at `Crc32c.start`; 0 is a register value like any other (a sum over many chunks can pass it).
function update(running: number, bytes: Uint8Array): number {
  let crc = running >>> 0;
  for (let i = 0; i < bytes.length; i += 1) crc = TABLE[(crc ^ bytes[i]!) & 0xff]! ^ (crc >>> 8);
  return crc >>> 0;
}

function finalize(running: number): string {
  return ((running ^ INITIAL) >>> 0).toString(16).padStart(8, '0');
}

function calculate(bytes: Uint8Array): string {
  return finalize(update(INITIAL, bytes));
}

export const Crc32c = {
  start: INITIAL,
  // Eight lower-case hexadecimal digits.
  calculate,
  update,
  finalize,
  verify: (bytes: Uint8Array, expected: string): boolean => calculate(bytes) === expected.toLowerCase(),
};
