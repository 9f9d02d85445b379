// The encrypted record and the PIN hash against independent implementations: records made by the OpenSSL command
// line and by Node's own AES-GCM, hashes checked against Node's PBKDF2.
import { execFileSync } from 'node:child_process';
import { createCipheriv, createDecipheriv, pbkdf2Sync, randomBytes } from 'node:crypto';
import { describe, expect, it, vi } from 'vitest';
import { CredentialEncryption, DECRYPT_FAILED, decryptJson, ITERATIONS_TOO_HIGH } from './credentialEncryption';
import { ownPbkdf2Sha256, sha256, webCryptoPbkdf2Sha256, yieldInterval } from './pbkdf2';

// Key derivation runs at the real iteration counts: seconds per test when the machine is busy.
vi.setConfig({ testTimeout: 30_000 });

const PIN = '482915';
const b64 = (bytes: Buffer) => bytes.toString('base64');

// A version 2 record as a client without web cryptography writes it, made by the OpenSSL command line.
function opensslVersion2Record(plaintext: string, pin: string, iterationsField: number): string {
  const salt = randomBytes(16);
  const iv = randomBytes(12);
  const keyHex = execFileSync('openssl', [
    'kdf',
    '-keylen',
    '32',
    '-kdfopt',
    'digest:SHA256',
    '-kdfopt',
    `pass:${pin}`,
    '-kdfopt',
    `hexsalt:${salt.toString('hex')}`,
    '-kdfopt',
    'iter:100000',
    'PBKDF2',
  ])
    .toString()
    .trim()
    .replace(/:/g, '');
  const counter = Buffer.concat([iv, Buffer.alloc(4)]).toString('hex');
  const ciphertext = execFileSync('openssl', ['enc', '-aes-256-ctr', '-K', keyHex, '-iv', counter, '-nosalt'], {
    input: Buffer.from(plaintext, 'utf8'),
  });
  const record = { ciphertext: b64(ciphertext), iv: b64(iv), salt: b64(salt), version: 2, iterations: iterationsField };
  return JSON.stringify(record);
}

function nodeGcmRecord(plaintext: string, pin: string, members: { version?: number; iterations?: number }) {
  const salt = randomBytes(16);
  const iv = randomBytes(12);
  const key = pbkdf2Sync(pin, salt, 310_000, 32, 'sha256');
  const cipher = createCipheriv('aes-256-gcm', key, iv);
  const body = Buffer.concat([cipher.update(plaintext, 'utf8'), cipher.final(), cipher.getAuthTag()]);
  return JSON.stringify({ ciphertext: b64(body), iv: b64(iv), salt: b64(salt), ...members });
}

describe('encrypted records', () => {
  it('reads a version 2 record with 100,000 iterations whatever its iterations field says', async () => {
    // Longer than one block, so the counter has to advance past 0.
    const secret = '비밀번호-p@ss-'.repeat(6);
    const record = opensslVersion2Record(secret, PIN, 5000);
    await expect(CredentialEncryption.decrypt(record, PIN)).resolves.toBe(secret);
  });

  it('a wrong PIN on a version 2 JSON payload gives the failure text instead of garbage', async () => {
    const fields = JSON.stringify({ school: '토반타초등학교', grade: '5', password: 'pw-123' });
    const record = opensslVersion2Record(fields, PIN, 100_000);
    await expect(decryptJson(record, PIN)).resolves.toEqual(JSON.parse(fields));
    for (const wrong of ['000000', '482916', '999999']) {
      await expect(decryptJson(record, wrong)).rejects.toThrow(DECRYPT_FAILED);
    }
  });

  it('writes version 1 records that Node decrypts, and reads those Node makes, with and without defaults', async () => {
    const record = await CredentialEncryption.encrypt('p@ssw0rd-한글', PIN);
    const parsed = JSON.parse(record);
    expect(Object.keys(parsed)).toEqual(['ciphertext', 'iv', 'salt', 'version', 'iterations']);
    expect(parsed).toMatchObject({ version: 1, iterations: 310_000 });
    const body = Buffer.from(parsed.ciphertext, 'base64');
    const decipher = createDecipheriv(
      'aes-256-gcm',
      pbkdf2Sync(PIN, Buffer.from(parsed.salt, 'base64'), 310_000, 32, 'sha256'),
      Buffer.from(parsed.iv, 'base64'),
    );
    decipher.setAuthTag(body.subarray(body.length - 16));
    expect(Buffer.concat([decipher.update(body.subarray(0, body.length - 16)), decipher.final()]).toString()).toBe(
      'p@ssw0rd-한글',
    );

    for (const members of [{ version: 1, iterations: 310_000 }, {}, { version: 1 }]) {
      await expect(CredentialEncryption.decrypt(nodeGcmRecord('from node', PIN, members), PIN)).resolves.toBe(
        'from node',
      );
    }
  });

  it.each([
    ['a wrong PIN', async () => CredentialEncryption.encrypt('x', PIN), '111111'],
    ['a record that is not JSON', async () => 'not json', PIN],
    ['a record without ciphertext', async () => JSON.stringify({ iv: 'AAAA', salt: 'AAAA' }), PIN],
    ['an unknown version', async () => nodeGcmRecord('x', PIN, { version: 3 }), PIN],
  ])('%s fails with the one failure text', async (_, makeRecord, pin) => {
    await expect(CredentialEncryption.decrypt(await makeRecord(), pin)).rejects.toThrow(DECRYPT_FAILED);
  });

  it('reports an encryption failure with its cause', async () => {
    const saved = globalThis.crypto.subtle.encrypt;
    globalThis.crypto.subtle.encrypt = () => Promise.reject(new Error('engine busy'));
    try {
      await expect(CredentialEncryption.encrypt('x', PIN)).rejects.toThrow('Encryption failed: engine busy');
    } finally {
      globalThis.crypto.subtle.encrypt = saved;
    }
  });
});

