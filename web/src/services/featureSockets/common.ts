// Shared machinery of the feature sockets: subscriber sets that survive a throwing callback, handler sets that are
// installed once and removed together, and waiting requests with their time-outs. Single page thread; timers are
// injected.
import type { Timers } from '../http/timers';
import type { SocketEnvelope } from '../socket/msgTypes';

/** The service socket as a feature socket uses it (the page's socket bridge). */
export interface FeatureTransport {
  sendMessage(msgType: number, body: unknown, requestId?: string): boolean;
  onMessageType(msgType: number, handler: (envelope: SocketEnvelope) => void): () => void;
}

export type FeatureLog = Pick<Console, 'log' | 'warn' | 'error'>;

export interface FeatureSocketDeps {
  transport: FeatureTransport;
  timers: Timers;
  log: FeatureLog;
  random?: () => number;
}

export type Json = Record<string, unknown>;

export const isObject = (value: unknown): value is Json =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

export const dataOf = (envelope: SocketEnvelope): Json | null => (isObject(envelope.data) ? envelope.data : null);

export const isSuccess = (envelope: SocketEnvelope): boolean => envelope.status === 'success';

/** A success reply with data: what subscribers are given. */
export const successData = (envelope: SocketEnvelope): Json | null => (isSuccess(envelope) ? dataOf(envelope) : null);

/** The request id of a reply: in its data, else on the envelope. */
export function replyRequestId(envelope: SocketEnvelope): string | null {
  const inData = dataOf(envelope)?.requestId;
  const id = inData ?? envelope.requestId;
  return typeof id === 'string' || typeof id === 'number' ? String(id) : null;
}

export const errorText = (envelope: SocketEnvelope, fallback: string): string =>
  typeof envelope.message === 'string' && envelope.message ? envelope.message : fallback;

const asError = (caught: unknown): Error => (caught instanceof Error ? caught : new Error(String(caught)));

/** Callbacks of one kind; a throwing callback is logged under the service's tag and the others still run. */
export class Subscribers<T> {
  private readonly callbacks = new Set<(value: T) => void>();

  constructor(
    private readonly tag: string,
    private readonly log: FeatureLog,
  ) {}

  add(callback: (value: T) => void): () => void {
    this.callbacks.add(callback);
    return () => {
      this.callbacks.delete(callback);
    };
  }

  emit(value: T): void {
    for (const callback of [...this.callbacks]) {
      try {
        callback(value);
      } catch (error) {
        this.log.error(`${this.tag} Subscriber callback failed:`, error);
      }
    }
  }

  get size(): number {
    return this.callbacks.size;
  }

  clear(): void {
    this.callbacks.clear();
  }
}

/** Message handlers installed together and removed together. */
export class HandlerSet {
  private offs: (() => void)[] = [];

  constructor(private readonly install: () => (() => void)[]) {}

  get installed(): boolean {
    return this.offs.length > 0;
  }

  ensure(): void {
    if (!this.installed) this.offs = this.install();
  }

  remove(): void {
    for (const off of this.offs.splice(0)) off();
  }

  reinstall(): void {
    this.remove();
    this.ensure();
  }
}

export type Outcome<T> = { value: T } | { error: Error };

interface Waiting<T> {
  resolve(value: T): void;
  reject(error: Error): void;
  timer: unknown;
}

/** Requests waiting for their replies, oldest first. */
export class PendingRequests<T> {
  private readonly waiting = new Map<string, Waiting<T>>();

  constructor(private readonly timers: Timers) {}

  /** Waits for `id`; when `timeoutMs` passes first, the request settles with `onTimeout()`. */
  add(id: string, timeoutMs: number, onTimeout: () => Outcome<T>): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      const timer = this.timers.setTimeout(() => this.settle(id, onTimeout()), timeoutMs);
      this.waiting.set(id, { resolve, reject, timer });
    });
  }

  /** Adds the request and sends it; a send that fails or throws settles it at once with `onUnsent(error)`. */
  send(
    id: string,
    timeoutMs: number,
    onTimeout: () => Outcome<T>,
    send: () => boolean,
    unsentText: string,
    onUnsent: (error: Error) => Outcome<T> = (error) => ({ error }),
  ): Promise<T> {
    const promise = this.add(id, timeoutMs, onTimeout);
    let failure: Error | null = null;
    try {
      if (!send()) failure = new Error(unsentText);
    } catch (caught) {
      failure = asError(caught);
    }
    if (failure) this.settle(id, onUnsent(failure));
    return promise;
  }

  has(id: string): boolean {
    return this.waiting.has(id);
  }

  get size(): number {
    return this.waiting.size;
  }

  oldest(): string | null {
    const first = this.waiting.keys().next();
    return first.done ? null : first.value;
  }

  /** Settles `id` (or, when null, the oldest waiting request); false when nothing matched. */
  settle(id: string | null, outcome: Outcome<T>): boolean {
    const key = id ?? this.oldest();
    const entry = key === null ? undefined : this.waiting.get(key);
    if (key === null || !entry) return false;
    this.waiting.delete(key);
    this.timers.clearTimeout(entry.timer);
    if ('error' in outcome) entry.reject(outcome.error);
    else entry.resolve(outcome.value);
    return true;
  }

  settleAll(outcome: Outcome<T>): number {
    const ids = [...this.waiting.keys()];
    for (const id of ids) this.settle(id, outcome);
    return ids.length;
  }

  rejectAll(text: string): number {
    return this.settleAll({ error: new Error(text) });
  }
}
