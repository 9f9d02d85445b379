// `TeacherRecvEvidenceCollector`: per student, the evidence that the student's picture really arrives on the
// teacher (a data channel opened, a packet came, a track attached, the inbound counters grew), kept for the
// student's current start-up fence. Evidence of an older fence is quarantined rather than applied, so a late event
// of a replaced path cannot make a new path look alive. The collector answers whether a disconnect should be held
// back for a moment and what a waiting path still lacks. Page thread; time is injected.

export const COMPLETION_SOURCES: readonly string[] = ['datachannel.open', 'datachannel.packet', 'track.attach'];
export const INBOUND_PROGRESS_SOURCE = 'stats.inbound-progress';
export const STEADY_CANDIDATE_GRACE_MS = 1_200;

const REALTIME_RECV_PREFIX = 'recv-rt-';

export interface ActiveFence {
  fenceKey: string | null;
  contractSessionId?: string | null;
  baselineAuthorityKey?: string | null;
}

export interface PeerStateSnapshot {
  connectionState?: string;
  iceConnectionState?: string;
}

export interface EvidenceCollectorDeps {
  now(): number;
  // Shared with the service: committed connected time and its source, and remote track activity, per client.
  connectedTime: Map<string, number>;
  evidenceSource: Map<string, string>;
  trackActivity: Map<string, number>;
  log(code: string, detail?: Record<string, unknown>): void;
  debug?(code: string, detail?: Record<string, unknown>): void;
  peerState(peerKey: string): PeerStateSnapshot | null;
  activeFence(clientId: string): ActiveFence | null;
}

export interface InboundCounters {
  bytesReceived: number;
  packetsReceived: number;
  framesDecoded: number;
  framesReceived: number;
}

export interface EvidenceContext {
  useCase?: string | null;
  [field: string]: unknown;
}

interface ClientEvidence {
  fenceKey: string | null;
  steadyPacketAt: number | null;
  steadyEvidenceAt: number | null;
  steadySource: string | null;
  candidateAt: number | null;
  candidateSource: string | null;
  lastLoggedCandidate: string | null;
  observed: Set<string>;
  missed: Set<string>;
  extended: Set<string>;
  inbound: (InboundCounters & { fenceKey: string | null }) | null;
  completionLogSignature: string | null;
}

export type RecvDataChannelState = 'open' | 'connecting' | 'closing' | 'closed' | 'missing' | string;

export interface RecvWaitState {
  missing: string[];
  committedSource: string | null;
  // Nothing at all arrived: no committed source, no receive channel and no track activity.
  evidenceMissing: boolean;
}

export interface DisconnectGuardInput {
  clientId: string;
  peerKey: string;
  holdWindowMs: number;
  lastAnswerAppliedAt: number | null;
  baseline: 'video' | 'dc-only' | string | null;
  lifecycle?: string | null;
  dataChannelState?: RecvDataChannelState;
}

export interface DisconnectGuard {
  hold: boolean;
  remainingMs: number;
  reason: string;
}

const COUNTERS: (keyof InboundCounters)[] = ['bytesReceived', 'packetsReceived', 'framesDecoded', 'framesReceived'];

// The log prefix of a lifecycle's use case.
export function lifecyclePrefix(useCase: string | null | undefined): string {
  switch (useCase) {
    case 'reattach':
      return 'RESTORE';
    case 'baseline-switch':
      return 'BASELINE_SWITCH';
    case 'terminate':
      return 'TERMINATE';
    default:
      return 'STARTUP';
  }
}

const isDataChannelSource = (source: string | null) => source === 'datachannel.open' || source === 'datachannel.packet';

export class TeacherRecvEvidenceCollector {
  private readonly clients = new Map<string, ClientEvidence>();

  constructor(private readonly deps: EvidenceCollectorDeps) {}

  recordTrackActivity(clientId: string): void {
    this.deps.trackActivity.set(clientId, this.deps.now());
  }

