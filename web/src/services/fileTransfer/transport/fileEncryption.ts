// Chunk encryption of file transfers, done by the shell (AES-256-CBC with PKCS#7 padding and a fresh IV per
// chunk). Keys are 64 lower-case hexadecimal characters; ciphertexts and IVs travel as Base64. Outside the shell
// every call fails.
import { invoke, invokeRaw, toBytes, type ByteValues } from '../../bridge/invoke';
import { isOrvel } from '../../bridge/platform';
import { base64ToBytes, bytesToBase64, bytesToHex, hexToBytes } from './bytes';

const TAG = '[FileEncryption]';

export interface EncryptedChunk {
  encrypted: string; // Base64
  iv: string; // Base64 of the 16-byte IV
}

interface NativeEncryptedChunk {
  iv: string; // 32 hexadecimal characters
  encrypted_data: ByteValues;
}

const causeOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

function requireShell(what: string): void {
  if (!isOrvel()) throw new Error(`Orvel environment required for desktop ${what}`);
}

async function encryptOne(data: Uint8Array, sessionKey: string): Promise<EncryptedChunk> {
  const reply = await invoke<NativeEncryptedChunk>('ft_encrypt_chunk', { data, keyHex: sessionKey });
  return { encrypted: bytesToBase64(toBytes(reply.encrypted_data)), iv: bytesToBase64(hexToBytes(reply.iv)) };
}

// Runs `work`; a failure is logged and becomes an Error of `prefix` and its cause.
async function reported<T>(prefix: string, work: () => Promise<T>): Promise<T> {
  try {
    return await work();
  } catch (error) {
    const text = `${prefix}${causeOf(error)}`;
    console.error(TAG, text);
    throw new Error(text, { cause: error });
  }
}

export const FileEncryption = {
  async generateSessionKey(): Promise<string> {
    requireShell('key generation');
    return reported('Failed to generate session key: ', () => invoke<string>('ft_generate_session_key'));
  },

  async encrypt(data: Uint8Array, sessionKey: string): Promise<EncryptedChunk> {
    requireShell('encryption');
    return reported('Encryption failed: ', () => encryptOne(data, sessionKey));
  },

  // One chunk after another, in order.
  async encryptBatch(chunks: Uint8Array[], sessionKey: string): Promise<EncryptedChunk[]> {
    requireShell('batch encryption');
    return reported('Batch encryption failed: ', async () => {
      const results: EncryptedChunk[] = [];
      for (const chunk of chunks) results.push(await encryptOne(chunk, sessionKey));
      return results;
    });
  },

  // One chunk of a file read and encrypted by the shell in one call; the IV and ciphertext arrive as the Base64
  // texts the chunk message carries, so the page never holds the bytes. A failure is the shell's text unchanged, as
  // a chunk read's was: it is nearly always the file's (gone, unreadable), the key being the shell's own.
  async readAndEncrypt(path: string, offset: number, length: number, sessionKey: string): Promise<EncryptedChunk> {
    requireShell('encryption');
    try {
      const reply = await invoke<EncryptedChunk>('ft_read_encrypted_chunk', {
        path,
        offset,
        length,
        keyHex: sessionKey,
      });
      return { encrypted: reply.encrypted, iv: reply.iv };
    } catch (error) {
      console.error(TAG, 'Chunk read and encryption failed:', error);
      throw error;
    }
  },

  async decrypt(encrypted: string, iv: string, sessionKey: string): Promise<Uint8Array> {
    requireShell('decryption');
    return reported('Decryption failed: ', async () => {
      const reply = await invokeRaw<ArrayBuffer | Uint8Array>('ft_decrypt_chunk_raw', base64ToBytes(encrypted), {
        'x-hv-iv-hex': bytesToHex(base64ToBytes(iv)),
        'x-hv-key-hex': sessionKey,
      });
      return reply instanceof Uint8Array ? reply : new Uint8Array(reply);
    });
  },
};
