// A student's report to the classroom service that its path with the teacher failed (message 75). Only known
// event codes go out, only with the user's consent to monitoring, and the same failure of the same upstream at most
// once in 10 s, so a flapping path does not flood the service. Page thread; time is injected.

export const PATH_FAILURE_REPORT_MSG_TYPE = 75;
export const PATH_FAILURE_DEDUP_MS = 10_000;
const DEFAULT_MESSAGE = 'Student lost teacher direct path connection';

export const PATH_FAILURE_EVENT_CODES: readonly string[] = [
  'STUDENT_TEACHER_PATH_CONNECTION_FAILED',
  'STUDENT_UPLINK_CONNECTION_FAILED',
  'ANDROID_NATIVE_SURVEILLANCE_OPEN_WATCHDOG_TIMEOUT',
  'DATA_CHANNEL_SIGNALING_REJECTED',
  'ORVEL_DATA_CHANNEL_SIGNALING_SHADOW_VIOLATION',
];

export interface PathFailureTransport {
  isConnected(): boolean;
  sendRequestAsync(msgType: number, body: unknown): Promise<unknown>;
}

export interface PathFailureReport {
  roomId: number | string | null;
  clientId: string | null;
  sessionId?: string | null;
  failedUpstreamId: string;
  eventCode: string;
  lane?: string;
  phase?: string;
  cause?: string;
  outageMs?: number;
  recoveryPath?: string;
  message?: string;
}

export interface PathFailureReporterDeps {
  now(): number;
  consented(): Promise<boolean>;
  log: { error(...args: unknown[]): void; warn(...args: unknown[]): void };
}

export class PathFailureReporter {
  private readonly lastSent = new Map<string, number>();

  constructor(private readonly deps: PathFailureReporterDeps) {}

  // Whether the report was sent.
  async report(transport: PathFailureTransport | null, report: PathFailureReport): Promise<boolean> {
    if (!transport?.isConnected() || !PATH_FAILURE_EVENT_CODES.includes(report.eventCode)) return false;
    let consented: boolean;
    try {
      consented = await this.deps.consented();
    } catch {
      consented = false;
    }
    if (!consented) return false;
    const key = `${report.failedUpstreamId}|${report.eventCode}`;
    const now = this.deps.now();
    const last = this.lastSent.get(key);
    if (last !== undefined && now - last < PATH_FAILURE_DEDUP_MS) return false;
    this.lastSent.set(key, now);

    const { message, sessionId, roomId, clientId, failedUpstreamId, eventCode, ...optional } = report;
    const trimmed = typeof sessionId === 'string' ? sessionId.trim() : '';
    const body: Record<string, unknown> = {
      roomId,
      clientId,
      sessionId: trimmed !== '' ? trimmed : `session_${roomId}`,
      failedUpstreamId,
      eventCode,
    };
    for (const [name, value] of Object.entries(optional)) if (value !== undefined && value !== null) body[name] = value;
    this.deps.log.error(`[PathFailureReporter] ${eventCode}`, message ?? DEFAULT_MESSAGE, { failedUpstreamId });
    try {
      void transport
        .sendRequestAsync(PATH_FAILURE_REPORT_MSG_TYPE, body)
        .catch((error) => this.deps.log.warn('[PathFailureReporter] Report not answered', errorText(error)));
    } catch (error) {
      this.deps.log.warn('[PathFailureReporter] Report not sent', errorText(error));
    }
    return true;
  }
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));
