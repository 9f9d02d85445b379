// The page console inside the shell: every line also goes to the in-memory log list, and with the session log
// active to that file and to the native log; warnings and errors go to telemetry (rate limited), other lines when
// they read like a failure. Installed once. A failure inside the capture is reported to the saved original
// console only: through the captured console it would be captured and forwarded again, endlessly while a native
// command is missing.
import { invoke as bridgeInvoke } from '../../services/bridge/invoke';
import { isOrvel } from '../../services/bridge/platform';
import { echoGuard } from '../../services/monitoring/echoGuard';
import { logBuffer } from '../../services/monitoring/logBuffer';
import { monitoringLogger } from '../../services/monitoring/monitoringLogger';
import { createForwardLimiter, promotionOf, rateLimitKey } from './consoleNormalise';

const CAPTURE_SOURCE = 'orvel-renderer';
export const EARLY_BUFFER_GLOBAL = '__HV_EARLY_ORVEL_LOG_BUFFER__';
export const EARLY_ORIGINALS_GLOBAL = '__HV_EARLY_ORVEL_CONSOLE_ORIGINALS__';

export type ConsoleLevel = 'log' | 'debug' | 'info' | 'warn' | 'error';
const LEVELS: ConsoleLevel[] = ['log', 'debug', 'info', 'warn', 'error'];

export interface EarlyRecord {
  level: string;
  source: string;
  args: unknown[];
  timestamp: string;
}

type ConsoleLike = Record<ConsoleLevel, (...args: unknown[]) => void>;

export interface TelemetryRecord {
  level: 'info' | 'warn' | 'error';
  code: string;
  message: string;
  extra: Record<string, unknown>;
}

export interface ConsoleCaptureDeps {
  console: ConsoleLike;
  // Where failures of the capture itself go (the bootstrap's saved functions, else the console before capture).
  originals: Pick<ConsoleLike, 'warn' | 'error'>;
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  remember(level: string, text: string): void;
  forward(record: TelemetryRecord): void;
  // True while telemetry itself is printing: its own lines are not forwarded back to it.
  telemetryPrinting(): boolean;
  early(): EarlyRecord[];
  now(): number;
}

const NATIVE_COMMAND: Record<string, string> = {
  log: 'logging_info',
  info: 'logging_info',
  debug: 'logging_debug',
  trace: 'logging_debug',
  warn: 'logging_warn',
  error: 'logging_error',
};

function argText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value instanceof Error) return value.stack || `${value.name}: ${value.message}`;
  if (typeof value === 'object' && value !== null) {
    try {
      return JSON.stringify(value) ?? String(value);
    } catch {
      return String(value);
    }
  }
  return String(value);
}

const consoleText = (args: unknown[]): string => args.map(argText).join(' ');

