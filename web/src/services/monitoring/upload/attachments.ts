// Log attachments: the recent log lines of the page and of the native log, sent compressed beside a serious event
// so that the event row can be read with its context. At most one every 5 minutes, with one fatal exception per
// page. Single page thread; nothing here throws to its caller.
import type { Timers } from '../../http/timers';
import { effectiveSeverity } from '../catalogue';
import type { LogRecord } from '../logBuffer';
import type { PreparedAttachment, RoutedEvent } from '../uploader';

const ATTACHMENT_LIMITS = {
  bytes: 1_048_576,
  windowMs: 300_000,
  routedEventsMs: 600_000,
  deliverAfterMs: 5_000,
  retryAfterMs: 5_000,
} as const;

const ATTACHMENT_CODES: ReadonlySet<string> = new Set([
  'PEER_ICE_RESTART_FAILED',
  'ROOM_JOIN_FAILED',
  'ROOM_REJOIN_RECOVERY_FAILED',
  'SOCKET_CONNECT_FAILED',
  'RECEIVER_FAILED_OVER_10S',
  'NATIVE_RECEIVE_FAILED_OVER_10S',
  'ORVEL_RECEIVE_FAILED_OVER_10S',
  'ORVEL_REALTIME_RECEIVE_FAILED_OVER_10S',
]);

interface RoutedLine {
  timestampMs: number;
  severity: string;
  eventCode: string;
  message: string;
  module?: string;
}

export interface NativeLogEntry {
  timestamp: string;
  level: string;
  source?: string;
  message: string;
}

export interface AttachmentDeps {
  timers: Timers;
  ingestUrl(): string | null;
  logRecords(): LogRecord[];
  routedEvents(): RoutedLine[];
  nativeRecent(): Promise<NativeLogEntry[]>;
  consentFloor(): number | null;
  // Settles when no restoration of the consent floor is in progress.
  consentFloorRestored(): Promise<void>;
  post(url: string, init: RequestInit): Promise<Response>;
  bearer(url: string): Promise<string | null>;
  platform(): string;
  gzip(text: string): Promise<Uint8Array | null>;
  uuid(): string;
  warn(message: string): void;
}

// "…/ingest" (http or https, optional trailing "/") becomes "…/attachments".
function attachmentUrlFor(ingestUrl: string | null): string | null {
  const match = /^(https?:\/\/.+)\/ingest\/?$/i.exec(ingestUrl ?? '');
  return match ? `${match[1]}/attachments` : null;
}

const uploadPlatform = (platform: string): string =>
  platform === 'orvel-renderer' || platform === 'orvel-tolvic' ? 'orvel' : 'web';

function hostLevel(level: string): string {
  const lower = level.toLowerCase();
  if (lower === 'trace' || lower === 'debug') return 'debug';
  if (lower === 'warn' || lower === 'warning') return 'warn';
  if (lower === 'error' || lower === 'fatal') return 'error';
  return 'info';
}

interface Line {
  ts: number | undefined;
  text: string;
}

