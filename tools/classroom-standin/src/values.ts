// Reading the loosely typed members of request bodies, shared by the HTTP and socket sides.
export type Json = Record<string, unknown>;

export const isObject = (value: unknown): value is Json =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

// A string member trimmed; anything else is empty.
export const text = (value: unknown): string => (typeof value === 'string' ? value.trim() : '');