  // Commits connected evidence for the fence, or records it as steady-state activity when it cannot complete a
  // start-up. Returns the connected time of the current fence, or null.
  recordConnectedEvidence(
    clientId: string,
    peerKey: string,
    source: string,
    context: EvidenceContext = {},
    startupFenceKey: string | null = null,
    startupEligible = true,
    _peerConnection: unknown = null,
    monitoringActive = true,
  ): number | null {
    const entry = this.admit(clientId, startupFenceKey, source);
    if (!entry) return this.committedAt(clientId, this.currentFence(clientId));
    const now = this.deps.now();
    if (source === 'datachannel.packet') entry.steadyPacketAt = now;
    const fence = entry.fenceKey;
    if (!startupEligible || this.hasCompletionEvidence(clientId, fence)) {
      entry.steadyEvidenceAt = now;
      entry.steadySource = source;
      return this.committedAt(clientId, fence);
    }
    this.deps.connectedTime.set(clientId, now);
    this.deps.evidenceSource.set(clientId, source);
    this.deps.log('RECV_EVIDENCE_SOURCE_PROMOTED', {
      clientId,
      peerKey,
      source,
      fenceKey: fence,
      useCase: context.useCase ?? null,
      monitoringActive,
    });
    if (source === 'track.attach' && peerKey.startsWith(REALTIME_RECV_PREFIX)) {
      this.recordSteadyStateEvidenceCandidate(clientId, source, startupFenceKey);
    }
    return now;
  }

  promote(...args: Parameters<TeacherRecvEvidenceCollector['recordConnectedEvidence']>): number | null {
    return this.recordConnectedEvidence(...args);
  }

  recordSteadyStateEvidence(
    clientId: string,
    source: string,
    fenceKey: string | null = null,
    detail?: Record<string, unknown>,
  ): boolean {
    const entry = this.admit(clientId, fenceKey, source);
    if (!entry) return false;
    entry.steadyEvidenceAt = this.deps.now();
    entry.steadySource = source;
    this.deps.debug?.('RECV_STEADY_STATE_EVIDENCE', { clientId, source, ...detail });
    return true;
  }

  recordSteadyStateEvidenceCandidate(clientId: string, source: string, fenceKey: string | null = null): boolean {
    const entry = this.admit(clientId, fenceKey, source);
    if (!entry) return false;
    entry.candidateAt = this.deps.now();
    entry.candidateSource = source;
    return true;
  }

  // The first sample of a fence is the baseline; a later one in which any counter grew is steady-state evidence.
  recordInboundStatsProgress(clientId: string, counters: InboundCounters, fenceKey: string | null = null): boolean {
    const entry = this.admit(clientId, fenceKey, INBOUND_PROGRESS_SOURCE);
    if (!entry) return false;
    const previous = entry.inbound;
    entry.inbound = { ...pick(counters), fenceKey: entry.fenceKey };
    if (!previous || previous.fenceKey !== entry.fenceKey) return false;
    const deltas = Object.fromEntries(COUNTERS.map((name) => [name, num(counters[name]) - previous[name]]));
    if (!COUNTERS.some((name) => deltas[name] > 0)) return false;
    return this.recordSteadyStateEvidence(clientId, INBOUND_PROGRESS_SOURCE, fenceKey, { deltas });
  }

  hasCompletionEvidence(clientId: string, fenceKey: string | null = this.currentFence(clientId)): boolean {
    const source = this.committedSource(clientId, fenceKey);
    return source !== null && COMPLETION_SOURCES.includes(source);
  }

  getCompletionEvidenceSummary(clientId: string, fenceKey: string | null = this.currentFence(clientId)) {
    return {
      fenceKey,
      connectedAt: this.committedAt(clientId, fenceKey),
      source: this.committedSource(clientId, fenceKey),
      complete: this.hasCompletionEvidence(clientId, fenceKey),
    };
  }

  getSteadyStateEvidenceSummary(clientId: string) {
    const entry = this.clients.get(clientId);
    return {
      packetAt: entry?.steadyPacketAt ?? null,
      evidenceAt: entry?.steadyEvidenceAt ?? null,
      source: entry?.steadySource ?? null,
      candidateAt: entry?.candidateAt ?? null,
      candidateSource: entry?.candidateSource ?? null,
    };
  }

  getEvidenceTimelineSnapshot(clientId: string) {
    const fence = this.currentFence(clientId);
    return {
      clientId,
      ...this.getCompletionEvidenceSummary(clientId, fence),
      steady: this.getSteadyStateEvidenceSummary(clientId),
      trackActivityAt: this.deps.trackActivity.get(clientId) ?? null,
      inbound: this.clients.get(clientId)?.inbound ?? null,
    };
  }

