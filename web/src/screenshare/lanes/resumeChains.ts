// Thumbnail re-request chains, one per (client, epoch): armed when a re-request goes out, then acknowledged by the
// teacher, re-emitted, receipted and completed, or exhausted. The expectation of a send path ("send-" + teacher id)
// lives while its chain is acknowledged and not finished. Times are handed in.

export type ResumeChainStatus =
  'armed' | 'acknowledged' | 'reemit_confirmed' | 'receipt_acquired' | 'completed' | 'exhausted';

export interface ResumeChain {
  chainId: string;
  clientId: string;
  epoch: number;
  mode: string;
  armedAt: number;
  createdAt: number;
  lastDispatchedAt: number | null;
  lastAcknowledgedAt: number | null;
  reemitConfirmedAt: number | null;
  receiptAcquiredAt: number | null;
  completedAt: number | null;
  dispatchCount: number;
  rerequestCount: number;
  firstFreshReceiptCorrelationId: string | null;
  status: ResumeChainStatus;
  lastReason: string | null;
}

export interface ResumeExpectation {
  chainId: string;
  epoch: number;
  mode: string;
  teacherId: string;
  acknowledgedAt: number;
  rerequestCount: number;
}

// The monitoring layer's deferred receipt re-collection for a send path; nothing to clear until that layer exists.
export interface DeferredReceiptRecollection {
  clear(sendKey: string): void;
}

export const noDeferredReceiptRecollection: DeferredReceiptRecollection = { clear: () => undefined };

const BASELINE_ANCHOR_PREFIX = 'android-baseline-anchor:';

// "android-baseline-anchor:<teacher>:<lineage>:<epoch>" names the teacher's dc-only baseline authority key; any
// other id, the key form included, stays as it is.
export function normalizeChainId(chainId: string): string {
  if (!chainId.startsWith(BASELINE_ANCHOR_PREFIX)) return chainId;
  const parts = chainId.slice(BASELINE_ANCHOR_PREFIX.length).split(':');
  if (parts.length < 3 || parts.some((part) => part === '')) return chainId;
  const teacher = parts[0];
  const epoch = parts[parts.length - 1];
  const lineage = parts.slice(1, -1).join(':');
  return `teacher-baseline:${teacher}:${lineage}:${epoch}:dc-only`;
}

export const resumeSendKey = (teacherId: string): string => `send-${teacherId}`;

export interface AcknowledgeRequest {
  clientId: string;
  chainId: string;
  epoch: number;
  mode: string;
  teacherId: string;
  rerequestCount: number;
}

export class ResumeChainStore {
  private readonly chains = new Map<string, ResumeChain>();
  private readonly expectations = new Map<string, ResumeExpectation>();
  private readonly retriggers = new Map<string, { count: number; lastRerequestAt: number }>();

  constructor(private readonly recollection: DeferredReceiptRecollection = noDeferredReceiptRecollection) {}

  private key(clientId: string, epoch: number): string {
    return `${clientId}:${epoch}`;
  }

  get(clientId: string, epoch: number): ResumeChain | null {
    return this.chains.get(this.key(clientId, epoch)) ?? null;
  }

  expectation(teacherId: string): ResumeExpectation | null {
    return this.expectations.get(resumeSendKey(teacherId)) ?? null;
  }

  ensureChain(params: { clientId: string; chainId: string; mode: string; epoch: number; reason: string; now: number }) {
    const key = this.key(params.clientId, params.epoch);
    const known = this.chains.get(key);
    if (known) {
      known.mode = params.mode;
      known.lastReason = params.reason;
      return known;
    }
    const chain: ResumeChain = {
      chainId: params.chainId,
      clientId: params.clientId,
      epoch: params.epoch,
      mode: params.mode,
      armedAt: params.now,
      createdAt: params.now,
      lastDispatchedAt: null,
      lastAcknowledgedAt: null,
      reemitConfirmedAt: null,
      receiptAcquiredAt: null,
      completedAt: null,
      dispatchCount: 0,
      rerequestCount: 0,
      firstFreshReceiptCorrelationId: null,
      status: 'armed',
      lastReason: params.reason,
    };
    this.chains.set(key, chain);
    return chain;
  }

