// `logBuffer`: the page's recent log lines, which telemetry attaches to serious events. Bounded by count, bytes and
// age; pruned after every push and every read.

export interface LogRecordInput {
  ts?: number;
  level: string;
  tag: string;
  msg: unknown;
  code?: string;
}

export interface LogRecord {
  ts: number;
  level: string;
  tag: string;
  msg: string;
  code?: string;
}

export const LOG_BUFFER_LIMITS = { records: 2_000, bytes: 524_288, ageMs: 600_000 } as const;
const MSG_LIMIT = 4_096;
const TRUNCATED = '...[truncated]';

function textOf(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value instanceof Error) return value.stack || `${value.name}: ${value.message}`;
  if (typeof value === 'object' && value !== null) {
    try {
      const json = JSON.stringify(value);
      if (json !== undefined) return json;
    } catch {
      // falls through to the text form
    }
  }
  return String(value);
}

function logMessageText(value: unknown): string {
  const text = textOf(value);
  return text.length > MSG_LIMIT ? text.slice(0, MSG_LIMIT - TRUNCATED.length) + TRUNCATED : text;
}

interface Entry {
  record: LogRecord;
  line: string;
  size: number;
}

const encoder = new TextEncoder();

export function createLogBuffer(now: () => number = () => Date.now()) {
  let entries: Entry[] = [];
  let bytes = 0;

  const prune = () => {
    const drop = (count: number) => {
      for (const entry of entries.slice(0, count)) bytes -= entry.size;
      entries = entries.slice(count);
    };
    if (entries.length > LOG_BUFFER_LIMITS.records) drop(entries.length - LOG_BUFFER_LIMITS.records);
    let over = 0;
    for (let left = bytes; left > LOG_BUFFER_LIMITS.bytes && entries.length - over > 1; over++) {
      left -= entries[over].size;
    }
    drop(over);
    const oldest = now() - LOG_BUFFER_LIMITS.ageMs;
    let old = 0;
    while (old < entries.length && entries[old].record.ts < oldest) old++;
    drop(old);
  };

  return {
    push(input: LogRecordInput): void {
      const record: LogRecord = {
        ts: input.ts ?? now(),
        level: input.level,
        tag: input.tag,
        msg: logMessageText(input.msg),
      };
      if (input.code !== undefined) record.code = input.code;
      const line = JSON.stringify(record);
      const size = encoder.encode(line).length + 1;
      entries.push({ record, line, size });
      bytes += size;
      prune();
    },
    records(): LogRecord[] {
      prune();
      return entries.map((entry) => ({ ...entry.record }));
    },
    snapshot(): string[] {
      prune();
      return entries.map((entry) => entry.line);
    },
    clear(): void {
      entries = [];
      bytes = 0;
    },
    byteSize(): number {
      prune();
      return bytes;
    },
    size(): number {
      prune();
      return entries.length;
    },
  };
}

export type LogBuffer = ReturnType<typeof createLogBuffer>;

export const logBuffer: LogBuffer = createLogBuffer();
