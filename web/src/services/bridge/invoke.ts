// IPC commands of the native side, called through the shell's script interface.
import { orvelGlobal } from '../../orvel/shell';
import { isOrvel } from './platform';

// An array of byte values as a command takes or replies it. The shell's transport carries a Uint8Array as Base64
// beside the JSON (the command still sees an array of byte values) and hands each byte array of a reply back as a
// Uint8Array; a number list stays a number list.
export type ByteValues = Uint8Array | number[];

export const toBytes = (values: ByteValues): Uint8Array =>
  values instanceof Uint8Array ? values : Uint8Array.from(values);

// Resolves with the command's reply; rejects with the command's failure (a text) unchanged, or with an Error when
// the page runs outside the shell.
export function invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  const orvel = orvelGlobal();
  if (!orvel || !isOrvel()) {
    return Promise.reject(new Error(`Orvel is not available. Cannot invoke command: ${command}`));
  }
  return args === undefined ? orvel.core.invoke<T>(command) : orvel.core.invoke<T>(command, args);
}

// As invoke(), but a failure is logged and becomes null.
export async function safeInvoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T | null> {
  try {
    return await invoke<T>(command, args);
  } catch (error) {
    console.error(`[OrvelAPI] Failed to invoke ${command}:`, error);
    return null;
  }
}

// A raw-body command: the bytes travel as they are, their parameters as `x-hv-` headers. Resolves with the reply
// (raw bytes come back as an ArrayBuffer); rejects as invoke() does.
export function invokeRaw<T = unknown>(command: string, body: Uint8Array, headers: Record<string, string>): Promise<T> {
  const orvel = orvelGlobal();
  if (!orvel || !isOrvel()) {
    return Promise.reject(new Error(`Orvel is not available. Cannot invoke command: ${command}`));
  }
  return orvel.core.invoke<T>(command, body, { headers });
}