  markDispatched(clientId: string, epoch: number, now: number): ResumeChain | null {
    const chain = this.get(clientId, epoch);
    if (!chain) return null;
    chain.lastDispatchedAt = now;
    chain.dispatchCount += 1;
    return chain;
  }

  acknowledge(request: AcknowledgeRequest, now: number): ResumeChain {
    const chain = this.ensureChain({
      clientId: request.clientId,
      chainId: request.chainId,
      mode: request.mode,
      epoch: request.epoch,
      reason: 'acknowledged',
      now,
    });
    const ours = normalizeChainId(chain.chainId);
    const theirs = normalizeChainId(request.chainId);
    if (ours !== theirs) {
      console.warn('[SurveillanceResume] Acknowledged chain id differs', {
        clientId: request.clientId,
        epoch: request.epoch,
        expected: ours,
        acknowledged: theirs,
      });
    }
    chain.lastAcknowledgedAt = now;
    chain.rerequestCount = Math.max(chain.rerequestCount, request.rerequestCount);
    chain.status = 'acknowledged';
    this.expectations.set(resumeSendKey(request.teacherId), {
      chainId: chain.chainId,
      epoch: request.epoch,
      mode: request.mode,
      teacherId: request.teacherId,
      acknowledgedAt: now,
      rerequestCount: chain.rerequestCount,
    });
    return chain;
  }

  confirmReemit(clientId: string, epoch: number, now: number): ResumeChain | null {
    const chain = this.get(clientId, epoch);
    if (!chain || this.finished(chain)) return chain;
    chain.reemitConfirmedAt = now;
    chain.status = 'reemit_confirmed';
    return chain;
  }

  acquireReceipt(clientId: string, epoch: number, correlationId: string | null, now: number): ResumeChain | null {
    const chain = this.get(clientId, epoch);
    if (!chain || this.finished(chain)) return chain;
    chain.receiptAcquiredAt = now;
    chain.firstFreshReceiptCorrelationId ??= correlationId;
    chain.status = 'receipt_acquired';
    return chain;
  }

  complete(clientId: string, epoch: number, now: number): ResumeChain | null {
    const chain = this.get(clientId, epoch);
    if (!chain || this.finished(chain)) return chain;
    chain.completedAt = now;
    chain.status = 'completed';
    this.dropExpectation(chain);
    return chain;
  }

  exhaust(clientId: string, epoch: number, reason: string): ResumeChain | null {
    const chain = this.get(clientId, epoch);
    if (!chain || this.finished(chain)) return chain;
    chain.status = 'exhausted';
    chain.lastReason = reason;
    console.warn('[SurveillanceResume] ORVEL_SURVEILLANCE_RESUME_REREQUEST_EXHAUSTED', {
      chainId: chain.chainId,
      clientId,
      epoch,
      rerequestCount: chain.rerequestCount,
      reason,
    });
    this.dropExpectation(chain);
    return chain;
  }

  private finished(chain: ResumeChain): boolean {
    return chain.status === 'completed' || chain.status === 'exhausted';
  }

  private dropExpectation(chain: ResumeChain): void {
    for (const [sendKey, expectation] of [...this.expectations]) {
      if (expectation.chainId !== chain.chainId || expectation.epoch !== chain.epoch) continue;
      this.expectations.delete(sendKey);
      this.recollection.clear(sendKey);
    }
  }

  // Counts the re-requests of a key and when the last one went out.
  noteRerequest(key: string, now: number): number {
    const entry = this.retriggers.get(key) ?? { count: 0, lastRerequestAt: now };
    entry.count += 1;
    entry.lastRerequestAt = now;
    this.retriggers.set(key, entry);
    return entry.count;
  }

  lastRerequestAt(key: string): number | null {
    return this.retriggers.get(key)?.lastRerequestAt ?? null;
  }

  clear(): void {
    this.chains.clear();
    this.expectations.clear();
    this.retriggers.clear();
  }
}
