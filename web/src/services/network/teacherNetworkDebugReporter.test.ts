import { describe, expect, it } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import type { PeerConnectionLike, TeacherNetworkContext } from '../contracts/teacherNetworkContext';
import type { MonitoringEventInput } from '../monitoring/monitoringLogger';
import { createClassroomNetworkBudget } from './classroomNetworkBudget';
import { createTeacherNetworkDebugReporter, SAMPLE_INTERVAL_MS } from './teacherNetworkDebugReporter';

type Stat = Record<string, unknown>;

function fakeConnection(stats: () => Stat[], state = 'connected'): PeerConnectionLike {
  return {
    connectionState: state,
    getStats: async () => ({ values: () => stats() }),
  };
}

function setup() {
  const clock = new FakeTimers();
  const events: { severity: string; event: MonitoringEventInput }[] = [];
  const log = (severity: string, event: MonitoringEventInput) => void events.push({ severity, event });
  const budget = createClassroomNetworkBudget({ now: clock.now, log, warn: () => undefined });
  const fed: unknown[] = [];
  const observe = budget.observe;
  budget.observe = (feedback) => {
    fed.push(feedback);
    observe(feedback);
  };
  let context: TeacherNetworkContext | null = null;
  const reporter = createTeacherNetworkDebugReporter({ timers: clock, context: () => context, budget, log });
  const flush = async () => {
    for (let i = 0; i < 3; i++) await new Promise((resolve) => setTimeout(resolve, 0));
    await reporter.settled();
  };
  // Advances in 30 s steps, letting each tick finish.
  const ticks = async (count: number) => {
    for (let i = 0; i < count; i++) {
      clock.advance(SAMPLE_INTERVAL_MS);
      await flush();
    }
  };
  const codes = (code: string) => events.filter(({ event }) => event.eventCode === code).map(({ event }) => event);
  return {
    clock,
    budget,
    fed,
    reporter,
    flush,
    ticks,
    codes,
    setContext: (next: TeacherNetworkContext | null) => void (context = next),
  };
}

function teacher(overrides: Partial<TeacherNetworkContext> = {}): TeacherNetworkContext {
  return {
    platform: 'orvel-renderer',
    roomId: 42,
    clientId: 'teacher-1',
    sessionId: 'session-1',
    networkMode: 'sfu',
    peerKeys: [],
    getPeerConnection: () => null,
    isScreenSharing: true,
    ...overrides,
  };
}