export function createConsoleCapture(deps: ConsoleCaptureDeps) {
  const limiter = createForwardLimiter(deps.now);
  let capturePath: string | null = null;
  let captureActive = false;
  let inside = false;

  const reportFailure = (what: string, error: unknown) => {
    try {
      deps.originals.warn(`[OrvelLogger] ${what}:`, error);
    } catch {
      // the console itself is gone
    }
  };

  function toFile(level: string, source: string, text: string, at: string): void {
    if (!capturePath || !captureActive) return;
    const line = `[${at}] [${level}] [${source}] ${text}\n`;
    deps
      .invoke('append_text_file_if_exists', { path: capturePath, content: line })
      .then((existed) => {
        if (existed === false) captureActive = false;
      })
      .catch((error) => reportFailure('Failed to append to the session log', error));
  }

  function toNative(level: string, source: string, text: string): void {
    if (!capturePath) return;
    const command = NATIVE_COMMAND[level] ?? 'logging_info';
    deps
      .invoke(command, { source, message: text, details: null })
      .catch((error) => reportFailure(`Failed to forward to ${command}`, error));
  }

  function forward(record: TelemetryRecord): void {
    try {
      deps.forward(record);
    } catch (error) {
      reportFailure('Failed to forward to telemetry', error);
    }
  }

  function capture(level: ConsoleLevel, args: unknown[]): void {
    if (inside) return;
    inside = true;
    try {
      const text = consoleText(args);
      const at = new Date(deps.now()).toISOString();
      deps.remember(level, text);
      toFile(level, CAPTURE_SOURCE, text, at);
      toNative(level, CAPTURE_SOURCE, text);
      if (deps.telemetryPrinting()) return;
      if (level === 'warn' || level === 'error') {
        const suppressed = limiter.admit(rateLimitKey(level, CAPTURE_SOURCE, text));
        if (suppressed === null) return;
        forward({
          level,
          code: level === 'warn' ? 'ORVEL_CONSOLE_WARN' : 'ORVEL_CONSOLE_ERROR',
          message: text,
          extra: { source: CAPTURE_SOURCE, suppressed_count: suppressed },
        });
        return;
      }
      const promotion = promotionOf(text);
      if (promotion) {
        forward({
          level: promotion === 'ORVEL_CONSOLE_PROMOTED_ERROR' ? 'error' : 'info',
          code: promotion,
          message: text,
          extra: { source: CAPTURE_SOURCE, console_level: level },
        });
      }
    } catch (error) {
      reportFailure('Console capture failed', error);
    } finally {
      inside = false;
    }
  }

  function replayEarly(): void {
    for (const record of deps.early()) {
      try {
        const text = consoleText(Array.isArray(record.args) ? record.args : [record.args]);
        const source = record.source || 'orvel-renderer-bootstrap';
        deps.remember(record.level, text);
        toFile(record.level, source, text, record.timestamp);
        toNative(record.level, source, text);
        if (record.level === 'warn' || record.level === 'error') {
          forward({
            level: record.level,
            code: record.level === 'warn' ? 'ORVEL_EARLY_CONSOLE_WARN' : 'ORVEL_EARLY_CONSOLE_ERROR',
            message: text,
            extra: { source, buffered_at: record.timestamp },
          });
        }
      } catch (error) {
        reportFailure('Early log replay failed', error);
      }
    }
  }

  return {
    async install(): Promise<void> {
      try {
        const info = (await deps.invoke('logging_get_log_path')) as {
          session_log_file?: string;
          session_log_active?: boolean;
        } | null;
        if (info?.session_log_active && info.session_log_file) {
          capturePath = info.session_log_file;
          captureActive = true;
        }
      } catch (error) {
        reportFailure('Failed to read the log path', error);
      }
      for (const level of LEVELS) {
        const original = deps.console[level];
        deps.console[level] = (...args: unknown[]) => {
          original(...args);
          capture(level, args);
        };
      }
      replayEarly();
    },
    captureFile: () => (captureActive ? capturePath : null),
  };
}

type EarlyGlobals = {
  [EARLY_BUFFER_GLOBAL]?: EarlyRecord[];
  [EARLY_ORIGINALS_GLOBAL]?: Partial<ConsoleLike>;
};

let installed: Promise<void> | null = null;

// The page's capture, inside the shell only and once.
export function initializeOrvelLogger(): Promise<void> {
  if (!isOrvel()) return Promise.resolve();
  installed ??= (() => {
    const globals = window as unknown as EarlyGlobals;
    const saved = globals[EARLY_ORIGINALS_GLOBAL];
    const originals = {
      warn: saved?.warn ?? console.warn.bind(console),
      error: saved?.error ?? console.error.bind(console),
    };
    const capture = createConsoleCapture({
      console: console as unknown as ConsoleLike,
      originals,
      invoke: (command, args) => bridgeInvoke(command, args),
      remember: (level, text) => logBuffer.push({ level, tag: CAPTURE_SOURCE, msg: text }),
      forward: (record) =>
        echoGuard.forwardUnlessRecentlyRouted(record.message, () => {
          void monitoringLogger
            .log(record.level, {
              module: 'console',
              eventCode: record.code,
              message: record.message,
              context: { handled: true, extra: record.extra },
            })
            .catch((error: unknown) => originals.warn('[OrvelLogger] Telemetry forward failed:', error));
        }),
      telemetryPrinting: () => echoGuard.isConsoleAdapterPrinting(),
      early: () => {
        const buffer = globals[EARLY_BUFFER_GLOBAL];
        return Array.isArray(buffer) ? buffer.splice(0) : [];
      },
      now: () => Date.now(),
    });
    return capture.install();
  })();
  return installed;
}
