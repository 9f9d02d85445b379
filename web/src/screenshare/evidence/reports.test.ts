import { afterEach, describe, expect, it } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import { MonitoringConfig } from './monitoringConfig';
import { PathFailureReporter, type PathFailureReport } from './pathFailureReporter';
import {
  buildRoomRuntimeReport,
  REPORT_FAILED_TEXT,
  resetRuntimeStateWarningForTests,
  RoomRuntimeStateReporter,
  selectedPairRttMsOf,
  StalenessAnnotator,
  type RoomRuntimeReport,
} from './roomRuntimeState';

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

class Transport {
  connected = true;
  sent: { msgType: number; body: Record<string, unknown> }[] = [];
  fail: Error | null = null;
  isConnected = () => this.connected;
  sendRequestAsync = (msgType: number, body: unknown) => {
    this.sent.push({ msgType, body: body as Record<string, unknown> });
    return this.fail ? Promise.reject(this.fail) : Promise.resolve({ success: true });
  };
}

describe('room runtime-state reporter', () => {
  afterEach(() => resetRuntimeStateWarningForTests());

  function setup() {
    const timers = new FakeTimers();
    const transport = new Transport();
    const warnings: string[] = [];
    const state = { reportable: true, roomId: 42 as number | null, collecting: null as Promise<void> | null };
    const report = buildRoomRuntimeReport(['student-1'], [], { sharing: false }, null);
    const reporter = new RoomRuntimeStateReporter({
      timers,
      signaling: () => transport,
      source: {
        isReportable: () => state.reportable,
        roomId: () => state.roomId,
        collect: async () => {
          if (state.collecting) await state.collecting;
          return report;
        },
      },
      warn: (text) => void warnings.push(text),
    });
    return { timers, transport, warnings, state, reporter };
  }

  it('sends the collected report with the room and the time every 5 s until stopped', async () => {
    const s = setup();
    s.reporter.start();
    s.reporter.start();
    for (let i = 0; i < 3; i++) {
      s.timers.advance(5_000);
      await flush();
    }
    expect(s.transport.sent.map((r) => r.msgType)).toEqual([79, 79, 79]);
    expect(s.transport.sent[0].body).toMatchObject({
      roomId: 42,
      studentsTotal: 1,
      timestamp: s.timers.now() - 10_000,
    });
    s.reporter.stop();
    expect(s.reporter.isRunning()).toBe(false);
    s.timers.advance(20_000);
    await flush();
    expect(s.transport.sent).toHaveLength(3);
  });

  it.each([
    {
      what: 'for a non-host or a class not started',
      arrange: (s: ReturnType<typeof setup>) => void (s.state.reportable = false),
    },
    { what: 'for room id 0', arrange: (s: ReturnType<typeof setup>) => void (s.state.roomId = 0) },
    { what: 'without a room', arrange: (s: ReturnType<typeof setup>) => void (s.state.roomId = null) },
    { what: 'while disconnected', arrange: (s: ReturnType<typeof setup>) => void (s.transport.connected = false) },
  ])('sends nothing $what', async ({ arrange }) => {
    const s = setup();
    arrange(s);
    expect(await s.reporter.tick()).toBe(false);
    expect(s.transport.sent).toEqual([]);
  });

  it('skips a tick while the previous one is still collecting, and drops a report whose class ended meanwhile', async () => {
    const s = setup();
    let release: () => void = () => undefined;
    s.state.collecting = new Promise((resolve) => (release = resolve));
    const first = s.reporter.tick();
    expect(await s.reporter.tick()).toBe(false);
    release();
    expect(await first).toBe(true);
    expect(s.transport.sent).toHaveLength(1);

    s.state.collecting = new Promise((resolve) => (release = resolve));
    const second = s.reporter.tick();
    s.state.reportable = false;
    release();
    expect(await second).toBe(false);
    expect(s.transport.sent).toHaveLength(1);
  });

  it('warns once per process about failed reports', async () => {
    const s = setup();
    s.transport.fail = new Error('room_state_conflict');
    await s.reporter.tick();
    await s.reporter.tick();
    await flush();
    expect(s.warnings).toEqual([REPORT_FAILED_TEXT]);
  });
});