export function createAttachments(deps: AttachmentDeps) {
  const { timers } = deps;
  let lastGrantedAt: number | null = null;
  let fatalExceptionUsed = false;
  let generation = 0;
  let failureReported = false;
  const pendingTimers = new Set<unknown>();

  const later = (fn: () => void, ms: number) => {
    const handle = timers.setTimeout(() => {
      pendingTimers.delete(handle);
      fn();
    }, ms);
    pendingTimers.add(handle);
  };

  function grants(event: RoutedEvent): boolean {
    const severity = effectiveSeverity(event.eventCode, event.severity);
    const serious =
      severity === 'error' || severity === 'fatal' || (severity === 'warn' && ATTACHMENT_CODES.has(event.eventCode));
    if (!serious) return false;
    const now = timers.now();
    if (lastGrantedAt !== null && now - lastGrantedAt < ATTACHMENT_LIMITS.windowMs) {
      if (severity !== 'fatal' || fatalExceptionUsed) return false;
      fatalExceptionUsed = true;
    }
    lastGrantedAt = now;
    return true;
  }

  async function snapshot(): Promise<string> {
    await deps.consentFloorRestored().catch(() => undefined);
    const now = timers.now();
    const lines: Line[] = deps.logRecords().map((record) => ({ ts: record.ts, text: JSON.stringify(record) }));
    for (const event of deps.routedEvents()) {
      if (event.timestampMs < now - ATTACHMENT_LIMITS.routedEventsMs) continue;
      const msg = event.module ? `${event.message} module=${event.module}` : event.message;
      const line = { ts: event.timestampMs, level: event.severity, tag: 'event', code: event.eventCode, msg };
      lines.push({ ts: event.timestampMs, text: JSON.stringify(line) });
    }
    let native: NativeLogEntry[];
    try {
      native = await deps.nativeRecent();
    } catch {
      native = [];
    }
    for (const entry of Array.isArray(native) ? native : []) {
      const parsed = Date.parse(entry.timestamp);
      const ts = Number.isNaN(parsed) ? now : parsed;
      const msg = entry.source ? `[${entry.source}] ${entry.message}` : entry.message;
      lines.push({ ts, text: JSON.stringify({ ts, level: hostLevel(entry.level ?? ''), tag: 'host', msg }) });
    }
    lines.sort((a, b) => (a.ts ?? -Infinity) - (b.ts ?? -Infinity));
    const floor = deps.consentFloor();
    const kept = floor === null ? lines : lines.filter((line) => line.ts === undefined || line.ts >= floor);
    const encoder = new TextEncoder();
    const chosen: string[] = [];
    let bytes = 0;
    for (let i = kept.length - 1; i >= 0; i--) {
      const size = encoder.encode(kept[i].text).length + 1;
      if (bytes + size > ATTACHMENT_LIMITS.bytes) break;
      bytes += size;
      chosen.push(kept[i].text);
    }
    return chosen
      .reverse()
      .map((line) => `${line}\n`)
      .join('');
  }

  function giveUp(reason: string): void {
    if (failureReported) return;
    failureReported = true;
    deps.warn(`[monitoring-selfdiag] MONITORING_ATTACHMENT_UPLOAD_FAILED reason=${reason} the event row is unaffected`);
  }

  async function upload(url: string, id: string, code: string, text: string, generationAtStart: number) {
    const compressed = await deps.gzip(text).catch(() => null);
    const headers: Record<string, string> = {
      'Content-Type': 'application/x-ndjson',
      'X-Attachment-Id': id,
      'X-Event-Code': code,
      'X-Platform': uploadPlatform(deps.platform()),
    };
    if (compressed) headers['Content-Encoding'] = 'gzip';
    const token = await deps.bearer(url).catch(() => null);
    if (token) headers.Authorization = `Bearer ${token}`;
    const body = compressed ?? text;
    const attempt = async (retried: boolean): Promise<void> => {
      if (generationAtStart !== generation) return;
      let status: number | null;
      try {
        status = (await deps.post(url, { method: 'POST', headers, body: body as BodyInit })).status;
      } catch {
        status = null;
      }
      if (generationAtStart !== generation) return;
      if (status !== null && status >= 200 && status <= 299) return;
      if (status !== null && status < 500) return giveUp(`status=${status}`);
      if (retried) return giveUp(status === null ? 'unreachable-after-retry' : `status=${status}`);
      later(() => void attempt(true), ATTACHMENT_LIMITS.retryAfterMs);
    };
    await attempt(false);
  }

  return {
    prepareLocalLogAttachment(event: RoutedEvent): PreparedAttachment | null {
      const url = attachmentUrlFor(deps.ingestUrl());
      if (!url || !grants(event)) return null;
      const attachmentId = deps.uuid().toLowerCase();
      const generationAtStart = generation;
      const text = snapshot();
      let delivered = false;
      const deliver = () => {
        if (delivered || generationAtStart !== generation) return;
        delivered = true;
        void text.then((body) => upload(url, attachmentId, event.eventCode, body, generationAtStart));
      };
      later(deliver, ATTACHMENT_LIMITS.deliverAfterMs);
      return { attachmentId, deliver };
    },
    // Consent withdrawn: nothing pending may leave the device.
    cancel(): void {
      generation++;
      for (const handle of pendingTimers) timers.clearTimeout(handle);
      pendingTimers.clear();
    },
  };
}

export async function gzipText(text: string): Promise<Uint8Array | null> {
  if (typeof CompressionStream === 'undefined' || typeof Response === 'undefined') return null;
  const stream = new Response(text).body?.pipeThrough(new CompressionStream('gzip'));
  if (!stream) return null;
  return new Uint8Array(await new Response(stream).arrayBuffer());
}