describe('PIN hashes', () => {
  const salt = randomBytes(16);
  const nodeHash = (iterations: number) => b64(pbkdf2Sync(PIN, salt, iterations, 32, 'sha256'));

  it('hashes new PINs as v2 with 100,000 iterations and 310,000 as v1, matching Node', async () => {
    const fresh = await CredentialEncryption.hashPin(PIN, b64(salt));
    expect(fresh).toEqual({ hash: `v2:100000:${nodeHash(100_000)}`, salt: b64(salt) });
    const strong = await CredentialEncryption.hashPin(PIN, b64(salt), 310_000);
    expect(strong.hash).toBe(`v1:310000:${nodeHash(310_000)}`);
    const drawn = await CredentialEncryption.hashPin(PIN);
    expect(Buffer.from(drawn.salt, 'base64')).toHaveLength(16);
  });

  it.each([
    ['v2 at 100,000', () => `v2:100000:${nodeHash(100_000)}`, true],
    ['v2 at another count', () => `v2:2000:${nodeHash(2000)}`, true],
    ['v1 at 310,000', () => `v1:310000:${nodeHash(310_000)}`, true],
    ['legacy at 5,000', () => nodeHash(5000), true],
    ['legacy at 10,000', () => nodeHash(10_000), true],
    ['legacy at 310,000', () => nodeHash(310_000), true],
    ['legacy at 20,000 (not a legacy count)', () => nodeHash(20_000), false],
    ['v2 with a changed count', () => `v2:100001:${nodeHash(100_000)}`, false],
  ])('%s verifies: %s', async (_, hash, expected) => {
    await expect(CredentialEncryption.verifyPinHash(PIN, hash(), b64(salt))).resolves.toBe(expected);
  });

  it('a wrong PIN or a broken salt verifies false', async () => {
    const hash = `v2:100000:${nodeHash(100_000)}`;
    await expect(CredentialEncryption.verifyPinHash('111111', hash, b64(salt))).resolves.toBe(false);
    await expect(CredentialEncryption.verifyPinHash(PIN, nodeHash(5000), '%%%')).resolves.toBe(false);
  });

  it('refuses iteration counts above the highest this system uses, before deriving anything', async () => {
    const derive = vi.spyOn(globalThis.crypto.subtle, 'deriveBits');
    const started = Date.now();
    const hash = `v2:2000000000:${nodeHash(100_000)}`;
    await expect(CredentialEncryption.verifyPinHash(PIN, hash, b64(salt))).resolves.toBe(false);
    const record = JSON.stringify({
      ciphertext: 'AA==',
      iv: b64(randomBytes(12)),
      salt: b64(salt),
      version: 1,
      iterations: 2e9,
    });
    await expect(CredentialEncryption.decrypt(record, PIN)).rejects.toThrow(ITERATIONS_TOO_HIGH);
    expect(derive).not.toHaveBeenCalled();
    expect(Date.now() - started).toBeLessThan(5_000);
    derive.mockRestore();
  });

  it.each([
    ['123456', true],
    ['12345', false],
    ['1234567', false],
    ['12345a', false],
    ['１２３４５６', false],
  ])('isValidPin(%s) is %s', (pin, valid) => {
    expect(CredentialEncryption.isValidPin(pin)).toBe(valid);
  });
});

describe('own PBKDF2', () => {
  it('SHA-256 matches the standard digest across block boundaries', () => {
    for (const length of [0, 55, 56, 64, 200]) {
      const data = new Uint8Array(length).map((_, i) => i * 7);
      expect(Buffer.from(sha256(data)).toString('hex')).toBe(
        execFileSync('openssl', ['dgst', '-sha256', '-r'], { input: data }).toString().split(' ')[0],
      );
    }
  });

  it('equals web cryptography for long keys and multi-block outputs, yielding as often as it should', async () => {
    const subtle = globalThis.crypto.subtle;
    const cases = [
      { password: '482915', iterations: 100_000, length: 32, yields: Math.floor(99_999 / 200) },
      { password: 'k'.repeat(100), iterations: 10_000, length: 64, yields: Math.floor((2 * 9_999) / 500) },
      { password: '000000', iterations: 5_000, length: 20, yields: Math.floor(4_999 / 1_000) },
    ];
    for (const { password, iterations, length, yields } of cases) {
      const salt = new Uint8Array(randomBytes(16));
      let pauses = 0;
      const own = await ownPbkdf2Sha256(new TextEncoder().encode(password), salt, iterations, length, async () => {
        pauses += 1;
      });
      const web = await webCryptoPbkdf2Sha256(subtle, new TextEncoder().encode(password), salt, iterations, length);
      expect(Buffer.from(own).toString('hex')).toBe(Buffer.from(web).toString('hex'));
      expect(pauses).toBe(yields);
    }
    expect([yieldInterval(5_000), yieldInterval(5_001), yieldInterval(10_000), yieldInterval(10_001)]).toEqual([
      1_000, 500, 500, 200,
    ]);
  });
});
