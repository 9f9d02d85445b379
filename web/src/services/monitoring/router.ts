// The monitoring router: takes every routed event to the page console, the native log and, while upload is
// enabled, the telemetry upload, through its gates (upload interval, deduplication, upload decision). It keeps the
// routed-event log, the diagnostic trail, the problem count, the consent floor and the verbose window.
// Single page thread; no call throws.
import { DEFAULT_UPLOAD, isProblemSeverity, isSampleCode, MIN_UPLOAD_INTERVAL_MS, type Severity } from './catalogue';
import type { LogBuffer } from './logBuffer';
import type { MonitoringUploader, RoutedEvent, UploadEvent } from './uploader';

const ROUTED_LOG = { entries: 300, ageMs: 600_000 } as const;
const TRAIL = { entries: 50, ageMs: 120_000, attached: 20 } as const;
const DEDUP_MS = { fatal: 5_000, other: 2_000 } as const;
const VERBOSE_MAX_MS = 3_600_000;

export interface RoutedLogEntry {
  timestamp: string;
  timestampMs: number;
  severity: Severity;
  eventCode: string;
  message: string;
  module: string | undefined;
  origin: string;
  platform: string;
}

export interface RouterConsole {
  debug(...args: unknown[]): void;
  info(...args: unknown[]): void;
  warn(...args: unknown[]): void;
  error(...args: unknown[]): void;
}

export interface RouterDeps {
  now(): number;
  console: RouterConsole;
  // The native log command of a level; rejects when the command fails.
  nativeLog(command: string, args: Record<string, unknown>): Promise<unknown>;
  uploader(): MonitoringUploader;
  logBuffer: LogBuffer;
  // Wraps the router's own console output so that the console capture does not promote it again.
  printing<T>(print: () => T): T;
}

const NATIVE_LOG_COMMAND: Record<string, string> = {
  trace: 'logging_trace',
  debug: 'logging_debug',
  info: 'logging_info',
  warn: 'logging_warn',
  error: 'logging_error',
  fatal: 'logging_error',
};

export class MonitoringRouter {
  environment = 'production';
  platform = 'orvel-renderer';
  deviceId: string | null = null;

  private uploadEnabled = false;
  private consentFloor: number | null = null;
  private verboseUntil: number | null = null;
  private routedLog: RoutedLogEntry[] = [];
  private trail: RoutedLogEntry[] = [];
  private problemCount = 0;
  private lastUploadByCode = new Map<string, number>();
  private dedup = new Map<string, { at: number; windowMs: number }>();
  private nativeLogFailed = false;
  private sinksThrew = new Set<string>();

  constructor(private readonly deps: RouterDeps) {}

  // ---- upload, consent floor and verbose window

  isUploadEnabled(): boolean {
    return this.uploadEnabled;
  }

  getConsentFloor(): number | null {
    return this.consentFloor;
  }

  // From disabled, by the user's action: nothing from before this moment may leave the device.
  enableUploadByUser(): void {
    if (this.uploadEnabled) return;
    this.uploadEnabled = true;
    this.consentFloor = this.deps.now();
    this.clearHistory();
    this.deps.uploader().setEnabled(true);
  }

  // At start: the floor comes from the stored grant time and never moves back.
  enableUploadAtStartup(grantedAt: number | null): void {
    const floor = grantedAt ?? this.deps.now();
    this.consentFloor = this.consentFloor === null ? floor : Math.max(this.consentFloor, floor);
    if (this.uploadEnabled) return;
    this.uploadEnabled = true;
    this.deps.uploader().setEnabled(true);
  }

  disableUpload(): void {
    this.uploadEnabled = false;
    this.consentFloor = null;
    this.verboseUntil = null;
    this.deps.logBuffer.clear();
    this.clearHistory();
    this.safely('uploader', () => {
      const uploader = this.deps.uploader();
      uploader.cancelAttachments();
      uploader.setEnabled(false);
    });
  }

  private clearHistory(): void {
    this.routedLog = [];
    this.trail = [];
    this.lastUploadByCode.clear();
    this.dedup.clear();
  }

  setVerboseUntil(until: number | null): number | null {
    const now = this.deps.now();
    if (until === null || !Number.isFinite(until) || until <= now) {
      this.verboseUntil = null;
      return null;
    }
    this.verboseUntil = Math.min(until, now + VERBOSE_MAX_MS);
    return this.verboseUntil;
  }

  isVerboseArmed(): boolean {
    if (this.verboseUntil !== null && this.deps.now() >= this.verboseUntil) this.verboseUntil = null;
    return this.verboseUntil !== null;
  }

  // ---- read-outs

  getProblemEventCount(): number {
    return this.problemCount;
  }

  recentEvents(): RoutedLogEntry[] {
    this.pruneRoutedLog();
    return this.routedLog.map((entry) => ({ ...entry }));
  }

  // ---- routing

  route(event: RoutedEvent, onAccepted?: () => void): void {
    const now = this.deps.now();
    const entry: RoutedLogEntry = {
      timestamp: new Date(now).toISOString(),
      timestampMs: now,
      severity: event.severity,
      eventCode: event.eventCode,
      message: event.message,
      module: event.context.module,
      origin: event.origin,
      platform: event.platform,
    };
    this.routedLog.push(entry);
    this.pruneRoutedLog();
    if (isProblemSeverity(event.severity) && !isSampleCode(event.eventCode)) this.problemCount++;

    this.toConsole(event);
    this.toNativeLog(event);

    if (!this.uploadEnabled) return;
    const verbose = this.isVerboseArmed();
    if (!verbose && !this.uploadIntervalAllows(event.eventCode, now)) return;
    if (!this.passesDedup(event, now, verbose)) return;
    if (this.decidesUpload(event, verbose)) {
      if (MIN_UPLOAD_INTERVAL_MS.has(event.eventCode)) this.lastUploadByCode.set(event.eventCode, now);
      this.upload(event, now, onAccepted);
    }
    if (!isSampleCode(event.eventCode)) {
      this.trail.push(entry);
      this.pruneTrail(now);
    }
  }