describe('teacher network debug reporter', () => {
  it('reports upload from the byte counters: 37,500,000 more bytes in 30 s is 10 Mbps', async () => {
    const h = setup();
    let sent = 1_000_000;
    const connection = fakeConnection(() => [
      { id: 'out-1', type: 'outbound-rtp', bytesSent: sent },
      {
        id: 'pair',
        type: 'candidate-pair',
        nominated: true,
        currentRoundTripTime: 0.012,
        availableOutgoingBitrate: 8e6,
      },
      { id: 'remote', type: 'remote-outbound-rtp', bytesSent: 9e9 },
    ]);
    h.setContext(teacher({ peerKeys: ['send-s1'], getPeerConnection: () => connection }));
    h.reporter.start();
    h.reporter.start();
    await h.flush();
    for (let i = 0; i < 10; i++) {
      sent += 37_500_000;
      await h.ticks(1);
    }
    const [summary] = h.codes('TEACHER_NETWORK_DEBUG_SUMMARY');
    expect(summary.sinks).toEqual({ backend: 'none', orvelLocal: true });
    expect(summary.context?.extra).toMatchObject({
      sample_window_seconds: 300,
      stats_sample_count: 11,
      upload_peak_mbps: 10,
      upload_total_bytes: 37_500_000,
      upload_total_mb: 35.76,
      rtt_avg_ms: 12,
      available_outgoing_bitrate_peak_mbps: 8,
      latest_connected_student_count: 1,
      participant_count_estimate: 2,
      native_broadcast_diagnostics_available: false,
    });
    // The first sample has no previous reading, so the average over 11 active-share samples is 100 / 11.
    expect(summary.context?.extra?.upload_avg_mbps).toBe(9.091);
    const keys = Object.keys(summary.context!.extra!);
    expect(keys.slice(0, 4)).toEqual([
      'network_summary_version',
      'sample_interval_seconds',
      'report_interval_seconds',
      'sample_window_seconds',
    ]);
    expect(keys.slice(-2)).toEqual(['sampled_outbound_stream_unit', 'sampled_inbound_stream_unit']);
  });

  it('drops the partial window of a teacher who left the room mid-window', async () => {
    const h = setup();
    h.setContext(teacher());
    h.reporter.start();
    await h.flush();
    await h.ticks(5);
    h.setContext(null);
    await h.ticks(1);
    h.setContext(teacher());
    // The window starts again at 210 s, so the one due at 300 s never comes; the next is due at 510 s.
    await h.ticks(10);
    expect(h.codes('TEACHER_NETWORK_DEBUG_SUMMARY')).toEqual([]);
    await h.ticks(1);
    expect(h.codes('TEACHER_NETWORK_DEBUG_SUMMARY')).toHaveLength(1);
  });

  it('uploads the summary and a warning when a native peer had no selected pair during a share', async () => {
    const h = setup();
    const peers = [
      {
        peer_id: 's1',
        remote_description_set: true,
        local_candidates_forwarded: 3,
        remote_candidates_received: 2,
        remote_candidates_applied: 2,
        connectivity_verdict: 'ok',
        selected_candidate_pair: {
          available_outgoing_bitrate: 5e6,
          current_round_trip_time_ms: 30,
          bytes_received: 10,
        },
        outbound_rtp: [{ bytes_sent: 100 }],
      },
      {
        peer_id: 's2',
        remote_description_set: true,
        local_candidates_forwarded: 4,
        remote_candidates_received: 3,
        remote_candidates_applied: 0,
        connectivity_verdict: 'no_pair',
        selected_candidate_pair: null,
      },
    ];
    let diagnostics = peers;
    let pushed = 0;
    const native = () => ({ connected_peer_count: 1, bytes_pushed: (pushed += 1_000), peer_diagnostics: diagnostics });
    h.setContext(teacher({ networkMode: 'native-direct', getNativeBroadcastStats: async () => native() }));
    h.reporter.start();
    await h.flush();
    await h.ticks(10);
    const [summary] = h.codes('TEACHER_NETWORK_DEBUG_SUMMARY');
    expect(summary.sinks).toEqual({ backend: 'log', orvelLocal: true });
    expect(summary.context?.extra).toMatchObject({
      native_broadcast_diagnostics_available: true,
      native_broadcast_peer_diagnosis_count: 2,
      native_broadcast_no_selected_pair_peer_count: 1,
      native_broadcast_candidate_present_no_selected_pair_peer_count: 1,
      native_broadcast_remote_ice_not_applied_peer_count: 1,
      native_broadcast_connectivity_verdicts: ['ok', 'no_pair'],
      rtt_peak_ms: 30,
      latest_connected_student_count: 1,
    });
    const [warning] = h.codes('TEACHER_NETWORK_DEBUG_NATIVE_NO_SELECTED_PAIR');
    expect(warning.message).toBe('Teacher native broadcast active without selected candidate pair');
    expect(warning.context?.tags).toMatchObject({
      failure_class: 'native_no_selected_pair',
      teacher_network_debug: true,
    });

    diagnostics = [peers[0]];
    await h.ticks(10);
    const clean = h.codes('TEACHER_NETWORK_DEBUG_SUMMARY')[1];
    expect(clean.sinks?.backend).toBe('none');
    expect(h.codes('TEACHER_NETWORK_DEBUG_NATIVE_NO_SELECTED_PAIR')).toHaveLength(1);
  });

  it('measures each real-time student stream and feeds the budget with the loss and the stalled students', async () => {
    const h = setup();
    const counters = {
      a: { bytesReceived: 0, framesDecoded: 0, packetsReceived: 0, packetsLost: 0 },
      b: { bytesReceived: 0, framesDecoded: 0, packetsReceived: 0, packetsLost: 0 },
    };
    const connections = Object.fromEntries(
      Object.entries(counters).map(([id, c]) => [
        `recv-rt-${id}`,
        fakeConnection(() => [
          { id: 'audio', type: 'inbound-rtp', kind: 'audio', bytesReceived: 1e9 },
          { id: 'video', type: 'inbound-rtp', kind: 'video', frameWidth: 640, ...c },
        ]),
      ]),
    );
    h.budget.setRealtimeStudents(['a', 'b']);
    h.setContext(teacher({ peerKeys: Object.keys(connections), getPeerConnection: (key) => connections[key] }));
    h.reporter.start();
    await h.flush();
    // a streams steadily with 2 % loss; b stops after the first interval.
    const grow = (id: 'a' | 'b', lost: number) => {
      counters[id].bytesReceived += 3_750_000;
      counters[id].framesDecoded += 450;
      counters[id].packetsReceived += 98;
      counters[id].packetsLost += lost;
    };
    grow('a', 2);
    grow('b', 0);
    await h.ticks(1);
    grow('a', 2);
    await h.ticks(1);
    const samples = h.codes('REALTIME_RX_SAMPLE');
    expect(samples).toHaveLength(3);
    expect(JSON.parse(samples[2].message)).toEqual({
      count: 2,
      students: [
        { studentId: 'a', fps: 15, mbps: 1, lossPct: 2, width: 640, height: null, stalled: false, connected: true },
        { studentId: 'b', fps: 0, mbps: 0, lossPct: null, width: 640, height: null, stalled: true, connected: true },
      ],
    });
    expect(h.fed.at(-1)).toEqual({ source: 'realtime', lossPct: 2, rttMs: null, failure: { failing: 1, expected: 2 } });
  });
});
