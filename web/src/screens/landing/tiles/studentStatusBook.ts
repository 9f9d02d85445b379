// The host's record of each student's reported status as the tiles read it: the status reports (foreground
// application, device screen state) stamped with their arrival, and raised hands. Page thread; time injected.
import type { SocketEnvelope } from '../../../services/socket/msgTypes';
import type { StudentStatus } from './tileState';

type Json = Record<string, unknown>;

export class StudentStatusBook {
  private readonly statuses = new Map<string, StudentStatus>();
  private readonly listeners = new Set<() => void>();
  private version = 0;

  constructor(private readonly now: () => number) {}

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  getVersion(): number {
    return this.version;
  }

  get(clientId: string): StudentStatus | null {
    return this.statuses.get(clientId) ?? null;
  }

  private update(clientId: string, patch: StudentStatus): void {
    this.statuses.set(clientId, { ...(this.statuses.get(clientId) ?? {}), ...patch });
    this.version += 1;
    for (const listener of [...this.listeners]) listener();
  }

  onStatusReport(envelope: SocketEnvelope): void {
    const data = envelope.status === 'success' ? (envelope.data as Json | null) : null;
    if (!data || typeof data.clientId !== 'string' || !data.clientId) return;
    const previous = this.statuses.get(data.clientId);
    const app = typeof data.foregroundApp === 'string' ? data.foregroundApp : null;
    this.update(data.clientId, {
      // A report without an application keeps the one before it.
      foregroundApp: app ?? previous?.foregroundApp ?? null,
      isPc: data.isPc !== false,
      screenInteractive: data.screenInteractive !== false,
      keyguardLocked: data.keyguardLocked === true,
      screenSharePermissionPending: data.screenSharePermissionPending === true,
      lastUpdated: this.now(),
    });
  }

  onHand(envelope: SocketEnvelope, raised: boolean): void {
    const data = envelope.status === 'success' ? (envelope.data as Json | null) : null;
    const id = raised ? data?.clientId : (data?.targetClientId ?? data?.clientId);
    if (typeof id === 'string' && id) this.update(id, { handRaised: raised });
  }
}
