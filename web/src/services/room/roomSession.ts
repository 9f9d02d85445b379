// The room session record: from entering a room to leaving it, what the session summary reports (duration, peak
// roster, reconnects, downtime, shares and problems). Single page thread; times are handed in.

export type SessionRole = 'teacher' | 'student';

const usable = (ms: number) => Number.isFinite(ms) && ms >= 0;

export class RoomSession {
  readonly startedAtMs: number;
  peakClientCount: number;
  reconnectCount = 0;
  downtimeTotalMs = 0;
  shareCount = 0;
  shareTotalMs = 0;
  perfBreachCount = 0;
  private openShareStart: number | null = null;

  constructor(
    readonly role: SessionRole,
    now: number,
    clientCount: number,
    readonly problemEventBaseline: number,
  ) {
    this.startedAtMs = now;
    this.peakClientCount = clientCount;
  }

  notePeak(clientCount: unknown): void {
    if (typeof clientCount === 'number' && clientCount > this.peakClientCount) this.peakClientCount = clientCount;
  }

  recordReconnect(downtimeMs: number): void {
    this.reconnectCount += 1;
    if (usable(downtimeMs)) this.downtimeTotalMs += downtimeMs;
  }

  recordShareStarted(now: number): void {
    this.shareCount += 1;
    this.openShareStart = now;
  }

  recordShareStopped(durationMs: number): void {
    if (this.openShareStart === null) return;
    this.openShareStart = null;
    if (usable(durationMs)) this.shareTotalMs += durationMs;
  }

  closeOpenShare(now: number): void {
    if (this.openShareStart !== null) this.recordShareStopped(now - this.openShareStart);
  }

  recordPerfBreach(): void {
    this.perfBreachCount += 1;
  }

  summary(now: number, lastClientCount: number, classStarted: boolean, problemEvents: number) {
    this.closeOpenShare(now);
    return {
      role: this.role,
      durationMs: now - this.startedAtMs,
      peakClientCount: this.peakClientCount,
      lastClientCount,
      reconnectCount: this.reconnectCount,
      classStarted,
      problemEventCount: Math.max(0, problemEvents - this.problemEventBaseline),
      downtimeTotalMs: this.downtimeTotalMs,
      shareCount: this.shareCount,
      shareTotalMs: this.shareTotalMs,
      perfBreachCount: this.perfBreachCount,
    };
  }
}
