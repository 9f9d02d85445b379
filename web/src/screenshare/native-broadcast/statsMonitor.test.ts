import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import type { MonitoringEventInput } from '../../services/monitoring/monitoringLogger';
import type { BroadcastSummary } from './normalize';
import { OrvelTeacherSendQualityController, QUALITY_BITRATES } from './qualityController';
import { NativeBroadcastStatsMonitor, PeerRecoveryClaims, PerfBreachGate, type StatsMonitorDeps } from './statsMonitor';

const flush = async () => {
  for (let i = 0; i < 30; i += 1) await Promise.resolve();
};

beforeEach(() => {
  vi.spyOn(console, 'info').mockImplementation(() => undefined);
  vi.spyOn(console, 'debug').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});
afterEach(() => vi.restoreAllMocks());

interface PeerFixture {
  id: string;
  healthy?: boolean;
}

const peer = ({ id, healthy = true }: PeerFixture) => ({
  peerId: id,
  connectionState: healthy ? 'connected' : 'connecting',
  iceConnectionState: healthy ? 'connected' : 'checking',
  remoteDescriptionSet: healthy,
  selectedCandidatePair: healthy ? { state: 'succeeded' } : null,
  transportBytesSent: healthy ? 1000 : 0,
  outboundRtpBytesSent: healthy ? 900 : 0,
  firstFrameAtMs: healthy ? 1 : null,
});

function summary(
  framesPushed: number,
  peers: PeerFixture[] = [],
  runtime: Record<string, unknown> = {},
): BroadcastSummary {
  return {
    track_mode: 'shared',
    stats: {
      session_id: '4821',
      encoder_instances: 1,
      peer_count: peers.length,
      frames_pushed: framesPushed,
      bytes_pushed: framesPushed * 1000,
      keyframes_requested: 0,
      quality_preset: 'auto',
      connectedPeerCount: peers.filter((p) => p.healthy !== false).length,
      runtimeSummary: runtime,
      peerDiagnostics: peers.map(peer),
    },
  };
}

function monitorHarness(initial: { targets: string[]; peers: PeerFixture[] }) {
  const timers = new FakeTimers();
  const events: { severity: string; event: MonitoringEventInput }[] = [];
  const state = { frames: 0, framesPerSample: 300, ...initial, runtime: {} as Record<string, unknown> };
  const recovered: { id: string; at: number; source: string }[] = [];
  const claims = new PeerRecoveryClaims(timers.now);
  const deps: StatsMonitorDeps = {
    timers,
    log: (severity, event) => events.push({ severity, event }),
    sessionId: () => '4821',
    directTargets: () => state.targets,
    getSummary: async () => {
      state.frames += state.framesPerSample;
      return summary(state.frames, state.peers, state.runtime);
    },
    getDiagnostics: async () => summary(state.frames, state.peers, state.runtime),
    getStats: async () => null,
    recoverMissingPeer: vi.fn(async (id: string, source: string) => {
      recovered.push({ id, at: timers.now(), source });
      return true;
    }),
    isAutoQuality: () => true,
    scheduleQualityRefresh: vi.fn(),
    feedback: { startSession: vi.fn(), reset: vi.fn(), suppressFailureForTeacherRejoin: vi.fn(), observe: vi.fn() },
    noteRoomPerfBreach: vi.fn(),
    producerDroppedFrames: () => 0,
    claims,
  };
  const monitor = new NativeBroadcastStatsMonitor(deps);
  const advance = async (ms: number) => {
    for (let t = 0; t < ms; t += 1000) {
      timers.advance(1000);
      await flush();
    }
  };
  const codes = (code: string) => events.filter((e) => e.event.eventCode === code);
  return { timers, events, state, recovered, claims, deps, monitor, advance, codes };
}

