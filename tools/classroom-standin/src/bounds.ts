// Bounds on what members and anonymous callers can make the service keep: lists keep their newest entries, kept
// bodies are summarised past a size, and texts are cut to a length.
import type { Json } from './values.js';

// Entries kept of each report list (the newest win).
export const MAX_KEPT_REPORTS = 500;
// A kept report body larger than this (as JSON text) is replaced by a summary of it.
export const MAX_KEPT_BODY_BYTES = 16 * 1024;

export function pushNewest<T>(list: T[], entry: T, max = MAX_KEPT_REPORTS): void {
  list.push(entry);
  if (list.length > max) list.splice(0, list.length - max);
}

// Sets a map entry as the newest one, dropping the oldest past `max`.
export function setNewest<K, V>(map: Map<K, V>, key: K, value: V, max: number): void {
  map.delete(key);
  map.set(key, value);
  if (map.size > max) map.delete(map.keys().next().value as K);
}

// The body as it is when small; otherwise its keys and size, which is all a report reader needs of it.
export function keptBody(body: Json, maxBytes = MAX_KEPT_BODY_BYTES): Json {
  const bytes = Buffer.byteLength(JSON.stringify(body));
  if (bytes <= maxBytes) return body;
  return { truncated: true, bytes, keys: Object.keys(body).slice(0, 32) };
}

export const cut = (value: string, max: number): string => (value.length > max ? value.slice(0, max) : value);
