import { SignallingSwitches, type KeptReport, type KeptRuntimeState } from './signalling.js';

// What tests steer and read: injected failures per path, the shape and lifetime of token replies, heartbeats,
// the ingest's behaviour, what the ingest received, and request counters.

export interface InjectedFailure {
  status: number;
  code?: string; // data.code of the reply
  message?: string;
  retryAfter?: string; // the Retry-After header
  retryAfterSeconds?: number | string; // retry_after_seconds in the body
}

// The three token reply shapes the application reads: camel-case members, snake-case members, or a snake-case
// access_token object that holds the camel-case pair.
export type TokenShape = 'camel' | 'snake' | 'nested';
export type IngestMode = 'accept' | '404' | '405' | '429';

export interface IngestedAttachment {
  id: string;
  eventCode: string;
  platform: string;
  encoding: string;
  text: string;
}

export class Control {
  tokenShape: TokenShape = 'camel';
  accessLifetimeSeconds = 3600;
  refreshLifetimeSeconds = 14 * 24 * 3600;
  leaseLifetimeSeconds = 90;
  heartbeatEnabled = true;
  ingestMode: IngestMode = 'accept';
  ingestMaxEvents = 50; // a larger batch is answered 413
  joinBusy: { remaining: number; retryAfterMs: number } = { remaining: 0, retryAfterMs: 0 };
  readonly signalling = new SignallingSwitches();
  rosterMode: 'delta' | 'full' = 'delta'; // how room state updates carry the roster
  recoveryTokens = true; // whether CREATE_ROOM hands out a recovery token
  readonly ingested: Record<string, unknown>[] = [];
  readonly attachments: IngestedAttachment[] = [];
  private readonly droppedReplies = new Map<string, number>();
  private readonly failures = new Map<string, { remaining: number; failure: InjectedFailure }>();

  // The next `count` requests whose path (without the query) equals `path` are answered with `failure`.
  failNext(path: string, count: number, failure: InjectedFailure): void {
    this.failures.set(path, { remaining: count, failure });
  }

  takeFailure(path: string): InjectedFailure | null {
    const entry = this.failures.get(path);
    if (!entry || entry.remaining <= 0) return null;
    entry.remaining -= 1;
    if (entry.remaining === 0) this.failures.delete(path);
    return entry.failure;
  }

  setTokenReplies(options: { shape?: TokenShape; accessSeconds?: number; refreshSeconds?: number }): void {
    if (options.shape) this.tokenShape = options.shape;
    if (options.accessSeconds !== undefined) this.accessLifetimeSeconds = options.accessSeconds;
    if (options.refreshSeconds !== undefined) this.refreshLifetimeSeconds = options.refreshSeconds;
  }

  setHeartbeat(enabled: boolean): void {
    this.heartbeatEnabled = enabled;
  }

  setIngest(options: { mode?: IngestMode; maxEvents?: number }): void {
    if (options.mode) this.ingestMode = options.mode;
    if (options.maxEvents !== undefined) this.ingestMaxEvents = options.maxEvents;
  }

  // The next `count` replies to socket requests of this message name are never sent, as if lost on the way.
  dropNextReplies(msgName: string, count = 1): void {
    this.droppedReplies.set(msgName, count);
  }

  takeDroppedReply(msgName: string): boolean {
    const remaining = this.droppedReplies.get(msgName) ?? 0;
    if (remaining <= 0) return false;
    this.droppedReplies.set(msgName, remaining - 1);
    return true;
  }

  // "full": every room state update carries the whole roster instead of the one change.
  setRosterMode(mode: 'delta' | 'full'): void {
    this.rosterMode = mode;
  }

  setRecoveryTokens(enabled: boolean): void {
    this.recoveryTokens = enabled;
  }

  // The last room runtime-state report (79) of each room, with how many came.
  runtimeStateReports(): KeptRuntimeState[] {
    return [...this.signalling.runtimeStates.values()].map((kept) => ({ ...kept }));
  }

  // Every path-failure report (75), its sender stamped from the connection.
  pathFailureReports(): KeptReport[] {
    return this.signalling.pathFailures.map((kept) => ({ ...kept }));
  }

  // The next `count` JOIN_ROOM requests are deferred with "server_busy".
  setJoinBusy(count: number, retryAfterMs: number): void {
    this.joinBusy = { remaining: count, retryAfterMs };
  }
}

// Requests seen, per HTTP path and per socket message name.
export class Stats {
  private readonly http = new Map<string, number>();
  private readonly socket = new Map<string, number>();

  countHttp(path: string): void {
    this.http.set(path, (this.http.get(path) ?? 0) + 1);
  }

  countSocket(name: string): void {
    this.socket.set(name, (this.socket.get(name) ?? 0) + 1);
  }

  requests(path: string): number {
    return this.http.get(path) ?? 0;
  }

  messages(name: string): number {
    return this.socket.get(name) ?? 0;
  }

  snapshot(): { http: Record<string, number>; socket: Record<string, number> } {
    return { http: Object.fromEntries(this.http), socket: Object.fromEntries(this.socket) };
  }

  reset(): void {
    this.http.clear();
    this.socket.clear();
  }
}
