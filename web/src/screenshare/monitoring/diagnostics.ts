// Screen-share diagnostics events: one code per lane, role, phase, outcome and cause, sent through the page's
// telemetry facade as network events. Single page thread.
import { monitoringLogger, type MonitoringEventInput } from '../../services/monitoring/monitoringLogger';

export interface ScreenShareDiagEvent {
  lane: string;
  role: string;
  phase: string;
  outcome: 'ok' | 'fail';
  cause?: string | null;
  message: string;
  module?: string;
  sessionId?: string;
  roomId?: string | number;
  clientId?: string;
  peerId?: string;
  extra?: Record<string, unknown>;
  /** An "ok" event goes to the log sink only when set. */
  cloud?: boolean;
  /** A "fail" event is an error when set, else a warning. */
  terminal?: boolean;
}

type DiagSink = Pick<typeof monitoringLogger, 'info' | 'warn' | 'error'>;

const CODE_LIMIT = 90;

export function screenShareDiagCode(
  event: Pick<ScreenShareDiagEvent, 'lane' | 'role' | 'phase' | 'outcome' | 'cause'>,
): string {
  const head = [event.lane, event.role, event.phase, event.outcome].map((part) => String(part).toUpperCase()).join('_');
  const cause = String(event.cause ?? '')
    .toUpperCase()
    .replace(/[^A-Z0-9]+/g, '_')
    .replace(/^_+|_+$/g, '');
  return (cause ? `${head}_${cause}` : head).slice(0, CODE_LIMIT);
}

export function reportScreenShareDiag(event: ScreenShareDiagEvent, sink: DiagSink = monitoringLogger): void {
  try {
    const ok = event.outcome === 'ok';
    const input: MonitoringEventInput = {
      module: event.module || 'screen-share-diag',
      eventCode: screenShareDiagCode(event),
      message: event.message,
      origin: 'js-network',
      sinks: ok ? { backend: event.cloud ? 'log' : 'none' } : undefined,
      context: {
        sessionId: event.sessionId,
        roomId: event.roomId,
        clientId: event.clientId,
        peerId: event.peerId,
        handled: true,
        tags: {
          lane: event.lane,
          role: event.role,
          phase: event.phase,
          outcome: event.outcome,
          cause: event.cause ?? '',
        },
        extra: event.extra,
      },
    };
    if (ok) void sink.info(input);
    else if (event.terminal) void sink.error(input);
    else void sink.warn(input);
  } catch {
    // diagnostics never fail their caller
  }
}

const reportedKeys = new Set<string>();

/** Reports under a key once per page until the key is forgotten. */
export function reportScreenShareDiagOnce(key: string, event: ScreenShareDiagEvent, sink?: DiagSink): boolean {
  if (reportedKeys.has(key)) return false;
  reportedKeys.add(key);
  reportScreenShareDiag(event, sink);
  return true;
}

export function forgetScreenShareDiagKeys(prefix: string): void {
  for (const key of [...reportedKeys]) if (key.startsWith(prefix)) reportedKeys.delete(key);
}