describe('statistics samples', () => {
  it('reports three zero-frame samples as one no-frames event, with the seconds since the start', async () => {
    const h = monitorHarness({ targets: [], peers: [] });
    h.state.framesPerSample = 0;
    h.monitor.startLogging();
    await h.advance(30_000);
    expect(h.codes('TEACHER_SHARE_PERF_SAMPLE')).toHaveLength(3);
    expect(h.codes('TEACHER_BROADCAST_SEND_STARTUP_FAIL_NO_FRAMES_ENCODED').map((e) => e.event.message)).toEqual([
      'Teacher broadcast active 20s but 0 frames encoded/pushed; nothing to deliver to students',
    ]);
    expect(h.deps.feedback.startSession).toHaveBeenCalledTimes(1);
  });

  it('computes rate and throughput against the previous sample', async () => {
    const h = monitorHarness({ targets: [], peers: [] });
    h.monitor.startLogging();
    await h.advance(20_000);
    const second = JSON.parse(h.codes('TEACHER_SHARE_PERF_SAMPLE')[1].event.message);
    expect(second.approxFps).toBe(30); // 300 frames in 10 s
    expect(second.approxMbps).toBe(0.24); // 300,000 bytes in 10 s
  });

  it('gates breaches: the first, then every 300 s while degraded, recovered with the seconds', async () => {
    const h = monitorHarness({ targets: [], peers: [] });
    h.state.runtime = { rttMsMaxRecent: 250 };
    h.monitor.startLogging();
    await h.advance(320_000);
    const sent = () => h.codes('TEACHER_SHARE_PERF_SAMPLE').filter((e) => e.event.sinks?.backend === 'log').length;
    expect(sent()).toBe(2); // at 10 s and at 310 s
    expect(h.deps.noteRoomPerfBreach).toHaveBeenCalledTimes(1);
    expect(h.codes('TEACHER_BROADCAST_SEND_DECODE_FAIL_BANDWIDTH_STARVED')).toHaveLength(1);
    h.state.runtime = { rttMsMaxRecent: 40, availableOutgoingBitrateMinRecent: 9_000_000 };
    await h.advance(10_000);
    expect(h.codes('TEACHER_SHARE_PERF_RECOVERED').map((e) => e.event.message)).toEqual([
      'teacher share perf back to normal after 320s',
    ]);
  });

  it('breach gate table', () => {
    const gate = new PerfBreachGate();
    const seen = [0, 10_000, 299_000, 300_000, 310_000].map((at) => gate.observe(true, at)?.kind ?? null);
    expect(seen).toEqual(['breached', null, null, 'breached', null]);
    expect(gate.observe(false, 320_000)).toEqual({ kind: 'recovered', durationMs: 320_000 });
    expect(gate.observe(false, 330_000)).toBeNull();
  });

  it('tells the auto mode from fresh statistics only', async () => {
    const h = monitorHarness({ targets: [], peers: [] });
    h.state.runtime = { effectiveQualityPreset: 'low' };
    expect(h.monitor.resolveAutoModeFromStats('high')).toBe('high');
    h.monitor.startLogging();
    await h.advance(10_000);
    expect(h.monitor.resolveAutoModeFromStats('high')).toBe('low');
    h.monitor.stopLogging();
    expect(h.monitor.resolveAutoModeFromStats('high')).toBe('high');
  });
});

describe('diagnostics and recovery', () => {
  it('collects after 10 s when peers are missing, else after 60 s', async () => {
    const h = monitorHarness({ targets: ['student-1'], peers: [{ id: 'student-1' }] });
    const diagnostics = vi.spyOn(h.deps, 'getDiagnostics');
    h.state.runtime = { recentPliCount: 5 }; // a reason to look, with every peer present
    h.monitor.startLogging();
    await h.advance(60_000);
    expect(diagnostics).toHaveBeenCalledTimes(1); // at 10 s; the next is due at 70 s
    h.state.targets = ['student-1', 'student-2'];
    await h.advance(20_000);
    expect(diagnostics).toHaveBeenCalledTimes(3); // 70 s, then 80 s with a peer missing
  });

  it('recovers a missing student and not again within 15 s', async () => {
    const h = monitorHarness({ targets: ['student-1', 'student-2'], peers: [{ id: 'student-1' }] });
    h.deps.recoverMissingPeer = vi.fn(async (id: string, source: string) => {
      h.recovered.push({ id, at: h.timers.now(), source });
      return true; // the peer stays missing in the fixture
    });
    h.monitor.startLogging();
    await h.advance(40_000);
    expect(h.recovered.map((r) => [r.id, r.at - h.recovered[0].at, r.source])).toEqual([
      ['student-2', 0, 'native-broadcast-diagnostics-cardinality'],
      ['student-2', 20_000, 'native-broadcast-diagnostics-cardinality'], // 10 s later was inside the cooldown
    ]);
    expect(h.codes('NATIVE_BROADCAST_MISSING_PEER_RECOVERY')).toHaveLength(2);
  });

  it('recovers an unhealthy student only after 30 s of observation; a failed one is retried', async () => {
    const h = monitorHarness({
      targets: ['student-1', 'student-2'],
      peers: [
        { id: 'student-1', healthy: false },
        { id: 'student-2', healthy: false },
      ],
    });
    const outcomes = [false, true];
    h.deps.recoverMissingPeer = vi.fn(async (id: string, source: string) => {
      h.recovered.push({ id, at: h.timers.now(), source });
      return outcomes.shift() ?? true;
    });
    h.monitor.startLogging();
    await h.advance(30_000);
    expect(h.recovered).toEqual([]);
    await h.advance(20_000);
    // 40 s: the first unhealthy one fails and is forgotten; 50 s: tried again at once despite the cooldown.
    expect(h.recovered.map((r) => [r.id, r.at - h.recovered[0].at, r.source])).toEqual([
      ['student-1', 0, 'native-broadcast-diagnostics-unhealthy'],
      ['student-1', 10_000, 'native-broadcast-diagnostics-unhealthy'],
    ]);
  });

  it('after a teacher rejoin recovers every missing or unhealthy target not already claimed', async () => {
    const h = monitorHarness({
      targets: ['student-1', 'student-2', 'student-3', 'student-4'],
      peers: [{ id: 'student-1' }, { id: 'student-2', healthy: false }],
    });
    h.claims.claim('student-4', 'membership-recovery');
    const ids = await h.monitor.recoverPeersAfterTeacherRejoin('teacher-rejoin');
    expect(ids).toEqual(['student-3', 'student-2']);
    expect(h.codes('NATIVE_BROADCAST_TEACHER_REJOIN_RECOVERY')).toHaveLength(2);
    expect(h.deps.feedback.suppressFailureForTeacherRejoin).toHaveBeenCalled();
  });

  it('waits at most 10 s for one recovery', async () => {
    const h = monitorHarness({ targets: ['student-1', 'student-2'], peers: [] });
    h.deps.recoverMissingPeer = vi.fn(() => new Promise<boolean>(() => undefined));
    const pass = h.monitor.recoverPeersAfterTeacherRejoin('teacher-rejoin');
    await flush();
    expect(h.deps.recoverMissingPeer).toHaveBeenCalledTimes(1);
    await h.advance(10_000);
    expect(h.deps.recoverMissingPeer).toHaveBeenCalledTimes(2);
    await h.advance(10_000);
    expect(await pass).toEqual([]);
  });
});

