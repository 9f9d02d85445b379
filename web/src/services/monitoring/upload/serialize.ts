// An uploadable event as the ingest record, and its JSON text within the ingest's limits. A record that cannot be
// written within them is dropped by the caller (null here).
import type { UploadEvent } from '../uploader';

export const RECORD_LIMIT_BYTES = 65_536;
const MAX_DEPTH = 16;
const TEXT_LIMIT = 4_000;
const TRUNCATED = '...[truncated]';

const encoder = new TextEncoder();
export const byteLength = (text: string): number => encoder.encode(text).length;

const cut = (text: string) =>
  text.length > TEXT_LIMIT ? text.slice(0, TEXT_LIMIT - TRUNCATED.length) + TRUNCATED : text;

// File locations say where a user keeps things; only the last segment is kept.
const PATH_LIKE = [/^(?:file|content):/i, /^[A-Za-z]:[\\/]/, /^\\\\[^\\]/, /^\/[^/]*\/.*/];

function redactPath(text: string): string {
  if (!PATH_LIKE.some((pattern) => pattern.test(text))) return text;
  const segments = text.split(/[\\/]+/).filter(Boolean);
  return `…/${segments[segments.length - 1] ?? ''}`;
}

function copy(value: unknown, depth: number, path: object[], paths: boolean): unknown {
  if (value === null || typeof value === 'boolean') return value;
  if (typeof value === 'number') return Number.isFinite(value) ? value : String(value);
  if (typeof value === 'bigint') return String(value);
  if (typeof value === 'string') return cut(paths ? redactPath(value) : value);
  if (typeof value !== 'object') return undefined; // functions, symbols and missing values are left out
  if (value instanceof Date) return Number.isNaN(value.getTime()) ? String(value) : value.toISOString();
  if (value instanceof Error) return { name: cut(value.name), message: cut(value.message) };
  if (depth >= MAX_DEPTH) return '[MaxDepth]';
  if (path.includes(value)) return '[Circular]';
  const inner = [...path, value];
  if (Array.isArray(value)) {
    return value.map((item) => copy(item, depth + 1, inner, paths)).filter((item) => item !== undefined);
  }
  const out: Record<string, unknown> = {};
  for (const [key, item] of Object.entries(value)) {
    const copied = copy(item, depth + 1, inner, paths);
    if (copied !== undefined) out[key] = copied;
  }
  return out;
}

export type IngestRecord = Record<string, unknown>;

export function ingestRecordOf(event: UploadEvent, handedOverAt: number): IngestRecord {
  const c = event.context;
  return {
    eventCode: event.eventCode,
    message: event.message,
    severity: event.severity,
    platform: event.platform,
    origin: event.origin,
    module: c.module,
    release: c.release,
    sessionId: c.sessionId,
    roomId: c.roomId,
    clientId: c.clientId,
    deviceId: event.deviceId,
    peerId: c.peerId,
    handled: c.handled,
    tags: c.tags,
    extra: c.extra,
    errorName: event.error?.name,
    errorMessage: event.error?.message,
    stack: event.error?.stack,
    timestamp: new Date(handedOverAt).toISOString(),
  };
}

function copyRecord(record: IngestRecord): IngestRecord {
  const out: IngestRecord = {};
  for (const [key, value] of Object.entries(record)) {
    const copied = copy(value, 1, [record], key === 'tags' || key === 'extra');
    if (copied !== undefined) out[key] = copied;
  }
  return out;
}

const fits = (json: string) => byteLength(json) <= RECORD_LIMIT_BYTES;

// The record's JSON text: whole, else without its extra, else also without tags and stack; null when none fits.
export function serializeRecord(record: IngestRecord): string | null {
  try {
    const copied = copyRecord(record);
    const whole = JSON.stringify(copied);
    if (fits(whole)) return whole;
    const lighter: IngestRecord = { ...copied, extra: { extra_truncated: true } };
    const second = JSON.stringify(lighter);
    if (fits(second)) return second;
    const { tags: _tags, stack: _stack, ...rest } = lighter;
    const third = JSON.stringify({ ...rest, message: cut(String(rest.message ?? '')) });
    return fits(third) ? third : null;
  } catch {
    return null;
  }
}
