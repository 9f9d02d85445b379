import { describe, expect, it } from 'vitest';
import { lifecyclePrefix, TeacherRecvEvidenceCollector } from './teacherRecvEvidenceCollector';

function setup(fence: string | null = 'f1') {
  let now = 100_000;
  const fences = new Map<string, string | null>([['s1', fence]]);
  const logs: { code: string; detail?: Record<string, unknown> }[] = [];
  const connectedTime = new Map<string, number>();
  const evidenceSource = new Map<string, string>();
  const trackActivity = new Map<string, number>();
  const collector = new TeacherRecvEvidenceCollector({
    now: () => now,
    connectedTime,
    evidenceSource,
    trackActivity,
    log: (code, detail) => void logs.push({ code, detail }),
    peerState: () => null,
    activeFence: (id) => ({ fenceKey: fences.get(id) ?? null }),
  });
  return {
    collector,
    logs,
    codes: () => logs.map((l) => l.code),
    connectedTime,
    evidenceSource,
    trackActivity,
    advance: (ms: number) => void (now += ms),
    now: () => now,
    setFence: (key: string | null) => void fences.set('s1', key),
  };
}

const guard = (
  overrides: Partial<Parameters<TeacherRecvEvidenceCollector['resolveTransientDisconnectGuard']>[0]> = {},
) => ({
  clientId: 's1',
  peerKey: 'recv-s1',
  holdWindowMs: 5_000,
  lastAnswerAppliedAt: null,
  baseline: 'dc-only',
  lifecycle: 'initial-attach',
  dataChannelState: 'missing',
  ...overrides,
});

describe('fences', () => {
  it('quarantines evidence of an old fence without touching the connected time', () => {
    const s = setup('f1');
    const at = s.collector.recordConnectedEvidence('s1', 'recv-s1', 'datachannel.open', {}, 'f1');
    expect(at).toBe(s.now());
    s.advance(1_000);
    expect(s.collector.recordConnectedEvidence('s1', 'recv-s1', 'track.attach', {}, 'f0')).toBe(at);
    expect(s.collector.recordSteadyStateEvidence('s1', 'datachannel.packet', 'f0')).toBe(false);
    expect(s.codes().filter((c) => c === 'TEACHER_RECV_EVIDENCE_QUARANTINED_STALE_CONTRACT')).toHaveLength(2);
    expect(s.collector.getCompletionEvidenceSummary('s1')).toMatchObject({
      connectedAt: at,
      source: 'datachannel.open',
    });
    expect(s.collector.getSteadyStateEvidenceSummary('s1').evidenceAt).toBeNull();
  });

  it('starts a new fence from nothing, and reads committed evidence as none for another fence', () => {
    const s = setup('f1');
    s.collector.recordConnectedEvidence('s1', 'recv-s1', 'datachannel.open', {}, 'f1');
    expect(s.collector.hasCompletionEvidence('s1', 'f2')).toBe(false);
    expect(s.collector.getCompletionEvidenceSummary('s1', 'f2')).toMatchObject({ connectedAt: null, source: null });
    s.setFence('f2');
    s.advance(500);
    s.collector.recordSteadyStateEvidence('s1', 'stats.inbound-progress', 'f2');
    expect(s.connectedTime.has('s1')).toBe(false);
    expect(s.collector.hasCompletionEvidence('s1')).toBe(false);
  });
});