describe('quality', () => {
  function quality(targets: number | (() => number), native: 'low' | 'medium' | 'high' | null = null) {
    const timers = new FakeTimers();
    const presets: string[] = [];
    const bitrates: number[] = [];
    const selections: string[] = [];
    const controller = new OrvelTeacherSendQualityController({
      timers,
      nativeEnabled: () => true,
      sessionId: () => '4821',
      directTargetCount: () => (typeof targets === 'number' ? targets : targets()),
      resolveAutoModeFromStats: (fallback) => native ?? fallback,
      setQualityPreset: async (_s, preset) => presets.push(preset),
      applyBitrate: (bps) => bitrates.push(bps),
      readPersistedNetworkProfile: async () => 'auto',
      setNetworkSelection: (s) => selections.push(s),
      loadReceivePreferences: () => undefined,
    });
    return { controller, timers, presets, bitrates, selections };
  }

  it.each([
    [5, 'low', 5_500_000],
    [4, 'medium', 7_000_000],
    [2, 'medium', 7_000_000],
    [1, 'high', 8_500_000],
  ])('auto mode with %i targets is %s at %i bit/s', (targets, mode, bps) => {
    const { controller } = quality(targets);
    expect(controller.resolveQualityMode()).toBe(mode);
    expect(controller.getBitrateForMode(controller.resolveQualityMode())).toBe(bps);
  });

  it('a fresh native preset replaces the count; a profile or a fixed mode wins over both', () => {
    const q = quality(1, 'low');
    expect(q.controller.resolveQualityMode()).toBe('low');
    q.controller.setQualityMode('medium');
    expect(q.controller.resolveQualityMode()).toBe('medium');
    q.controller.setNetworkProfile('quality');
    expect(q.controller.resolveQualityMode()).toBe('high');
    expect(q.presets).toEqual(['medium', 'high']);
    expect(q.bitrates).toEqual([QUALITY_BITRATES.medium, QUALITY_BITRATES.high]);
    expect(q.selections).toEqual(['high']);
  });

  it('refreshes 3 s after the last request, in auto mode only', () => {
    const q = quality(5);
    q.controller.scheduleQualityRefresh('a');
    q.timers.advance(2_000);
    q.controller.scheduleQualityRefresh('b');
    q.timers.advance(2_999);
    expect(q.presets).toEqual([]);
    q.timers.advance(1);
    expect(q.presets).toEqual(['low']);
    q.controller.setQualityMode('high');
    q.controller.scheduleQualityRefresh('c');
    q.timers.advance(5_000);
    expect(q.presets).toEqual(['low', 'high']);
  });

  it("the room poll's re-apply sends a preset only when the targets changed it", () => {
    let targets = 1;
    const q = quality(() => targets);
    const { controller } = q;
    expect(controller.reapplyIfChanged('poll')).toBe(true);
    expect(controller.reapplyIfChanged('poll')).toBe(false);
    targets = 5;
    expect(controller.reapplyIfChanged('poll')).toBe(true);
    expect(q.presets).toEqual(['high', 'low']);
  });

  it('reads the stored profile and tells the budget its selection', async () => {
    const q = quality(3);
    await q.controller.loadPersistedNetworkProfile();
    expect(q.controller.getNetworkProfile()).toBe('auto');
    expect(q.selections).toEqual(['auto']);
  });
});