  // Logs the completion once per fence, use case, source and time; true when it logged.
  logCompletionEvidenceConfirmed(
    clientId: string,
    useCase: string | null,
    fenceKey: string | null = this.currentFence(clientId),
  ): boolean {
    if (!this.hasCompletionEvidence(clientId, fenceKey)) return false;
    const entry = this.entry(clientId);
    const source = this.committedSource(clientId, fenceKey);
    const at = this.committedAt(clientId, fenceKey);
    const signature = `${fenceKey}|${useCase ?? ''}|${source}|${at}`;
    if (entry.completionLogSignature === signature) return false;
    entry.completionLogSignature = signature;
    this.deps.log(`${lifecyclePrefix(useCase)}_COMPLETION_EVIDENCE_CONFIRMED`, {
      clientId,
      source,
      fenceKey,
      connectedAt: at,
    });
    return true;
  }

  resolveStartupAttachEvidence(
    clientId: string,
    options: {
      startupLatchClosed: boolean;
      useCase?: string | null;
      dataChannelState?: RecvDataChannelState;
      answerApplied?: boolean;
    },
  ) {
    const fence = this.currentFence(clientId);
    const promoted = this.hasCompletionEvidence(clientId, fence);
    const waitState = this.buildRecvWaitStateSnapshot(
      clientId,
      options.dataChannelState ?? 'missing',
      options.answerApplied ?? false,
    );
    const resolved = options.startupLatchClosed || promoted;
    if (resolved) {
      this.deps.log(`RECV_ATTACH_EXPECTATION_RESOLVED_FOR_${lifecyclePrefix(options.useCase)}`, {
        clientId,
        promoted,
        source: this.committedSource(clientId, fence),
      });
    }
    return { resolved, promoted, source: this.committedSource(clientId, fence), waitState };
  }

  buildRecvWaitStateSnapshot(
    clientId: string,
    dataChannelState: RecvDataChannelState,
    answerApplied: boolean,
  ): RecvWaitState {
    const source = this.committedSource(clientId, this.currentFence(clientId));
    const steady = this.clients.get(clientId);
    const trackSeen = this.deps.trackActivity.has(clientId);
    const missing: string[] = [];
    if (!isDataChannelSource(source) && dataChannelState !== 'open') missing.push('datachannel.open');
    if (source !== 'datachannel.packet' && !steady?.steadyPacketAt) missing.push('datachannel.packet');
    if (source !== 'track.attach' && !trackSeen) missing.push('track.attach');
    if (!answerApplied) missing.push('answer.applied');
    return {
      missing,
      committedSource: source,
      evidenceMissing: source === null && dataChannelState === 'missing' && !trackSeen,
    };
  }

  // Whether a disconnect of the path should wait: the first recent piece of evidence that leaves time in the window
  // holds it, with the time left.
  resolveTransientDisconnectGuard(input: DisconnectGuardInput): DisconnectGuard {
    const { clientId, peerKey, holdWindowMs, baseline } = input;
    const now = this.deps.now();
    const entry = this.clients.get(clientId);
    const left = (at: number | null | undefined, windowMs = holdWindowMs) =>
      at === null || at === undefined ? 0 : windowMs - (now - at);
    const checks: [string, number][] = [
      ['recent_confirmed_recv_connected', left(this.committedAt(clientId, this.currentFence(clientId)))],
      ['recent_answer_applied', left(input.lastAnswerAppliedAt)],
      ['recent_realtime_steady_evidence', left(entry?.steadyEvidenceAt)],
      ['recent_remote_track_activity', left(this.deps.trackActivity.get(clientId))],
    ];
    for (const [reason, remainingMs] of checks) {
      if (remainingMs > 0) return { hold: true, remainingMs, reason };
    }
    const candidateCounts =
      baseline === 'video' && peerKey.startsWith(REALTIME_RECV_PREFIX) && entry?.candidateSource === 'track.attach';
    const candidateLeft = candidateCounts ? left(entry?.candidateAt, STEADY_CANDIDATE_GRACE_MS) : 0;
    if (candidateLeft > 0 && entry) {
      const signature = `${entry.fenceKey}|${entry.candidateAt}`;
      if (!entry.extended.has(signature)) {
        entry.extended.add(signature);
        this.deps.log('TEACHER_RECV_STEADY_EVIDENCE_WINDOW_EXTENDED', {
          clientId,
          peerKey,
          remainingMs: candidateLeft,
        });
      }
      return { hold: true, remainingMs: candidateLeft, reason: 'recent_steady_evidence_candidate' };
    }
    const packetLeft = left(entry?.steadyPacketAt);
    if (packetLeft > 0) return { hold: true, remainingMs: packetLeft, reason: 'recent_datachannel_packet' };

    if (baseline === 'dc-only') {
      this.deps.log(`${lifecyclePrefix(input.lifecycle)}_RECV_EVIDENCE_MISSING`, {
        clientId,
        peerKey,
        waitState: this.buildRecvWaitStateSnapshot(
          clientId,
          input.dataChannelState ?? 'missing',
          input.lastAnswerAppliedAt !== null,
        ),
      });
    } else if (baseline === 'video') {
      const timing =
        entry?.candidateAt == null
          ? 'no-candidate-before-miss'
          : entry.steadyEvidenceAt == null
            ? 'candidate-arrived-without-steady-seal'
            : 'steady-evidence-became-stale';
      const e = this.entry(clientId);
      const signature = `${e.fenceKey}|${timing}|${e.candidateAt}|${e.steadyEvidenceAt}`;
      if (!e.missed.has(signature)) {
        e.missed.add(signature);
        this.deps.log('TEACHER_RECV_STEADY_EVIDENCE_MISSED', { clientId, peerKey, timing });
      }
    }
    return { hold: false, remainingMs: 0, reason: 'no_recent_recv_evidence' };
  }

