// @vitest-environment jsdom
import { createCipheriv } from 'node:crypto';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { failure, installFakeOrvel, type FakeOrvel } from '../../../testing/fakeOrvel';
import { bytesToBase64 } from './bytes';
import { Crc32c } from './crc32c';
import { FileEncryption } from './fileEncryption';
import { cacheSessionKey, clearSessionKey, getSessionKey } from './sessionKeys';

const ascii = (text: string) => new TextEncoder().encode(text);
const KEY = '00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff';

describe('Crc32c', () => {
  it.each([
    ['', '00000000'],
    ['123456789', 'e3069283'],
    ['a', 'c1d04330'],
  ])('calculates %j as %s', (input, expected) => {
    expect(Crc32c.calculate(ascii(input))).toBe(expected);
  });

  it('gives the same value in pieces as in one pass, and takes a running 0 as the value it is', () => {
    // A register of 0 stays 0 over a zero byte; taking 0 for a fresh start would make it the start's value.
    expect(Crc32c.update(0, Uint8Array.of(0))).toBe(0);
    const bytes = Uint8Array.from({ length: 70_001 }, (_, i) => (i * 31 + 7) & 0xff);
    let running = Crc32c.start;
    for (const cut of [
      [0, 1],
      [1, 4096],
      [4096, 4096],
      [4096, 70_001],
    ] as const) {
      running = Crc32c.update(running, bytes.subarray(cut[0], cut[1]));
    }
    expect(Crc32c.finalize(running)).toBe(Crc32c.calculate(bytes));
  });

  it('verifies without regard to case and refuses another checksum', () => {
    expect(Crc32c.verify(ascii('123456789'), 'E3069283')).toBe(true);
    expect(Crc32c.verify(ascii('123456789'), 'e3069284')).toBe(false);
  });
});

describe('session keys', () => {
  it('are kept on the page-wide global until cleared', () => {
    cacheSessionKey('file-1', KEY);
    expect((globalThis as Record<string, unknown>).__FILE_TRANSFER_SESSION_KEYS__).toBeInstanceOf(Map);
    expect(getSessionKey('file-1')).toBe(KEY);
    clearSessionKey('file-1');
    expect(() => getSessionKey('file-1')).toThrow(
      '[IndependentFileTransferRtcTransport] Missing session key for file-1',
    );
  });
});

describe('FileEncryption in the shell', () => {
  let fake: FakeOrvel;
  beforeEach(() => {
    fake = installFakeOrvel();
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
  });
  afterEach(() => {
    fake.uninstall();
    vi.restoreAllMocks();
  });

  it('round-trips a chunk: fresh IV per call, decryption as a raw body with the IV and key as headers', async () => {
    const key = await FileEncryption.generateSessionKey();
    expect(key).toMatch(/^[0-9a-f]{64}$/);
    const plain = Uint8Array.from({ length: 16_384 }, (_, i) => i % 251);
    const first = await FileEncryption.encrypt(plain, key);
    const second = await FileEncryption.encrypt(plain, key);
    expect(atob(first.iv)).toHaveLength(16);
    expect(first.iv).not.toBe(second.iv);
    expect(atob(first.encrypted)).toHaveLength(16_400); // PKCS#7 adds a whole block to a multiple of 16

    const back = await FileEncryption.decrypt(first.encrypted, first.iv, key);
    expect(Array.from(back)).toEqual(Array.from(plain));
    const call = fake.calls.filter((c) => c.command === 'ft_decrypt_chunk_raw').at(-1)!;
    expect(call.args).toBeInstanceOf(Uint8Array);
    const ivHex = Array.from(atob(first.iv), (c) => c.charCodeAt(0).toString(16).padStart(2, '0')).join('');
    expect(call.options?.headers).toEqual({ 'x-hv-iv-hex': ivHex, 'x-hv-key-hex': key });
  });

  it('encrypts a batch one chunk after another', async () => {
    const chunks = [ascii('one'), ascii('two'), ascii('three')];
    const sealed = await FileEncryption.encryptBatch(chunks, KEY);
    const opened = await Promise.all(sealed.map((c) => FileEncryption.decrypt(c.encrypted, c.iv, KEY)));
    expect(opened.map((bytes) => new TextDecoder().decode(bytes))).toEqual(['one', 'two', 'three']);
  });

  it('reports a wrong key as a decryption failure with the cause', async () => {
    // Fixed IV and bytes whose decryption under WRONG ends in an invalid padding byte.
    const iv = Buffer.alloc(16, 7);
    const cipher = createCipheriv('aes-256-cbc', Buffer.from(KEY, 'hex'), iv);
    const encrypted = Buffer.concat([cipher.update(ascii('the chunk of a file')), cipher.final()]);
    const wrong = 'ff'.repeat(32);
    await expect(FileEncryption.decrypt(bytesToBase64(encrypted), bytesToBase64(iv), wrong)).rejects.toThrow(
      /^Decryption failed: 복호화 실패: /,
    );
    expect(console.error).toHaveBeenCalledWith('[FileEncryption]', expect.stringMatching(/^Decryption failed: /));
  });

  it.each([
    ['Failed to generate session key: ', 'ft_generate_session_key', () => FileEncryption.generateSessionKey()],
    ['Encryption failed: ', 'ft_encrypt_chunk', () => FileEncryption.encrypt(ascii('x'), KEY)],
    ['Batch encryption failed: ', 'ft_encrypt_chunk', () => FileEncryption.encryptBatch([ascii('x')], KEY)],
  ])('reports "%s" before the cause when %s fails', async (prefix, command, run) => {
    fake.script(command, failure('키 길이가 잘못됨: 3 (32바이트 필요)'));
    await expect(run()).rejects.toThrow(`${prefix}키 길이가 잘못됨: 3 (32바이트 필요)`);
  });

  it('hands a failed chunk read on with the shell’s own text, as a plain chunk read did', async () => {
    fake.script('ft_read_encrypted_chunk', failure('파일 열기 실패: No such file or directory (os error 2)'));
    await expect(FileEncryption.readAndEncrypt('/gone.bin', 0, 16_384, KEY)).rejects.toBe(
      '파일 열기 실패: No such file or directory (os error 2)',
    );
  });
});

describe('FileEncryption outside the shell', () => {
  it.each([
    [() => FileEncryption.generateSessionKey(), 'Orvel environment required for desktop key generation'],
    [() => FileEncryption.encrypt(ascii('x'), KEY), 'Orvel environment required for desktop encryption'],
    [() => FileEncryption.encryptBatch([ascii('x')], KEY), 'Orvel environment required for desktop batch encryption'],
    [() => FileEncryption.decrypt('AA==', 'AA==', KEY), 'Orvel environment required for desktop decryption'],
  ])('fails with "%s"', async (run, text) => {
    await expect(run()).rejects.toThrow(text);
  });
});