  private pruneRoutedLog(): void {
    const oldest = this.deps.now() - ROUTED_LOG.ageMs;
    this.routedLog = this.routedLog.filter((entry) => entry.timestampMs >= oldest).slice(-ROUTED_LOG.entries);
  }

  private pruneTrail(now: number): void {
    const oldest = now - TRAIL.ageMs;
    this.trail = this.trail.filter((entry) => entry.timestampMs >= oldest).slice(-TRAIL.entries);
  }

  private toConsole(event: RoutedEvent): void {
    if (event.sinks?.console === 'none') return;
    if (this.environment === 'production' && !isProblemSeverity(event.severity)) return;
    const line = `[${event.context.module || event.origin}] ${event.eventCode}`;
    const args: unknown[] = event.error ? [line, event.message, event.error] : [line, event.message];
    const out = this.deps.console;
    this.safely('console', () =>
      this.deps.printing(() => {
        if (event.severity === 'warn') out.warn(...args);
        else if (event.severity === 'error' || event.severity === 'fatal') out.error(...args);
        else if (event.severity === 'debug') out.debug(...args);
        else out.info(...args);
      }),
    );
  }

  private toNativeLog(event: RoutedEvent): void {
    const forced = event.sinks?.orvelLocal;
    const wanted =
      forced !== undefined ? forced : this.platform === 'orvel-renderer' || event.platform === 'orvel-renderer';
    if (!wanted) return;
    const command = NATIVE_LOG_COMMAND[event.severity] ?? 'logging_info';
    const details = {
      eventCode: event.eventCode,
      platform: event.platform,
      origin: event.origin,
      ...event.context.tags,
      ...(event.context.extra ?? {}),
    };
    const failed = () => {
      if (this.nativeLogFailed) return;
      this.nativeLogFailed = true;
      this.deps.printing(() => this.deps.console.warn('[monitoring-selfdiag] ORVEL_LOCAL_LOG_WRITE_FAILED'));
    };
    try {
      this.deps
        .nativeLog(command, { source: event.context.module || 'monitoring', message: event.message, details })
        .catch(failed);
    } catch {
      failed();
    }
  }

  private uploadIntervalAllows(code: string, now: number): boolean {
    const interval = MIN_UPLOAD_INTERVAL_MS.get(code);
    const last = this.lastUploadByCode.get(code);
    return interval === undefined || last === undefined || now - last >= interval;
  }

  private passesDedup(event: RoutedEvent, now: number, verbose: boolean): boolean {
    for (const [key, seen] of this.dedup) if (now - seen.at > 4 * seen.windowMs) this.dedup.delete(key);
    if (verbose || event.context.extra?.replayed_after_restart === true) return true;
    const key = [
      event.severity,
      event.eventCode,
      event.origin,
      event.context.module ?? '',
      event.context.peerId ?? '',
      event.context.tags.failure_reason ?? '',
      event.error?.message ?? event.message,
    ].join('|');
    const windowMs = event.severity === 'fatal' ? DEDUP_MS.fatal : DEDUP_MS.other;
    const seen = this.dedup.get(key);
    if (seen && now - seen.at < windowMs) return false;
    this.dedup.set(key, { at: now, windowMs });
    return true;
  }

  private decidesUpload(event: RoutedEvent, verbose: boolean): boolean {
    if (verbose && event.severity !== 'debug') return true;
    if (event.sinks?.backend) return event.sinks.backend === 'log';
    return DEFAULT_UPLOAD[event.severity] === 'log';
  }

  private upload(event: RoutedEvent, now: number, onAccepted?: () => void): void {
    const extra: Record<string, unknown> = { ...(event.context.extra ?? {}) };
    if (isProblemSeverity(event.severity)) {
      const oldest = now - TRAIL.ageMs;
      const module = event.context.module;
      const related = this.trail
        .filter((entry) => entry.timestampMs >= oldest)
        .filter((entry) => (module ? entry.module === module : entry.origin === event.origin))
        .slice(-TRAIL.attached)
        .map(({ timestampMs: _ms, ...rest }) => rest);
      extra.diagnostic_trail = related;
      extra.diagnostic_trail_count = related.length;
    }
    const uploader = this.deps.uploader();
    const attachment = this.safely('attachment', () => uploader.prepareLocalLogAttachment(event)) ?? null;
    if (attachment) extra.attachment_id = attachment.attachmentId;
    const outgoing: UploadEvent = { ...event, context: { ...event.context, extra } };
    if (this.deviceId) outgoing.deviceId = this.deviceId;
    const accepted = () => {
      if (attachment) this.safely('attachment', () => attachment.deliver());
      if (onAccepted) this.safely('onAccepted', onAccepted);
    };
    this.safely('ingest', () => uploader.logEvent(outgoing, accepted));
  }

  private safely<T>(sink: string, act: () => T): T | undefined {
    try {
      return act();
    } catch {
      if (!this.sinksThrew.has(sink)) {
        this.sinksThrew.add(sink);
        try {
          this.deps.printing(() => this.deps.console.warn(`[monitoring-selfdiag] MONITORING_SINK_THREW sink=${sink}`));
        } catch {
          // the console itself is gone; nothing left to report to
        }
      }
      return undefined;
    }
  }
}