describe('promotion', () => {
  it.each([
    {
      what: 'eligible first evidence is committed',
      eligible: true,
      before: null,
      source: 'datachannel.open',
      committed: 'datachannel.open',
      steady: null,
    },
    {
      what: 'ineligible evidence is steady-state only',
      eligible: false,
      before: null,
      source: 'datachannel.open',
      committed: null,
      steady: 'datachannel.open',
    },
    {
      what: 'evidence after completion is steady-state only',
      eligible: true,
      before: 'track.attach',
      source: 'datachannel.packet',
      committed: 'track.attach',
      steady: 'datachannel.packet',
    },
  ])('$what', ({ eligible, before, source, committed, steady }) => {
    const s = setup();
    if (before) s.collector.recordConnectedEvidence('s1', 'recv-s1', before, {}, 'f1');
    s.advance(10);
    s.collector.recordConnectedEvidence('s1', 'recv-s1', source, {}, 'f1', eligible);
    expect(s.collector.getCompletionEvidenceSummary('s1').source).toBe(committed);
    expect(s.collector.getSteadyStateEvidenceSummary('s1').source).toBe(steady);
    expect(s.codes().filter((c) => c === 'RECV_EVIDENCE_SOURCE_PROMOTED')).toHaveLength(committed ? 1 : 0);
  });

  it('a packet stamps the packet time; a realtime track attach is also a steady-state candidate', () => {
    const s = setup();
    s.collector.recordConnectedEvidence('s1', 'recv-s1', 'datachannel.packet', {}, 'f1', false);
    expect(s.collector.getSteadyStateEvidenceSummary('s1').packetAt).toBe(s.now());
    const r = setup();
    r.collector.recordConnectedEvidence('s1', 'recv-rt-s1', 'track.attach', {}, 'f1');
    expect(r.collector.getSteadyStateEvidenceSummary('s1')).toMatchObject({
      candidateAt: r.now(),
      candidateSource: 'track.attach',
    });
  });

  it('logs the completion once per fence, use case, source and time, with the lifecycle prefix', () => {
    const s = setup();
    expect(s.collector.logCompletionEvidenceConfirmed('s1', 'reattach')).toBe(false);
    s.collector.recordConnectedEvidence('s1', 'recv-s1', 'track.attach', {}, 'f1');
    expect(s.collector.logCompletionEvidenceConfirmed('s1', 'reattach')).toBe(true);
    expect(s.collector.logCompletionEvidenceConfirmed('s1', 'reattach')).toBe(false);
    expect(s.collector.logCompletionEvidenceConfirmed('s1', 'initial-attach')).toBe(true);
    expect(s.codes().filter((c) => c.endsWith('_COMPLETION_EVIDENCE_CONFIRMED'))).toEqual([
      'RESTORE_COMPLETION_EVIDENCE_CONFIRMED',
      'STARTUP_COMPLETION_EVIDENCE_CONFIRMED',
    ]);
    expect(['reattach', 'baseline-switch', 'terminate', 'initial-attach', null].map(lifecyclePrefix)).toEqual([
      'RESTORE',
      'BASELINE_SWITCH',
      'TERMINATE',
      'STARTUP',
      'STARTUP',
    ]);
  });
});

describe('inbound statistics', () => {
  it('records progress only when a counter grew after the first sample of the fence', () => {
    const s = setup();
    const sample = { bytesReceived: 1_000, packetsReceived: 10, framesDecoded: 3, framesReceived: 3 };
    expect(s.collector.recordInboundStatsProgress('s1', sample, 'f1')).toBe(false);
    s.advance(1_000);
    expect(s.collector.recordInboundStatsProgress('s1', { ...sample }, 'f1')).toBe(false);
    expect(s.collector.getSteadyStateEvidenceSummary('s1').evidenceAt).toBeNull();
    s.advance(1_000);
    expect(s.collector.recordInboundStatsProgress('s1', { ...sample, framesDecoded: 4 }, 'f1')).toBe(true);
    expect(s.collector.getSteadyStateEvidenceSummary('s1')).toMatchObject({
      evidenceAt: s.now(),
      source: 'stats.inbound-progress',
    });
    // A new fence starts over: its first sample is a baseline again.
    s.setFence('f2');
    expect(s.collector.recordInboundStatsProgress('s1', { ...sample, framesDecoded: 9 }, 'f2')).toBe(false);
  });
});

describe('wait state and start-up attach', () => {
  it('lists the missing signals and resolves once the latch is closed or completion exists', () => {
    const s = setup();
    expect(s.collector.buildRecvWaitStateSnapshot('s1', 'missing', false)).toEqual({
      missing: ['datachannel.open', 'datachannel.packet', 'track.attach', 'answer.applied'],
      committedSource: null,
      evidenceMissing: true,
    });
    expect(s.collector.resolveStartupAttachEvidence('s1', { startupLatchClosed: false }).resolved).toBe(false);
    s.collector.recordConnectedEvidence('s1', 'recv-s1', 'datachannel.packet', {}, 'f1');
    expect(s.collector.buildRecvWaitStateSnapshot('s1', 'open', true)).toEqual({
      missing: ['track.attach'],
      committedSource: 'datachannel.packet',
      evidenceMissing: false,
    });
    const resolution = s.collector.resolveStartupAttachEvidence('s1', {
      startupLatchClosed: false,
      useCase: 'baseline-switch',
    });
    expect(resolution).toMatchObject({ resolved: true, promoted: true, source: 'datachannel.packet' });
    expect(s.codes()).toContain('RECV_ATTACH_EXPECTATION_RESOLVED_FOR_BASELINE_SWITCH');
  });
});

