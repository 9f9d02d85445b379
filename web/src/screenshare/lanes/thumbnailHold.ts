// Per-service bookkeeping of the thumbnails a student sends: the last packet per peer for resends, the resend
// timers, and while the image is held the keep-alive and heartbeat-warning pacing. Times are handed in.

export interface RememberedPacket {
  packet: Uint8Array;
  sentAt: number;
}

export class ThumbnailHoldStore {
  private readonly packets = new Map<string, RememberedPacket>();
  private readonly resendTimers = new Map<string, unknown>();
  private readonly keepaliveAt = new Map<string, number>();
  private readonly heartbeatWarningAt = new Map<string, number>();
  private held = false;

  constructor(
    readonly resendIntervalMs = 1_000,
    private readonly clearTimer: (handle: unknown) => void = (handle) =>
      clearTimeout(handle as ReturnType<typeof setTimeout>),
  ) {}

  get imageHeld(): boolean {
    return this.held;
  }

  // Holding forgets what was remembered, so nothing stale is resent once the hold ends.
  setImageHeld(held: boolean): void {
    this.held = held;
    if (held) {
      this.packets.clear();
      this.keepaliveAt.clear();
    }
  }

  rememberPacket(peerId: string, packet: Uint8Array, now: number): void {
    if (this.held) return;
    this.packets.set(peerId, { packet, sentAt: now });
  }

  getPacket(peerId: string): RememberedPacket | null {
    return this.packets.get(peerId) ?? null;
  }

  registerTimer(peerId: string, handle: unknown): void {
    const previous = this.resendTimers.get(peerId);
    if (previous !== undefined && previous !== handle) this.clearTimer(previous);
    this.resendTimers.set(peerId, handle);
  }

  stopResend(peerId: string): void {
    const handle = this.resendTimers.get(peerId);
    if (handle !== undefined) this.clearTimer(handle);
    this.resendTimers.delete(peerId);
    this.packets.delete(peerId);
  }

  shouldSendHoldKeepalive(peerId: string, now: number): boolean {
    if (!this.held) return false;
    const last = this.keepaliveAt.get(peerId);
    return last === undefined || now - last >= this.resendIntervalMs;
  }

  markHoldKeepaliveSent(peerId: string, now: number): void {
    this.keepaliveAt.set(peerId, now);
  }

  // True at most once per window per peer.
  shouldLogHeartbeatWarning(peerId: string, now: number, windowMs = 5_000): boolean {
    const last = this.heartbeatWarningAt.get(peerId);
    if (last !== undefined && now - last < windowMs) return false;
    this.heartbeatWarningAt.set(peerId, now);
    return true;
  }

  clear(): void {
    for (const peerId of [...this.resendTimers.keys()]) this.stopResend(peerId);
    this.packets.clear();
    this.keepaliveAt.clear();
    this.heartbeatWarningAt.clear();
  }
}
