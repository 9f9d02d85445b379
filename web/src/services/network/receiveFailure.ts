// Receive failures (students whose video stopped arriving), the trackers that decide which students may be judged,
// and the receive delta between two inbound video statistics samples. Pure helpers; single page thread.

export interface ReceiveFailure {
  failing: number;
  expected: number;
}

const JUDGE_AFTER_MS = 30_000;

const finite = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

export function isSignificantFailure(failure: ReceiveFailure | null | undefined): boolean {
  if (!failure || !finite(failure.failing) || !finite(failure.expected)) return false;
  const { failing, expected } = failure;
  if (expected <= 0 || failing <= 0) return false;
  return failing / expected >= 0.25 && (failing >= 2 || failing === expected);
}

export const failureText = (failure: ReceiveFailure | null | undefined): string =>
  failure ? `${failure.failing}/${failure.expected}` : '-';

export interface FailureSummaryInput {
  expectedIds: readonly string[];
  judgedIds: readonly string[];
  failingIds: readonly string[];
  anonymousFailingCount?: unknown;
  connectedCount?: unknown;
}

export function summariseReceiveFailure(input: FailureSummaryInput): ReceiveFailure | null {
  const judged = new Set(input.judgedIds);
  if (judged.size === 0) return null;
  const missing = Math.max(0, new Set(input.expectedIds).size - judged.size);
  const named = new Set(input.failingIds.filter((id) => judged.has(id))).size;
  const anonymous =
    finite(input.anonymousFailingCount) && input.anonymousFailingCount > 0
      ? Math.floor(input.anonymousFailingCount)
      : 0;
  let failing = Math.min(judged.size, Math.max(named, Math.max(0, anonymous - missing)));
  if (finite(input.connectedCount) && input.connectedCount >= 0) {
    failing = Math.min(failing, Math.max(named, Math.floor(input.connectedCount)));
  }
  return { failing, expected: judged.size };
}

// When each expected student entered the expected set; a student is judged only after 30 s in it.
export class EntryTracker {
  private enteredAt = new Map<string, number>();

  update(ids: readonly string[], now: number): void {
    const current = new Set(ids);
    for (const id of [...this.enteredAt.keys()]) if (!current.has(id)) this.enteredAt.delete(id);
    for (const id of current) if (!this.enteredAt.has(id)) this.enteredAt.set(id, now);
  }

  judged(now: number): string[] {
    return [...this.enteredAt].filter(([, at]) => now - at >= JUDGE_AFTER_MS).map(([id]) => id);
  }

  clear(): void {
    this.enteredAt.clear();
  }
}

export interface InboundVideoSample {
  sampledAtMs: number;
  bytesReceived?: number;
  framesReceived?: number;
  framesDecoded?: number;
  packetsReceived?: number;
  packetsLost?: number;
  framesDropped?: number;
  frameWidth?: number;
  frameHeight?: number;
  jitter?: number;
}

export interface ReceiveDelta {
  elapsedMs: number;
  fps: number | null;
  mbps: number | null;
  lossPct: number | null;
  framesDroppedDelta: number | null;
  width: number | null;
  height: number | null;
  jitterMs: number | null;
  stalled: boolean | null;
}

const round = (value: number, decimals: number) => {
  const scale = 10 ** decimals;
  return Math.round(value * scale) / scale;
};

// A counter's growth; a counter that went backwards (a restarted stream) is unknown.
function counterDelta(previous: unknown, current: unknown): number | null {
  if (!finite(previous) || !finite(current) || current < previous) return null;
  return current - previous;
}

export function receiveDelta(previous: InboundVideoSample, current: InboundVideoSample): ReceiveDelta {
  const elapsedMs = current.sampledAtMs - previous.sampledAtMs;
  const forward = elapsedMs > 0;
  const bytes = counterDelta(previous.bytesReceived, current.bytesReceived);
  const decoded = counterDelta(previous.framesDecoded, current.framesDecoded);
  const packets = counterDelta(previous.packetsReceived, current.packetsReceived);
  const lost = counterDelta(previous.packetsLost, current.packetsLost);
  const fps = forward && decoded !== null ? round((decoded * 1000) / elapsedMs, 1) : null;
  const mbps = forward && bytes !== null ? round((bytes * 8) / elapsedMs / 1000, 2) : null;
  let lossPct: number | null = null;
  if (packets !== null && lost !== null) lossPct = packets + lost === 0 ? 0 : round((lost / (packets + lost)) * 100, 1);

  let stalled: boolean | null;
  if (!forward || (packets === null && bytes === null)) stalled = null;
  else stalled = packets === 0 || bytes === 0 || (mbps !== null && mbps < 0.05 && decoded === 0);

  return {
    elapsedMs,
    fps,
    mbps,
    lossPct: stalled ? null : lossPct,
    framesDroppedDelta: counterDelta(previous.framesDropped, current.framesDropped),
    width: finite(current.frameWidth) ? current.frameWidth : null,
    height: finite(current.frameHeight) ? current.frameHeight : null,
    jitterMs: finite(current.jitter) ? Math.round(current.jitter * 1000) : null,
    stalled,
  };
}
