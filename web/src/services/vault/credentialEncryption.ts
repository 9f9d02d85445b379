// `CredentialEncryption`: the encrypted record (a JSON text) that holds a site password, the fields of a multi-step
// sign-in or a recorded sign-in session, and the PIN hash. Records are written in version 1 (AES-256-GCM under a
// PBKDF2 key, 310,000 iterations); version 2 records of clients without web cryptography are read (AES-256 in
// counter mode, no tag, keys always from 100,000 iterations). Single page thread; every function is asynchronous.
import { fromBase64, randomBytes, strictUtf8, toBase64, utf8 } from './bytes';
import { pbkdf2Sha256, webCryptoPbkdf2Sha256, webCryptoSubtle } from './pbkdf2';

const RECORD_ITERATIONS = 310_000;
const VERSION2_ITERATIONS = 100_000;
const PIN_HASH_ITERATIONS = 100_000;
const LEGACY_HASH_ITERATIONS = [5_000, 10_000, 310_000] as const;
export const DECRYPT_FAILED = 'Invalid PIN or corrupted data';
// No record or hash of this system asks for more: a larger count from storage or a service would only stall the page.
const MAX_ITERATIONS = RECORD_ITERATIONS;
export const ITERATIONS_TOO_HIGH = `Iteration count above ${MAX_ITERATIONS} refused`;

const SALT_BYTES = 16;
const GCM_IV_BYTES = 12;
const KEY_BYTES = 32;
const PREFIXED_HASH = /^v(\d+):(\d+):/;

interface EncryptedRecord {
  ciphertext: string;
  iv: string;
  salt: string;
  version: number;
  iterations: number;
}

// A view, not its ArrayBuffer: engines check buffers by realm, views by their internal slots.
const asBuffer = (bytes: Uint8Array): Uint8Array<ArrayBuffer> => new Uint8Array(bytes);

function requireSubtle(): SubtleCrypto {
  const subtle = webCryptoSubtle();
  if (!subtle) throw new Error('web cryptography is not available');
  return subtle;
}

async function aesKey(subtle: SubtleCrypto, bytes: Uint8Array, algorithm: 'AES-GCM' | 'AES-CTR', use: KeyUsage) {
  return subtle.importKey('raw', asBuffer(bytes), { name: algorithm }, false, [use]);
}

const isValidPin = (pin: unknown): pin is string => typeof pin === 'string' && /^\d{6}$/.test(pin);

async function encrypt(plaintext: string, pin: string): Promise<string> {
  try {
    const subtle = requireSubtle();
    const salt = randomBytes(SALT_BYTES);
    const iv = randomBytes(GCM_IV_BYTES);
    const keyBytes = await webCryptoPbkdf2Sha256(subtle, utf8(pin), salt, RECORD_ITERATIONS, KEY_BYTES);
    const key = await aesKey(subtle, keyBytes, 'AES-GCM', 'encrypt');
    const sealed = await subtle.encrypt({ name: 'AES-GCM', iv: asBuffer(iv) }, key, asBuffer(utf8(plaintext)));
    const record: EncryptedRecord = {
      ciphertext: toBase64(new Uint8Array(sealed)),
      iv: toBase64(iv),
      salt: toBase64(salt),
      version: 1,
      iterations: RECORD_ITERATIONS,
    };
    return JSON.stringify(record);
  } catch (error) {
    throw new Error(`Encryption failed: ${error instanceof Error ? error.message : String(error)}`, {
      cause: error,
    });
  }
}

function parseRecord(text: string): EncryptedRecord {
  const value = JSON.parse(text) as Partial<EncryptedRecord> | null;
  if (typeof value !== 'object' || value === null) throw new Error('not a record');
  const { ciphertext, iv, salt } = value;
  if (typeof ciphertext !== 'string' || typeof iv !== 'string' || typeof salt !== 'string') {
    throw new Error('record members missing');
  }
  return {
    ciphertext,
    iv,
    salt,
    version: value.version ?? 1,
    iterations: value.iterations ?? RECORD_ITERATIONS,
  };
}

