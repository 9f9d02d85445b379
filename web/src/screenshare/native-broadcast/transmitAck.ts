// The classroom service's transmit results for the teacher's share: kept when they belong to the current
// transmission, logged and ignored otherwise. Page thread; time injected.
import type { EventLog } from '../../services/network/networkLog';
import type { TransmitResponse } from '../../services/featureSockets/screenShareService';

export interface TransmitAckRecord {
  response: TransmitResponse;
  runToken: string;
  runtimeGeneration: number;
  arrivedAtMs: number;
}

export interface TransmitAckDeps {
  now(): number;
  log: EventLog;
  // The current transmission: session id (the room id as text), its start, run token and runtime generation.
  current(): { sessionId: string | null; startedAtMs: number; runToken: string; runtimeGeneration: number };
}

type TransmitSubscribe = (callback: (response: TransmitResponse) => void) => () => void;

const MODULE = 'OrvelWebRTCService';

const processedAtMs = (value: unknown): number | null => {
  if (typeof value === 'number' && Number.isFinite(value)) return value;
  if (typeof value === 'string') {
    const parsed = Date.parse(value);
    return Number.isNaN(parsed) ? null : parsed;
  }
  return null;
};

export class TransmitAcknowledgement {
  private unsubscribe: (() => void) | null = null;
  private source: TransmitSubscribe | null = null;
  private last: TransmitAckRecord | null = null;

  constructor(private readonly deps: TransmitAckDeps) {}

  // Subscribes once; later calls keep the first subscription. Without a source the one given before is taken (the
  // screen-share socket service hands it in; the broadcast's start asks again).
  ensureListener(subscribe?: TransmitSubscribe): void {
    if (subscribe) this.source = subscribe;
    if (this.source) this.unsubscribe ??= this.source((response) => this.onResponse(response));
  }

  dispose(): void {
    this.unsubscribe?.();
    this.unsubscribe = null;
  }

  clear = () => void (this.last = null);
  getLast = () => this.last;

  // What every trace of the share carries about the last acknowledgement.
  traceContext(): Record<string, unknown> {
    const last = this.last;
    return last
      ? {
          transmitAckSuccess: last.response.success,
          transmitAckRunToken: last.runToken,
          transmitAckGeneration: last.runtimeGeneration,
          transmitAckArrivedAtMs: last.arrivedAtMs,
        }
      : { transmitAckSuccess: null };
  }

  private onResponse(response: TransmitResponse): void {
    const current = this.deps.current();
    const details = JSON.stringify({
      roomId: response.roomId,
      processedAt: response.processedAt,
      success: response.success,
    });
    if (current.sessionId === null || String(response.roomId) !== current.sessionId) {
      this.deps.log('info', {
        module: MODULE,
        eventCode: 'TEACHER_SHARE_TRANSMIT_RESULT_ACK_IGNORED_STALE_SESSION',
        message: details,
      });
      return;
    }
    const processed = processedAtMs(response.processedAt);
    if (processed !== null && processed < current.startedAtMs) {
      this.deps.log('info', {
        module: MODULE,
        eventCode: 'TEACHER_SHARE_TRANSMIT_RESULT_ACK_IGNORED_STALE_PROCESSED_AT',
        message: details,
      });
      return;
    }
    this.last = {
      response,
      runToken: current.runToken,
      runtimeGeneration: current.runtimeGeneration,
      arrivedAtMs: this.deps.now(),
    };
    this.deps.log('info', { module: MODULE, eventCode: 'TEACHER_SHARE_TRANSMIT_RESULT_ACK', message: details });
    console.debug('[OrvelWebRTCService] TSHARE_TX_SUMMARY', this.traceContext());
  }
}