  clearClient(clientId: string): void {
    this.clients.delete(clientId);
    this.deps.connectedTime.delete(clientId);
    this.deps.evidenceSource.delete(clientId);
    this.deps.trackActivity.delete(clientId);
  }

  clearAll(): void {
    for (const clientId of [...this.clients.keys()]) this.clearClient(clientId);
    this.deps.connectedTime.clear();
    this.deps.evidenceSource.clear();
    this.deps.trackActivity.clear();
  }

  // ---- fences

  private entry(clientId: string): ClientEvidence {
    let entry = this.clients.get(clientId);
    if (!entry) {
      entry = {
        fenceKey: null,
        steadyPacketAt: null,
        steadyEvidenceAt: null,
        steadySource: null,
        candidateAt: null,
        candidateSource: null,
        lastLoggedCandidate: null,
        observed: new Set(),
        missed: new Set(),
        extended: new Set(),
        inbound: null,
        completionLogSignature: null,
      };
      this.clients.set(clientId, entry);
    }
    return entry;
  }

  private currentFence(clientId: string): string | null {
    return this.deps.activeFence(clientId)?.fenceKey ?? this.clients.get(clientId)?.fenceKey ?? null;
  }

  // Brings the client to its active fence (a new fence starts from nothing) and admits evidence of that fence;
  // evidence of another fence is quarantined and null comes back.
  private admit(clientId: string, evidenceFence: string | null, source: string): ClientEvidence | null {
    const active =
      this.deps.activeFence(clientId)?.fenceKey ?? evidenceFence ?? this.clients.get(clientId)?.fenceKey ?? null;
    const entry = this.entry(clientId);
    if (entry.fenceKey !== active) {
      this.clients.delete(clientId);
      this.deps.connectedTime.delete(clientId);
      this.deps.evidenceSource.delete(clientId);
      const fresh = this.entry(clientId);
      fresh.fenceKey = active;
      return this.admitFenced(fresh, clientId, evidenceFence, source);
    }
    return this.admitFenced(entry, clientId, evidenceFence, source);
  }

  private admitFenced(entry: ClientEvidence, clientId: string, evidenceFence: string | null, source: string) {
    if (evidenceFence !== null && evidenceFence !== entry.fenceKey) {
      this.deps.log('TEACHER_RECV_EVIDENCE_QUARANTINED_STALE_CONTRACT', {
        clientId,
        source,
        evidenceFenceKey: evidenceFence,
        activeFenceKey: entry.fenceKey,
      });
      return null;
    }
    return entry;
  }

  private committedAt(clientId: string, fenceKey: string | null): number | null {
    if (!this.committedForFence(clientId, fenceKey)) return null;
    return this.deps.connectedTime.get(clientId) ?? null;
  }

  private committedSource(clientId: string, fenceKey: string | null): string | null {
    if (!this.committedForFence(clientId, fenceKey)) return null;
    return this.deps.evidenceSource.get(clientId) ?? null;
  }

  private committedForFence(clientId: string, fenceKey: string | null): boolean {
    const entry = this.clients.get(clientId);
    return entry !== undefined && entry.fenceKey === fenceKey;
  }
}

const num = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

function pick(counters: InboundCounters): InboundCounters {
  return {
    bytesReceived: num(counters.bytesReceived),
    packetsReceived: num(counters.packetsReceived),
    framesDecoded: num(counters.framesDecoded),
    framesReceived: num(counters.framesReceived),
  };
}
