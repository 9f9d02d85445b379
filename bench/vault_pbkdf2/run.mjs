// PIN hashing cost: 100,000 iterations of PBKDF2-HMAC-SHA-256 in the vault's own implementation (the fallback for
// engines without web cryptography, yielding to the event loop as it does in the page) against web cryptography.
// Prints both times and their ratio; exits non-zero when the two give different bytes. Not a test: run it with
// `node bench/vault_pbkdf2/run.mjs` (after `npm ci` in web/) or `cmake --build <dir> --target vault_pbkdf2_bench`.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const ITERATIONS = 100_000;
const RUNS = Number(process.env.TOVANTA_BENCH_RUNS ?? 5);

// The module is plain TypeScript without imports: transpiled in memory with the web workspace's compiler.
const source = fileURLToPath(new URL('../../web/src/services/vault/pbkdf2.ts', import.meta.url));
const require = createRequire(new URL('../../web/package.json', import.meta.url));
const ts = require('typescript');
const { outputText } = ts.transpileModule(readFileSync(source, 'utf8'), {
  compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 },
});
const { ownPbkdf2Sha256, webCryptoPbkdf2Sha256 } = await import(
  `data:text/javascript;base64,${Buffer.from(outputText).toString('base64')}`
);

const subtle = globalThis.crypto.subtle;
const pin = new TextEncoder().encode('482915');
const salt = crypto.getRandomValues(new Uint8Array(16));
const hex = (bytes) => Buffer.from(bytes).toString('hex');

async function timed(derive) {
  const times = [];
  let output = null;
  for (let run = 0; run < RUNS; run++) {
    const started = process.hrtime.bigint();
    output = await derive();
    times.push(Number(process.hrtime.bigint() - started) / 1e6);
  }
  times.sort((a, b) => a - b);
  return { median: times[Math.floor(times.length / 2)], output: hex(output) };
}

const own = await timed(() => ownPbkdf2Sha256(pin, salt, ITERATIONS, 32));
const web = await timed(() => webCryptoPbkdf2Sha256(subtle, pin, salt, ITERATIONS, 32));

console.log(`PBKDF2-HMAC-SHA-256, ${ITERATIONS} iterations, median of ${RUNS} runs`);
console.log(`  own implementation (with yields): ${own.median.toFixed(1)} ms`);
console.log(`  web cryptography:                 ${web.median.toFixed(1)} ms`);
console.log(`  ratio own / web cryptography:     ${(own.median / web.median).toFixed(2)}`);
if (own.output !== web.output) {
  console.error(`outputs differ: own ${own.output}, web cryptography ${web.output}`);
  process.exit(1);
}
console.log(`  same output: ${own.output}`);
