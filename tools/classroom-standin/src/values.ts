// Reading the loosely typed members of request bodies, shared by the HTTP and socket sides.
export type Json = Record<string, unknown>;

export const isObject = (value: unknown): value is Json =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

// A string member trimmed; anything else is empty.
export const text = (value: unknown): string => (typeof value === 'string' ? value.trim() : '');

// A record keyed by client ids, without a prototype: whatever the id, it reads and writes only its own entry.
export const idRecord = <T>(entries: Record<string, T> = {}): Record<string, T> =>
  Object.assign(Object.create(null) as Record<string, T>, entries);
