// The funnel of one broadcast: which students connected, got video, or failed, and the one coverage report 30 s
// after the start. Page thread; time injected.
import type { Timers } from '../../../services/http/timers';
import type { PeerStateEvent } from '../../native-broadcast';

export const COVERAGE_REPORT_DELAY_MS = 30_000;

export function coverageText(connected: number, expected: number): string {
  const base = `${connected}/${expected} students connected at +30s`;
  return connected >= expected
    ? `Teacher broadcast coverage complete: ${base}`
    : `Teacher broadcast coverage incomplete: ${base} (${expected - connected} missing)`;
}

export class BroadcastFunnel {
  readonly connected = new Set<string>();
  readonly egress = new Set<string>();
  readonly failed = new Set<string>();
  private timer: unknown = null;

  constructor(
    private readonly timers: Timers,
    private readonly report: (text: string, complete: boolean) => void,
  ) {}

  start(expected: () => string[]): void {
    this.reset();
    this.timer = this.timers.setTimeout(() => {
      this.timer = null;
      const ids = expected();
      const connected = ids.filter((id) => this.connected.has(id)).length;
      this.report(coverageText(connected, ids.length), connected >= ids.length);
    }, COVERAGE_REPORT_DELAY_MS);
  }

  observe(event: PeerStateEvent): void {
    if (event.state === 'connected' || event.state === 'completed') this.connected.add(event.peerId);
    if (typeof event.firstFrameAtMs === 'number' && event.firstFrameAtMs > 0) this.egress.add(event.peerId);
    if (event.state === 'failed') {
      this.failed.add(event.peerId);
      this.connected.delete(event.peerId);
    }
  }

  reset(): void {
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = null;
    this.connected.clear();
    this.egress.clear();
    this.failed.clear();
  }
}
