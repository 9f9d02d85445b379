// Active-login leases: one device per account at a time. A lease another device still holds refuses the claim
// with ACCOUNT_IN_USE; a renewal of a lease that was taken over answers ACTIVE_LOGIN_LOST.
import { randomUUID } from 'node:crypto';
import type { Clock } from './clock.js';
import type { Db } from './db.js';

export interface Lease {
  leaseId: string;
  activeLoginId: string | null;
  expiresInSeconds: number;
}

export type LeaseFailure = 'ACCOUNT_IN_USE' | 'ACTIVE_LOGIN_LOST';

interface LeaseRow {
  lease_id: string;
  device_id: string;
  active_login_id: string | null;
  expires_at: number;
}

export class Leases {
  constructor(
    private readonly db: Db,
    private readonly clock: Clock,
    private readonly lifetimeSeconds: () => number,
  ) {}

  private row(account: string): LeaseRow | undefined {
    return this.db.prepare('SELECT * FROM leases WHERE account = ?').get(account) as LeaseRow | undefined;
  }

  claim(account: string, deviceId: string, activeLoginId: string | null = null): Lease | LeaseFailure {
    const held = this.row(account);
    if (held && held.device_id !== deviceId && held.expires_at > this.clock.now()) return 'ACCOUNT_IN_USE';
    const lease = { leaseId: randomUUID(), activeLoginId, expiresInSeconds: this.lifetimeSeconds() };
    this.db
      .prepare(
        `INSERT INTO leases (account, lease_id, device_id, active_login_id, expires_at) VALUES (?, ?, ?, ?, ?)
         ON CONFLICT (account) DO UPDATE SET lease_id = excluded.lease_id, device_id = excluded.device_id,
           active_login_id = excluded.active_login_id, expires_at = excluded.expires_at`,
      )
      .run(account, lease.leaseId, deviceId, activeLoginId, this.expiry());
    return lease;
  }

  // A renewal keeps the lease only while it is still the account's current one.
  renew(account: string, leaseId: string): Lease | LeaseFailure {
    const held = this.row(account);
    if (!held || held.lease_id !== leaseId) return 'ACTIVE_LOGIN_LOST';
    this.db.prepare('UPDATE leases SET expires_at = ? WHERE account = ?').run(this.expiry(), account);
    return { leaseId, activeLoginId: held.active_login_id, expiresInSeconds: this.lifetimeSeconds() };
  }

  // Releases the lease when it is the one named (any lease of the device when none is named).
  release(account: string, leaseId: string | null, deviceId: string | null): boolean {
    const held = this.row(account);
    if (!held) return false;
    if (leaseId ? held.lease_id !== leaseId : held.device_id !== deviceId) return false;
    this.db.prepare('DELETE FROM leases WHERE account = ?').run(account);
    return true;
  }

  private expiry(): number {
    return this.clock.now() + this.lifetimeSeconds() * 1000;
  }
}
