// The ingest client: a bounded queue of serialised records, posted in batches to the ingest URL with back-off.
// One post in flight and one flush timer at a time. Single page thread; nothing here throws to its caller.
import type { Timers } from '../../http/timers';
import { sameOrigin } from '../origin';
import type { UploadEvent, UploadSettings } from '../uploader';
import { byteLength, ingestRecordOf, serializeRecord } from './serialize';

const INGEST_LIMITS = {
  queue: 200,
  batch: 50,
  batchBytes: 921_600,
  framingBytes: 13,
  flushDelayMs: 5_000,
  notFoundRetryMs: 60_000,
  postTimeoutMs: 15_000,
  backoffStepMs: 5_000,
  backoffMaxMs: 30_000,
} as const;

export interface IngestDeps {
  timers: Timers;
  post(url: string, init: RequestInit): Promise<Response>;
  serviceUrl(): string | null;
  accessToken(): Promise<string | null>;
  warn(message: string): void;
  // Where page-lifecycle listeners go (the page's document and window); absent outside a page.
  lifecycle?: { document: Document; window: Window };
}

interface Queued {
  json: string;
  size: number;
  onAccepted?: () => void;
}

const backoffMs = (streak: number): number =>
  Math.min(INGEST_LIMITS.backoffStepMs * Math.max(1, streak), INGEST_LIMITS.backoffMaxMs);

export function createIngestClient(deps: IngestDeps) {
  const { timers } = deps;
  let enabled = false;
  let settings: UploadSettings = { url: null, release: null, environment: null, platform: 'web' };
  let queue: Queued[] = [];
  let batchLimit: number = INGEST_LIMITS.batch;
  let streak = 0;
  let generation = 0;
  let inFlight = false;
  let timer: unknown = null;
  let lifecycleInstalled = false;
  let crossOriginReported = false;
  const drops = { unserializable: 0, tooLarge: 0 };

  const trim = () => {
    if (queue.length > INGEST_LIMITS.queue) queue = queue.slice(queue.length - INGEST_LIMITS.queue);
  };

  function stopTimer(): void {
    if (timer !== null) timers.clearTimeout(timer);
    timer = null;
  }

  // Keeps a timer that is already set unless `replace`.
  function schedule(ms: number, replace = false): void {
    if (timer !== null && !replace) return;
    stopTimer();
    timer = timers.setTimeout(() => {
      timer = null;
      void flush();
    }, ms);
  }

  function installLifecycle(): void {
    if (lifecycleInstalled || !deps.lifecycle) return;
    lifecycleInstalled = true;
    const { document, window } = deps.lifecycle;
    const flushNow = () => void flush();
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'hidden') flushNow();
    });
    window.addEventListener('pagehide', flushNow);
    window.addEventListener('beforeunload', flushNow);
  }

  function setEnabled(next: boolean): void {
    enabled = next;
    if (next) {
      installLifecycle();
      return;
    }
    generation++;
    queue = [];
    streak = 0;
    batchLimit = INGEST_LIMITS.batch;
    stopTimer();
  }

  function logEvent(event: UploadEvent, onAccepted?: () => void): void {
    if (!enabled || !settings.url) return;
    const json = serializeRecord(ingestRecordOf(event, timers.now()));
    if (json === null) {
      drops.unserializable++;
      return;
    }
    queue.push({ json, size: byteLength(json), onAccepted });
    trim();
    if ((event.severity === 'fatal' || queue.length >= INGEST_LIMITS.batch) && streak === 0) void flush();
    else schedule(streak > 0 ? backoffMs(streak) : INGEST_LIMITS.flushDelayMs);
  }

  function takeBatch(): Queued[] {
    let bytes = INGEST_LIMITS.framingBytes + queue[0].size + 1;
    let count = 1;
    while (count < queue.length && count < batchLimit) {
      const next = bytes + queue[count].size + 1;
      if (next > INGEST_LIMITS.batchBytes) break;
      bytes = next;
      count++;
    }
    return queue.splice(0, count);
  }

  const putBack = (batch: Queued[]) => {
    queue = [...batch, ...queue];
    trim();
  };

  async function headersFor(url: string): Promise<Record<string, string>> {
    const headers: Record<string, string> = { 'Content-Type': 'application/json' };
    const service = deps.serviceUrl();
    if (sameOrigin(url, service)) {
      const token = await deps.accessToken().catch(() => null);
      if (token) headers.Authorization = `Bearer ${token}`;
    } else if (!crossOriginReported) {
      crossOriginReported = true;
      deps.warn(
        `[monitoring-selfdiag] monitoring events go to ${url} without the session bearer (not the service origin)`,
      );
    }
    return headers;
  }

  // Resolves with the status, or null when the post failed or was aborted.
  async function post(url: string, body: string): Promise<number | null> {
    let expiry: unknown;
    const expired = new Promise<null>((resolve) => {
      expiry = timers.setTimeout(() => {
        deps.warn(`monitoring ingest POST exceeded ${INGEST_LIMITS.postTimeoutMs}ms`);
        resolve(null);
      }, INGEST_LIMITS.postTimeoutMs);
    });
    try {
      const sending = (async () => {
        const response = await deps.post(url, { method: 'POST', headers: await headersFor(url), body });
        return response.status;
      })().catch(() => null);
      return await Promise.race([sending, expired]);
    } finally {
      timers.clearTimeout(expiry);
    }
  }

  async function flush(): Promise<void> {
    const url = settings.url;
    if (!enabled || !url || queue.length === 0) return;
    if (inFlight) {
      schedule(INGEST_LIMITS.flushDelayMs);
      return;
    }
    stopTimer();
    const batch = takeBatch();
    const startedIn = generation;
    inFlight = true;
    let status: number | null;
    try {
      status = await post(url, `{"events":[${batch.map((item) => item.json).join(',')}]}`);
    } finally {
      inFlight = false;
    }
    if (startedIn !== generation) return;
    let retryAt: number | null = null;
    if (status !== null && status >= 200 && status <= 299) {
      streak = 0;
      batchLimit = INGEST_LIMITS.batch;
      for (const item of batch) {
        try {
          item.onAccepted?.();
        } catch {
          // one listener cannot stop the others
        }
      }
    } else if (status === null || status === 429 || status >= 500) {
      putBack(batch);
      streak++;
      retryAt = backoffMs(streak);
    } else if (status === 404 || status === 405) {
      putBack(batch);
      streak++;
      retryAt = INGEST_LIMITS.notFoundRetryMs;
    } else if (status === 413 && batch.length > 1) {
      batchLimit = Math.max(1, Math.ceil(batch.length / 2));
      putBack(batch);
      streak = 0;
      retryAt = 0;
    } else {
      if (status === 413) drops.tooLarge++;
      streak = 0;
    }
    if (retryAt === 0) {
      void flush();
    } else if (retryAt !== null) {
      schedule(retryAt, true);
    } else if (queue.length > 0) {
      schedule(INGEST_LIMITS.flushDelayMs);
    }
  }

  return {
    setEnabled,
    configure(next: UploadSettings): void {
      settings = { ...next };
    },
    logEvent,
    flush,
    getDropCounts: () => ({ ...drops }),
    // For tests and the page's diagnostics.
    state: () => ({ queued: queue.length, batchLimit, streak, inFlight, timerSet: timer !== null }),
  };
}
