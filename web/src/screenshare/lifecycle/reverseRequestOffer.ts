// Admission of a reverse request-offer (the teacher asking a student to offer its thumbnail uplink again, or such a
// request arriving): a thumbnail-assist request needs an explicit lifecycle descriptor, the contract verdict's
// consent and execution authority; an admitted reattach is handed to the restore executor, anything else stays
// subordinate to the canonical descriptor. Single page thread.
import type { ContractVerdict } from '../authority/contracts';
import type { BaselineDescriptor, UseCase } from '../receive-context/descriptor';
import { LIFECYCLE_TAG } from './lifecycleCommands';

export const ASSIST_CONTRACT = 'teacher-stream-recv-assist';

export type ReverseDirection = 'send-reverse-request-offer' | 'receive-request-offer';
export type AdmissionStatus = 'accepted' | 'deferred' | 'quarantined' | 'ignored';
export type LifecycleDescriptor = Partial<BaselineDescriptor> & { useCase?: string | null };

export interface ReverseRequest {
  teacherId: string;
  // The other side of the negotiation when it is not the subject (a student's teacher).
  peerId?: string;
  source: string;
  contract: string | null;
  direction?: ReverseDirection;
  descriptor?: LifecycleDescriptor | null;
  metadata?: Record<string, unknown> | null;
}

export interface Admission {
  status: AdmissionStatus;
  reason: string;
  useCase: Exclude<UseCase, 'terminate'>;
  transitionKind: 'startup' | 'restore';
  verdict: ContractVerdict | null;
  descriptor: LifecycleDescriptor | null;
}

export interface ReverseRequestOfferDeps {
  platform: string;
  readDescriptor(metadata: Record<string, unknown> | null): LifecycleDescriptor | null;
  validateDescriptor(subject: string, descriptor: LifecycleDescriptor): boolean;
  // Told when an assist request finds no descriptor, so that one can be asked for.
  requireDescriptor(subject: string, reason: string): void;
  resolveRouterVerdict(request: ReverseRequest, descriptor: LifecycleDescriptor | null): ContractVerdict | null;
  hasExecutionAuthority(input: {
    subject: string;
    useCase: string;
    lineageId: string | null;
    epoch: number | null;
  }): boolean;
  observeRestoreTrigger(input: {
    teacherId: string;
    source: string;
    authorityKey: string | null;
    contractSessionId: string | null;
    lineageId: string | null;
    epoch: number | null;
  }): boolean;
  log: Pick<Console, 'info' | 'warn'>;
}

const USE_CASES = new Set(['initial-attach', 'baseline-switch', 'reattach']);

export class ReverseRequestOfferOrchestrator {
  constructor(private readonly deps: ReverseRequestOfferDeps) {}

  admitReverseRequestOffer(request: ReverseRequest): Admission {
    const subject = request.teacherId;
    const assist = request.contract === ASSIST_CONTRACT;
    const direction = request.direction ?? 'send-reverse-request-offer';
    const out = (status: AdmissionStatus, reason: string, extra: Partial<Admission> = {}): Admission => {
      const admission: Admission = {
        status,
        reason,
        useCase: 'initial-attach',
        transitionKind: 'startup',
        verdict: null,
        descriptor: null,
        ...extra,
      };
      this.deps.log.info(`${LIFECYCLE_TAG} Reverse request-offer ${status}`, {
        subject,
        direction,
        contract: request.contract,
        reason,
        platform: this.deps.platform,
      });
      return admission;
    };

    let descriptor: LifecycleDescriptor | null = null;
    if (assist) {
      descriptor = request.descriptor ?? null;
      if (!descriptor) {
        const read = this.deps.readDescriptor(request.metadata ?? null);
        if (read && !this.deps.validateDescriptor(subject, read)) {
          return out('quarantined', 'stale_baseline_descriptor');
        }
        descriptor = read;
      }
      if (!descriptor) {
        this.deps.requireDescriptor(subject, 'explicit_baseline_descriptor_required');
        return out('deferred', 'explicit_baseline_descriptor_required');
      }
    }
    const useCase = (
      descriptor && USE_CASES.has(descriptor.useCase ?? '') ? descriptor.useCase : 'initial-attach'
    ) as Admission['useCase'];
    const transitionKind = useCase === 'reattach' ? 'restore' : 'startup';
    const shared = { useCase, transitionKind, descriptor } as const;

    const verdict = this.deps.resolveRouterVerdict(request, descriptor);
    if (!verdict) return out('deferred', 'router_verdict_deferred', shared);
    const refused =
      direction === 'receive-request-offer'
        ? verdict.allowedIngress.requestOffer === 'invalidate-stale'
        : verdict.allowedIngress.reverseRequestOffer === 'deny';
    if (refused) {
      if (verdict.stale) {
        this.deps.log.info(`${LIFECYCLE_TAG} STALE_REVERSE_REQUEST_OFFER_IGNORED`, { subject, direction });
        return out('ignored', 'stale_reverse_request_offer', { ...shared, verdict });
      }
      this.deps.log.warn(`${LIFECYCLE_TAG} REVERSE_REQUEST_OFFER_QUARANTINED`, { subject, direction });
      return out('quarantined', 'reverse_request_offer_denied', { ...shared, verdict });
    }
    if (
      assist &&
      !this.deps.hasExecutionAuthority({
        subject,
        useCase,
        lineageId: descriptor?.lineageId ?? null,
        epoch: descriptor?.epoch ?? null,
      })
    ) {
      return out('ignored', 'missing_active_execution_authority', { ...shared, verdict });
    }
    return out('accepted', 'reverse_request_offer_admitted', { ...shared, verdict });
  }

  // An admitted reattach goes to the restore executor; other admitted requests need nothing more.
  dispatchSubordinateTrigger(request: ReverseRequest, admission: Admission): boolean {
    if (admission.status !== 'accepted') return false;
    const descriptor = admission.descriptor;
    if (request.contract !== ASSIST_CONTRACT || admission.useCase !== 'reattach' || !descriptor) return true;
    const observed = this.deps.observeRestoreTrigger({
      teacherId: request.teacherId,
      source: request.source,
      authorityKey: descriptor.baselineAuthorityKey ?? null,
      contractSessionId: descriptor.contractSessionId ?? null,
      lineageId: descriptor.lineageId ?? null,
      epoch: descriptor.epoch ?? null,
    });
    if (observed) {
      this.deps.log.info(`${LIFECYCLE_TAG} REVERSE_REQUEST_OFFER_TRIGGER_DISPATCHED`, { subject: request.teacherId });
      return true;
    }
    this.deps.log.info(`${LIFECYCLE_TAG} Reverse request-offer trigger not taken`, {
      subject: request.teacherId,
      reason: 'duplicate_or_stale_restore_trigger',
    });
    return false;
  }
}