describe('report builder', () => {
  const encoder = {
    hardware: false,
    name: 'openh264',
    fallbackReason: 'no_gpu',
    effectiveFps: 24,
    width: 1920,
    height: 1080,
  };

  it('counts receiving students and thumbnails, rounding staleness, and reads an unknown source as none', () => {
    const report = buildRoomRuntimeReport(
      ['a', 'b', 'c', 'd', 'e'],
      [
        { clientId: 'a', source: 'dc-thumbnail', staleMs: 0 },
        { clientId: 'b', source: 'remoteStreams' },
        { clientId: 'c', source: 'fallback' },
        { clientId: 'd', source: 'connecting', staleMs: 1234.6 },
        { clientId: 'e', source: null, staleMs: -5 },
        { clientId: 'gone', source: 'dc-thumbnail' },
      ],
      { sharing: false },
      encoder,
    );
    expect(report).toMatchObject({ studentsTotal: 5, studentsReceiving: 3, thumbnailsAlive: 1 });
    expect(report.students.slice(3)).toEqual([
      { clientId: 'd', source: 'none', receiving: false, staleMs: 1235 },
      { clientId: 'e', source: 'none', receiving: false, staleMs: 0 },
    ]);
  });

  it.each([
    {
      what: 'not sharing: no encoder fields',
      broadcast: { sharing: false },
      encoder: encoder,
      expected: {
        sharing: false,
        width: null,
        encoderName: null,
        encoderHardware: null,
        encoderFallbackReason: null,
        selectedPairRttMs: null,
      },
    },
    {
      what: 'sharing on a software encoder: its fallback reason',
      broadcast: {
        sharing: true,
        connected: 3,
        failed: 1,
        weak: 2,
        framesPushed: 900,
        qualityPreset: 'auto',
        selectedPairRttMs: 41.6,
      },
      encoder: encoder,
      expected: {
        sharing: true,
        width: 1920,
        height: 1080,
        fps: 24,
        connectedPeers: 3,
        failedPeers: 1,
        weakPeers: 2,
        framesPushed: 900,
        qualityPreset: 'auto',
        selectedPairRttMs: 42,
        encoderHardware: false,
        encoderName: 'openh264',
        encoderFallbackReason: 'no_gpu',
      },
    },
    {
      what: 'sharing on a hardware encoder: no fallback reason',
      broadcast: { sharing: true },
      encoder: { ...encoder, hardware: true, name: 'vaapi' },
      expected: { encoderHardware: true, encoderName: 'vaapi', encoderFallbackReason: null, connectedPeers: 0 },
    },
    {
      what: 'a failed broadcast read',
      broadcast: null,
      encoder: null,
      expected: { sharing: false, connectedPeers: 0 },
    },
  ])('$what', ({ broadcast, encoder: identity, expected }) => {
    expect(buildRoomRuntimeReport([], [], broadcast, identity)).toMatchObject(expected as Partial<RoomRuntimeReport>);
  });

  it('takes the largest selected-pair round-trip time in milliseconds: summary in ms, peers in seconds', () => {
    expect(
      selectedPairRttMsOf({
        peerDiagnostics: [
          { selectedCandidatePair: { currentRoundTripTime: 0.012 } },
          { selectedCandidatePair: { currentRoundTripTime: 0.087 } },
          { selectedCandidatePair: null },
        ],
      }),
    ).toBeCloseTo(87);
    expect(selectedPairRttMsOf({ selectedPairRttMsMax: 120, peerDiagnostics: [] })).toBe(120);
    expect(selectedPairRttMsOf({})).toBeNull();
    expect(selectedPairRttMsOf(null)).toBeNull();
  });

  it('the staleness annotator counts from the last receiving time and forgets students no longer listed', () => {
    const annotator = new StalenessAnnotator();
    expect(annotator.annotate(['a'], [{ clientId: 'a', source: 'none' }], 1_000)[0].staleMs).toBeNull();
    annotator.annotate(['a'], [{ clientId: 'a', source: 'dc-thumbnail' }], 2_000);
    expect(annotator.annotate(['a'], [{ clientId: 'a', source: 'none' }], 9_500)[0].staleMs).toBe(7_500);
    annotator.annotate([], [], 10_000);
    expect(annotator.annotate(['a'], [{ clientId: 'a', source: 'none' }], 11_000)[0].staleMs).toBeNull();
  });
});