async function openRecord(record: EncryptedRecord, pin: string): Promise<Uint8Array> {
  const subtle = requireSubtle();
  const salt = fromBase64(record.salt);
  const iv = fromBase64(record.iv);
  const ciphertext = fromBase64(record.ciphertext);
  if (record.version === 1) {
    if (!Number.isInteger(record.iterations) || record.iterations < 1) throw new Error('bad iteration count');
    if (record.iterations > MAX_ITERATIONS) throw new Error(ITERATIONS_TOO_HIGH);
    const keyBytes = await pbkdf2Sha256(utf8(pin), salt, record.iterations, KEY_BYTES);
    const key = await aesKey(subtle, keyBytes, 'AES-GCM', 'decrypt');
    return new Uint8Array(await subtle.decrypt({ name: 'AES-GCM', iv: asBuffer(iv) }, key, asBuffer(ciphertext)));
  }
  if (record.version === 2) {
    // The record's own iteration count is not used: those clients always derive with 100,000.
    if (iv.length !== 12) throw new Error('bad iv');
    const keyBytes = await pbkdf2Sha256(utf8(pin), salt, VERSION2_ITERATIONS, KEY_BYTES);
    const key = await aesKey(subtle, keyBytes, 'AES-CTR', 'decrypt');
    const counter = new Uint8Array(16);
    counter.set(iv); // followed by the block number, a 32-bit big-endian integer from 0
    return new Uint8Array(
      await subtle.decrypt({ name: 'AES-CTR', counter: asBuffer(counter), length: 32 }, key, asBuffer(ciphertext)),
    );
  }
  throw new Error('unknown record version');
}

// Any failure (a wrong PIN, a damaged record, bytes that are not UTF-8) is the one text DECRYPT_FAILED.
async function decrypt(recordText: string, pin: string): Promise<string> {
  try {
    return strictUtf8(await openRecord(parseRecord(recordText), pin));
  } catch (error) {
    const text = error instanceof Error && error.message === ITERATIONS_TOO_HIGH ? ITERATIONS_TOO_HIGH : DECRYPT_FAILED;
    throw new Error(text, { cause: error });
  }
}

// A record holding JSON (multi-step fields, a recorded session): a version 2 record has no tag, so a wrong PIN
// shows up only as text that does not parse.
export async function decryptJson(recordText: string, pin: string): Promise<unknown> {
  const text = await decrypt(recordText, pin);
  try {
    return JSON.parse(text);
  } catch {
    throw new Error(DECRYPT_FAILED);
  }
}

async function derivedBase64(pin: string, salt: Uint8Array, iterations: number): Promise<string> {
  return toBase64(await pbkdf2Sha256(utf8(pin), salt, iterations, KEY_BYTES));
}

// "v1:310000:<Base64>" with 310,000 iterations, else "v2:<count>:<Base64>"; the salt is returned as Base64.
async function hashPin(
  pin: string,
  salt?: string,
  iterations: number = PIN_HASH_ITERATIONS,
): Promise<{ hash: string; salt: string }> {
  const saltBytes = salt ? fromBase64(salt) : randomBytes(SALT_BYTES);
  const prefix = iterations === RECORD_ITERATIONS ? 'v1' : 'v2';
  const derived = await derivedBase64(pin, saltBytes, iterations);
  return { hash: `${prefix}:${iterations}:${derived}`, salt: toBase64(saltBytes) };
}

export const isLegacyPinHash = (hash: string): boolean => !PREFIXED_HASH.test(hash);

async function verifyPinHash(pin: string, hash: string, salt: string): Promise<boolean> {
  try {
    const saltBytes = fromBase64(salt);
    const prefixed = PREFIXED_HASH.exec(hash);
    if (prefixed) {
      const iterations = Number(prefixed[2]);
      if (iterations > MAX_ITERATIONS) {
        console.warn(`[CredentialEncryption] ${ITERATIONS_TOO_HIGH}`);
        return false;
      }
      return `${prefixed[0]}${await derivedBase64(pin, saltBytes, iterations)}` === hash;
    }
    for (const iterations of LEGACY_HASH_ITERATIONS) {
      if ((await derivedBase64(pin, saltBytes, iterations)) === hash) return true;
    }
    return false;
  } catch {
    return false;
  }
}

export const CredentialEncryption = { encrypt, decrypt, isValidPin, hashPin, verifyPinHash };
