// The page's uncaught errors and unhandled rejections: logged as errors and kept as pending fatal reports, which
// the next start replays when the page did not survive them.
import { appEventBus } from '../../bridge/appEventBus';
import type { MonitoringLogger } from '../monitoringLogger';
import type { PendingFatals } from './pendingFatals';

const NETWORK_LIKE = /network|timeout|fetch|econnrefused|enotfound|etimedout/i;

export interface CrashCaptureDeps {
  logger: Pick<MonitoringLogger, 'error' | 'reportRecoveredFatal' | 'isConsentGranted'>;
  fatals: PendingFatals;
  now(): number;
  target: Window;
}

function rejectionMessage(reason: unknown): string {
  if (reason instanceof Error && reason.message) return reason.message;
  if (typeof reason === 'object' && reason !== null && typeof (reason as Error).message === 'string') {
    const message = (reason as Error).message;
    if (message) return message;
  }
  if (typeof reason === 'string' && reason) return reason;
  if (reason !== undefined && reason !== null) {
    const text = String(reason);
    if (text) return text;
  }
  return 'Unhandled promise rejection';
}

export function createCrashCapture(deps: CrashCaptureDeps) {
  const iso = () => new Date(deps.now()).toISOString();
  let installed = false;

  function onWindowError(event: ErrorEvent): void {
    const message = event.message || (event.error instanceof Error ? event.error.message : '') || 'Unknown error';
    const extra = { filename: event.filename, lineno: event.lineno, colno: event.colno, url: location.href };
    deps.fatals.storePendingFatal({ eventCode: 'ORVEL_RENDERER_WINDOW_ERROR', message, timestamp: iso(), extra });
    void deps.logger.error({
      module: 'bootstrap',
      eventCode: 'ORVEL_RENDERER_WINDOW_ERROR',
      message,
      error: event.error instanceof Error ? event.error : undefined,
      origin: 'js-global-handler',
      sinks: { backend: 'log', orvelLocal: true },
      context: { handled: false, extra },
    });
  }

  function onRejection(event: PromiseRejectionEvent): void {
    const message = rejectionMessage(event.reason);
    const networkLike = NETWORK_LIKE.test(message);
    const eventCode = networkLike ? 'UNHANDLED_REJECTION_NETWORK' : 'UNHANDLED_REJECTION';
    const extra = { rejection_reason: message };
    deps.fatals.storePendingFatal({ eventCode, message, timestamp: iso(), extra });
    void deps.logger.error({
      module: 'bootstrap',
      eventCode,
      message,
      error: event.reason instanceof Error ? event.reason : undefined,
      origin: 'js-global-handler',
      context: { handled: networkLike, extra },
    });
    if (networkLike) {
      event.preventDefault();
      appEventBus.emit('showConnectionErrorToast', {
        type: 'warning',
        messageKey: 'connection.error',
        reason: 'unhandled_rejection',
      });
    }
  }

  return {
    install(): void {
      if (installed) return;
      installed = true;
      deps.target.addEventListener('error', onWindowError as EventListener);
      deps.target.addEventListener('unhandledrejection', onRejection as EventListener);
    },
    // At start: every report left by the previous run becomes one replay event; each leaves storage once accepted.
    replayPendingFatals(): void {
      const reports = deps.fatals.list();
      if (!deps.logger.isConsentGranted()) {
        deps.fatals.clearPendingFatals();
        return;
      }
      for (const report of reports) {
        void deps.logger.reportRecoveredFatal(
          {
            module: 'bootstrap',
            eventCode: 'ORVEL_RENDERER_FATAL_REPLAY',
            message: `Recovered previous Orvel renderer fatal: ${report.message}`,
            origin: 'js-global-handler',
            sinks: { backend: 'log', orvelLocal: true },
            context: {
              handled: false,
              extra: {
                replayed_after_restart: true,
                original_event_code: report.eventCode,
                original_timestamp: report.timestamp,
                ...report.extra,
              },
            },
          },
          () => deps.fatals.removePendingFatal(report.id),
        );
      }
    },
  };
}