describe('path-failure reporter', () => {
  function setup(consent: boolean | Error = true) {
    let now = 1_000_000;
    const transport = new Transport();
    const errors: unknown[][] = [];
    const reporter = new PathFailureReporter({
      now: () => now,
      consented: async () => {
        if (consent instanceof Error) throw consent;
        return consent;
      },
      log: { error: (...args) => void errors.push(args), warn: () => undefined },
    });
    const base: PathFailureReport = {
      roomId: 7,
      clientId: 'student-1',
      failedUpstreamId: 'teacher-1',
      eventCode: 'STUDENT_TEACHER_PATH_CONNECTION_FAILED',
      lane: 'teacher_broadcast',
      phase: 'ice',
    };
    return { transport, errors, reporter, base, advance: (ms: number) => void (now += ms) };
  }

  it('sends the same failure again only after 10 s; another code or upstream is its own', async () => {
    const s = setup();
    expect(await s.reporter.report(s.transport, s.base)).toBe(true);
    s.advance(5_000);
    expect(await s.reporter.report(s.transport, s.base)).toBe(false);
    expect(await s.reporter.report(s.transport, { ...s.base, eventCode: 'STUDENT_UPLINK_CONNECTION_FAILED' })).toBe(
      true,
    );
    expect(await s.reporter.report(s.transport, { ...s.base, failedUpstreamId: 'teacher-2' })).toBe(true);
    s.advance(6_000);
    expect(await s.reporter.report(s.transport, s.base)).toBe(true);
    expect(s.transport.sent.map((r) => [r.body.failedUpstreamId, r.body.eventCode])).toEqual([
      ['teacher-1', 'STUDENT_TEACHER_PATH_CONNECTION_FAILED'],
      ['teacher-1', 'STUDENT_UPLINK_CONNECTION_FAILED'],
      ['teacher-2', 'STUDENT_TEACHER_PATH_CONNECTION_FAILED'],
      ['teacher-1', 'STUDENT_TEACHER_PATH_CONNECTION_FAILED'],
    ]);
  });

  it.each([
    { what: 'without consent', consent: false, transport: true, code: 'STUDENT_TEACHER_PATH_CONNECTION_FAILED' },
    {
      what: 'when consent cannot be read',
      consent: new Error('store'),
      transport: true,
      code: 'STUDENT_TEACHER_PATH_CONNECTION_FAILED',
    },
    { what: 'with a code not on the list', consent: true, transport: true, code: 'SOMETHING_ELSE' },
    { what: 'while disconnected', consent: true, transport: false, code: 'STUDENT_TEACHER_PATH_CONNECTION_FAILED' },
  ])('sends nothing $what', async ({ consent, transport, code }) => {
    const s = setup(consent);
    s.transport.connected = transport;
    expect(await s.reporter.report(s.transport, { ...s.base, eventCode: code })).toBe(false);
    expect(s.transport.sent).toEqual([]);
  });

  it('builds the body: trimmed session id or one made from the room, optional fields only when present', async () => {
    const s = setup();
    await s.reporter.report(s.transport, {
      ...s.base,
      sessionId: '  sess-9 ',
      outageMs: 1200,
      recoveryPath: undefined,
    });
    await s.reporter.report(s.transport, { ...s.base, failedUpstreamId: 'teacher-2', sessionId: '   ' });
    expect(s.transport.sent[0]).toEqual({
      msgType: 75,
      body: {
        roomId: 7,
        clientId: 'student-1',
        sessionId: 'sess-9',
        failedUpstreamId: 'teacher-1',
        eventCode: 'STUDENT_TEACHER_PATH_CONNECTION_FAILED',
        lane: 'teacher_broadcast',
        phase: 'ice',
        outageMs: 1200,
      },
    });
    expect(s.transport.sent[1].body.sessionId).toBe('session_7');
    expect(s.errors[0]).toEqual([
      '[PathFailureReporter] STUDENT_TEACHER_PATH_CONNECTION_FAILED',
      'Student lost teacher direct path connection',
      { failedUpstreamId: 'teacher-1' },
    ]);
  });
});

describe('monitoring configuration', () => {
  it.each([
    [0, 1280],
    [1, 1280],
    [2, 854],
    [4, 854],
    [5, 640],
    [10, 640],
    [11, 480],
    [20, 480],
    [21, 426],
    [500, 426],
  ])('%i students get the %i-pixel-wide row', (count, width) => {
    expect(MonitoringConfig.thumbnailQualityFor(count).width).toBe(width);
  });

  it('the 5-student row is 640 x 360 every 500 ms; 21 students get the last row', () => {
    expect(MonitoringConfig.thumbnailQualityFor(5)).toMatchObject({
      width: 640,
      height: 360,
      quality: 0.78,
      intervalMs: 500,
      fps: 2,
    });
    expect(MonitoringConfig.thumbnailQualityFor(21)).toBe(MonitoringConfig.QUALITY_THRESHOLDS[4]);
    expect(MonitoringConfig.realtimeUplinkCapability('orvel')).toEqual({
      supported: true,
      fallbackMode: 'legacy-webrtc-sender',
      transportOwnership: 'native-uplink-peer',
    });
    expect(MonitoringConfig.realtimeUplinkCapability('web').supported).toBe(false);
  });
});