describe('transient disconnect guard', () => {
  it.each([
    {
      what: 'a connection confirmed 2 s ago holds a 5 s window for 3 s',
      arrange: (s: ReturnType<typeof setup>) => {
        s.collector.recordConnectedEvidence('s1', 'recv-s1', 'datachannel.open', {}, 'f1');
        s.advance(2_000);
      },
      input: {},
      expected: { hold: true, remainingMs: 3_000, reason: 'recent_confirmed_recv_connected' },
    },
    {
      what: 'an answer applied 1 s ago',
      arrange: (s: ReturnType<typeof setup>) => s.advance(0),
      input: { lastAnswerAppliedAt: 100_000 - 1_000 },
      expected: { hold: true, remainingMs: 4_000, reason: 'recent_answer_applied' },
    },
    {
      what: 'steady-state evidence',
      arrange: (s: ReturnType<typeof setup>) => {
        s.collector.recordSteadyStateEvidence('s1', 'stats.inbound-progress', 'f1');
        s.advance(4_500);
      },
      input: {},
      expected: { hold: true, remainingMs: 500, reason: 'recent_realtime_steady_evidence' },
    },
    {
      what: 'remote track activity',
      arrange: (s: ReturnType<typeof setup>) => {
        s.collector.recordTrackActivity('s1');
        s.advance(1_000);
      },
      input: {},
      expected: { hold: true, remainingMs: 4_000, reason: 'recent_remote_track_activity' },
    },
    {
      what: 'an expired confirmation and nothing else',
      arrange: (s: ReturnType<typeof setup>) => {
        s.collector.recordConnectedEvidence('s1', 'recv-s1', 'datachannel.open', {}, 'f1');
        s.advance(5_000);
      },
      input: {},
      expected: { hold: false, remainingMs: 0, reason: 'no_recent_recv_evidence' },
    },
  ])('$what', ({ arrange, input, expected }) => {
    const s = setup();
    arrange(s);
    expect(s.collector.resolveTransientDisconnectGuard(guard(input))).toEqual(expected);
  });

  it('a realtime track-attach candidate holds within its 1.2 s grace for a video baseline only, logged once', () => {
    const s = setup();
    s.collector.recordSteadyStateEvidenceCandidate('s1', 'track.attach', 'f1');
    // The 5 s window is not the candidate's: the grace is.
    s.advance(200);
    const video = guard({ peerKey: 'recv-rt-s1', baseline: 'video', holdWindowMs: 100 });
    expect(s.collector.resolveTransientDisconnectGuard(video)).toEqual({
      hold: true,
      remainingMs: 1_000,
      reason: 'recent_steady_evidence_candidate',
    });
    s.collector.resolveTransientDisconnectGuard(video);
    expect(s.codes().filter((c) => c === 'TEACHER_RECV_STEADY_EVIDENCE_WINDOW_EXTENDED')).toHaveLength(1);
    expect(s.collector.resolveTransientDisconnectGuard({ ...video, baseline: 'dc-only' }).hold).toBe(false);
    expect(s.collector.resolveTransientDisconnectGuard({ ...video, peerKey: 'recv-s1' }).hold).toBe(false);
  });

  it('a miss logs by baseline: the wait state for dc-only, the timing once per signature for video', () => {
    const s = setup();
    s.collector.resolveTransientDisconnectGuard(guard({ lifecycle: 'reattach' }));
    expect(s.logs.at(-1)).toMatchObject({
      code: 'RESTORE_RECV_EVIDENCE_MISSING',
      detail: { waitState: { evidenceMissing: true } },
    });
    const video = guard({ baseline: 'video', peerKey: 'recv-rt-s1' });
    s.collector.resolveTransientDisconnectGuard(video);
    s.collector.resolveTransientDisconnectGuard(video);
    s.collector.recordSteadyStateEvidenceCandidate('s1', 'track.attach', 'f1');
    s.advance(2_000);
    s.collector.resolveTransientDisconnectGuard(video);
    const missed = s.logs.filter((l) => l.code === 'TEACHER_RECV_STEADY_EVIDENCE_MISSED').map((l) => l.detail?.timing);
    expect(missed).toEqual(['no-candidate-before-miss', 'candidate-arrived-without-steady-seal']);
  });

  it('clearClient forgets the client’s evidence, committed time and track activity', () => {
    const s = setup();
    s.collector.recordConnectedEvidence('s1', 'recv-s1', 'datachannel.open', {}, 'f1');
    s.collector.recordTrackActivity('s1');
    s.collector.clearClient('s1');
    expect([s.connectedTime.size, s.evidenceSource.size, s.trackActivity.size]).toEqual([0, 0, 0]);
    expect(s.collector.resolveTransientDisconnectGuard(guard()).hold).toBe(false);
  });
});
