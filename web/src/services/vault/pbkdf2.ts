// PBKDF2-HMAC-SHA-256 for PIN hashes and record keys. The page's web cryptography derives the bytes when it is
// present; the own implementation below is the fallback for engines without it and gives the same bytes. It is
// written for speed (the HMAC pads are hashed once, each iteration costs two compressions) and hands the page's event
// loop back every few hundred iterations so that a long derivation does not freeze the page. Single page thread.

const K = new Uint32Array([
  0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5, 0xd807aa98,
  0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786,
  0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8,
  0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
  0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819,
  0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a,
  0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
  0xc67178f2,
]);
const INITIAL = [0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19];

const schedule = new Uint32Array(64);

// One SHA-256 compression of the 16 words in `block` into `state`.
function compress(state: Uint32Array, block: Uint32Array): void {
  const w = schedule;
  for (let i = 0; i < 16; i++) w[i] = block[i];
  for (let i = 16; i < 64; i++) {
    const a = w[i - 15];
    const b = w[i - 2];
    const s0 = ((a >>> 7) | (a << 25)) ^ ((a >>> 18) | (a << 14)) ^ (a >>> 3);
    const s1 = ((b >>> 17) | (b << 15)) ^ ((b >>> 19) | (b << 13)) ^ (b >>> 10);
    w[i] = (w[i - 16] + s0 + w[i - 7] + s1) | 0;
  }
  let a = state[0],
    b = state[1],
    c = state[2],
    d = state[3],
    e = state[4],
    f = state[5],
    g = state[6],
    h = state[7];
  for (let i = 0; i < 64; i++) {
    const S1 = ((e >>> 6) | (e << 26)) ^ ((e >>> 11) | (e << 21)) ^ ((e >>> 25) | (e << 7));
    const t1 = (h + S1 + ((e & f) ^ (~e & g)) + K[i] + w[i]) | 0;
    const S0 = ((a >>> 2) | (a << 30)) ^ ((a >>> 13) | (a << 19)) ^ ((a >>> 22) | (a << 10));
    const t2 = (S0 + ((a & b) ^ (a & c) ^ (b & c))) | 0;
    h = g;
    g = f;
    f = e;
    e = (d + t1) | 0;
    d = c;
    c = b;
    b = a;
    a = (t1 + t2) | 0;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

// SHA-256 of `data`, continuing from `state` after `prefixBytes` bytes were already hashed into it.
function hashFrom(state: Uint32Array, prefixBytes: number, data: Uint8Array): Uint32Array {
  const out = new Uint32Array(state);
  const total = prefixBytes + data.length;
  const padded = new Uint8Array(Math.ceil((data.length + 9) / 64) * 64);
  padded.set(data);
  padded[data.length] = 0x80;
  const view = new DataView(padded.buffer);
  view.setUint32(padded.length - 8, Math.floor((total * 8) / 0x1_0000_0000));
  view.setUint32(padded.length - 4, (total * 8) >>> 0);
  const block = new Uint32Array(16);
  for (let offset = 0; offset < padded.length; offset += 64) {
    for (let i = 0; i < 16; i++) block[i] = view.getUint32(offset + i * 4);
    compress(out, block);
  }
  return out;
}

export function sha256(data: Uint8Array): Uint8Array {
  return wordsToBytes(hashFrom(new Uint32Array(INITIAL), 0, data));
}

function wordsToBytes(words: Uint32Array): Uint8Array {
  const bytes = new Uint8Array(words.length * 4);
  const view = new DataView(bytes.buffer);
  words.forEach((word, i) => view.setUint32(i * 4, word));
  return bytes;
}

// The states after the key's inner and outer pad blocks: every HMAC with this key starts from them.
function hmacStates(key: Uint8Array): { inner: Uint32Array; outer: Uint32Array } {
  const block = new Uint8Array(64);
  block.set(key.length > 64 ? sha256(key) : key);
  const padState = (pad: number) => {
    const state = new Uint32Array(INITIAL);
    const words = new Uint32Array(16);
    const view = new DataView(block.buffer);
    for (let i = 0; i < 16; i++) words[i] = (view.getUint32(i * 4) ^ (pad * 0x01010101)) >>> 0;
    compress(state, words);
    return state;
  };
  return { inner: padState(0x36), outer: padState(0x5c) };
}

export type YieldToPage = () => Promise<void>;

// Hands the event loop back without the minimum delay that nested timers get.
const yieldToPage: YieldToPage = () =>
  new Promise((resolve) => {
    if (typeof MessageChannel === 'undefined') {
      setTimeout(resolve, 0);
      return;
    }
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });

// How many iterations run between two yields: short derivations yield less often.
export function yieldInterval(iterations: number): number {
  if (iterations <= 5_000) return 1_000;
  if (iterations <= 10_000) return 500;
  return 200;
}

// PBKDF2-HMAC-SHA-256 without web cryptography.
export async function ownPbkdf2Sha256(
  password: Uint8Array,
  salt: Uint8Array,
  iterations: number,
  lengthBytes: number,
  pause: YieldToPage = yieldToPage,
): Promise<Uint8Array> {
  if (!Number.isInteger(iterations) || iterations < 1) throw new Error(`invalid iteration count ${iterations}`);
  const { inner, outer } = hmacStates(password);
  const every = yieldInterval(iterations);
  const out = new Uint8Array(lengthBytes);
  // Single-block messages of 32 bytes after a 64-byte pad: the padding and length (768 bits) never change.
  const innerBlock = new Uint32Array(16);
  const outerBlock = new Uint32Array(16);
  for (const block of [innerBlock, outerBlock]) {
    block[8] = 0x80000000;
    block[15] = 768;
  }
  const state = new Uint32Array(8);
  const sum = new Uint32Array(8);
  const blocks = Math.ceil(lengthBytes / 32);
  let done = 0;
  for (let index = 1; index <= blocks; index++) {
    const first = new Uint8Array(salt.length + 4);
    first.set(salt);
    new DataView(first.buffer).setUint32(salt.length, index);
    const u = hashFrom(outer, 64, wordsToBytes(hashFrom(inner, 64, first)));
    sum.set(u);
    for (let i = 1; i < iterations; i++) {
      innerBlock.set(u);
      state.set(inner);
      compress(state, innerBlock);
      outerBlock.set(state);
      u.set(outer);
      compress(u, outerBlock);
      for (let j = 0; j < 8; j++) sum[j] ^= u[j];
      if (++done % every === 0) await pause();
    }
    const bytes = wordsToBytes(sum);
    out.set(bytes.subarray(0, Math.min(32, lengthBytes - (index - 1) * 32)), (index - 1) * 32);
  }
  return out;
}

export function webCryptoSubtle(): SubtleCrypto | null {
  const subtle = (globalThis as { crypto?: Crypto }).crypto?.subtle;
  return subtle && typeof subtle.deriveBits === 'function' ? subtle : null;
}

// A view, not its ArrayBuffer: engines check buffers by realm, views by their internal slots.
const asBuffer = (bytes: Uint8Array): Uint8Array<ArrayBuffer> => new Uint8Array(bytes);

export async function webCryptoPbkdf2Sha256(
  subtle: SubtleCrypto,
  password: Uint8Array,
  salt: Uint8Array,
  iterations: number,
  lengthBytes: number,
): Promise<Uint8Array> {
  const base = await subtle.importKey('raw', asBuffer(password), 'PBKDF2', false, ['deriveBits']);
  const bits = await subtle.deriveBits(
    { name: 'PBKDF2', hash: 'SHA-256', salt: asBuffer(salt), iterations },
    base,
    lengthBytes * 8,
  );
  return new Uint8Array(bits);
}

// Web cryptography when the page has it, else the own implementation: the same bytes either way.
export async function pbkdf2Sha256(
  password: Uint8Array,
  salt: Uint8Array,
  iterations: number,
  lengthBytes: number,
): Promise<Uint8Array> {
  const subtle = webCryptoSubtle();
  if (subtle) return webCryptoPbkdf2Sha256(subtle, password, salt, iterations, lengthBytes);
  return ownPbkdf2Sha256(password, salt, iterations, lengthBytes);
}
