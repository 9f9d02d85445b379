// The session keys of the transfers this page takes part in, by file id. One map for the whole page, kept on a
// global so that every bundle chunk that loads this module shares it.
const GLOBAL_NAME = '__FILE_TRANSFER_SESSION_KEYS__';

function store(): Map<string, string> {
  const holder = globalThis as unknown as Record<string, unknown>;
  const existing = holder[GLOBAL_NAME];
  if (existing instanceof Map) return existing as Map<string, string>;
  const created = new Map<string, string>();
  holder[GLOBAL_NAME] = created;
  return created;
}

export function cacheSessionKey(fileId: string, sessionKey: string): void {
  store().set(fileId, sessionKey);
}

export function getSessionKey(fileId: string): string {
  const key = store().get(fileId);
  if (key === undefined) throw new Error(`[IndependentFileTransferRtcTransport] Missing session key for ${fileId}`);
  return key;
}

export function clearSessionKey(fileId: string): void {
  store().delete(fileId);
}
