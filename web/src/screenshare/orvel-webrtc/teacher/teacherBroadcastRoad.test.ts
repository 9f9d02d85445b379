// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeTimers } from '../../../testing/fakeTimers';
import {
  failure,
  fakeBroadcastState,
  handler,
  installFakeOrvel,
  reply,
  type FakeOrvel,
} from '../../../testing/fakeOrvel';
import { FakePeerConnection } from '../../../testing/fakePeerConnection';
import { createClassroomNetworkBudget } from '../../../services/network/classroomNetworkBudget';
import type { MonitoringEventInput } from '../../../services/monitoring/monitoringLogger';
import { ExplicitCleanupGate } from '../../peers/explicitCleanupGate';
import type { SignalingCallbacks } from '../../signaling';
import { OrvelWebRTCService, type SignalingPort } from '../orvelWebRTCService';
import { CAPTURE_PROTECTED_TEXT, CAPTURE_START_FAILED_TEXT } from './captureProducer';
import { coverageText } from './coverage';
import { startRetryDelayMs } from './startRetry';
import { mapShareError } from './teacherBroadcastRoad';
import { appEventBus } from '../../../services/bridge/appEventBus';
import type { ActiveStreamEntry, ActiveStreamPort } from '../../teacher-share/projectionPublishing';

const ROOM = 7;
const SESSION = String(ROOM);
const TEACHER = 'teacher-1';

class FakeSignaling implements SignalingPort {
  relay = true;
  offers: { to: string; at: number; metadata: Record<string, unknown> }[] = [];
  candidates: { to: string; at: number; candidate: string }[] = [];
  constructor(
    private readonly timers: FakeTimers,
    readonly callbacks: SignalingCallbacks,
  ) {}
  setRoomId = () => undefined;
  sendIceCandidate = () => true;
  isConnected = () => true;
  disconnect = () => undefined;
  sendRequestOfferAsync = async () => true;
  sendOfferAsync = async () => true;
  sendAnswerAsync = async () => true;
  sendAnswerRejected = () => true;
  requests: { msgType: number; body: Record<string, unknown> }[] = [];
  sendRequestAsync = async (msgType: number, body: unknown) => {
    this.requests.push({ msgType, body: body as Record<string, unknown> });
    return {};
  };
  sendTeacherShareOfferAsync = async (_s: string, to: string, _d: unknown, metadata: Record<string, unknown>) => {
    this.offers.push({ to, at: this.timers.now(), metadata });
    return this.relay;
  };
  stops: { to: string; reason?: string; metadata: Record<string, unknown> | null }[] = [];
  sendTeacherShareStopAsync = async (
    _s: string,
    to: string,
    metadata: Record<string, unknown> | null,
    reason?: string,
  ) => {
    this.stops.push({ to, reason, metadata });
    return true;
  };
  sendTeacherShareIceCandidate = (_s: string, to: string, candidate: { candidate: string }) => {
    this.candidates.push({ to, at: this.timers.now(), candidate: candidate.candidate });
    return true;
  };
}

interface Options {
  students?: string[];
  nativeGate?: boolean;
  presentation?: MediaStream | null;
  selectedSource?: { id: string | null; bounds: { x?: unknown; y?: unknown } | null };
  activeStreams?: ActiveStreamPort;
}

async function setup(options: Options = {}) {
  const fake: FakeOrvel = installFakeOrvel();
  const timers = new FakeTimers();
  const log: { command: string; at: number; args: Record<string, unknown> }[] = [];
  const invoke = fake.global.core.invoke;
  fake.global.core.invoke = ((command: string, args?: unknown, opts?: unknown) => {
    log.push({ command, at: timers.now(), args: (args ?? {}) as Record<string, unknown> });
    return (invoke as (...a: unknown[]) => Promise<unknown>)(command, args, opts);
  }) as typeof invoke;
  const events: MonitoringEventInput[] = [];
  const budget = createClassroomNetworkBudget({ now: timers.now, log: () => undefined, warn: () => undefined });
  const room = { clientIds: [TEACHER, ...(options.students ?? ['student-1', 'student-2'])] };
  let signaling: FakeSignaling | null = null;
  const windowEvents: { name: string; detail: Record<string, unknown> }[] = [];
  OrvelWebRTCService.resetInstance();
  const service = OrvelWebRTCService.getInstance({
    timers,
    gate: new ExplicitCleanupGate(timers.now),
    flags: {},
    readNativeGate: async () => options.nativeGate ?? true,
    transportClientId: () => null,
    createSignalingClient: (_url, _id, callbacks) => (signaling = new FakeSignaling(timers, callbacks)),
    signalingClientLive: () => true,
    createPeerConnection: (config) => new FakePeerConnection(config),
    defaultServerUrl: () => 'http://127.0.0.1:1',
    room: () => ({ roomId: ROOM, currentClientId: TEACHER, clientIds: room.clientIds, clients: {} }),
    log: { info: vi.fn(), warn: vi.fn(), error: vi.fn() },
    dispatchWindowEvent: (name, detail) => void windowEvents.push({ name, detail }),
    ...(options.activeStreams ? { activeStreams: options.activeStreams } : {}),
    teacherSide: {
      events: (_severity, event) => void events.push(event),
      budget,
      feedback: { startSession: vi.fn(), reset: vi.fn(), suppressFailureForTeacherRejoin: vi.fn(), observe: vi.fn() },
      presentationStream: () => options.presentation ?? null,
      selectedSource: () => options.selectedSource ?? { id: null, bounds: null },
    },
  });
  await service.initialize(TEACHER, ROOM, true, 'webrtc_p2p');
  const shareStates: Record<string, unknown>[] = [];
  service.onShareState((state) => void shareStates.push({ ...state }));
  const flush = async () => {
    for (let i = 0; i < 60; i += 1) await Promise.resolve();
  };
  const advance = async (ms: number, step = 10) => {
    for (let t = 0; t < ms; t += step) {
      await flush();
      timers.advance(Math.min(step, ms - t));
    }
    await flush();
  };
  // Starts and lets fake time run until the start settles.
  const start = async (limitMs = 20_000) => {
    let outcome: { ok: boolean; value?: boolean; error?: Error } | null = null;
    service.startScreenShare().then(
      (value) => (outcome = { ok: true, value }),
      (error) => (outcome = { ok: false, error }),
    );
    for (let t = 0; t < limitMs && !outcome; t += 10) await advance(10);
    return outcome as unknown as { ok: boolean; value?: boolean; error?: Error };
  };
  const calls = (command: string) => log.filter((entry) => entry.command === command);
  const eventCodes = (code: string) => events.filter((e) => e.eventCode === code);
  return {
    fake,
    timers,
    log,
    events,
    budget,
    room,
    service,
    sig: () => signaling!,
    flush,
    advance,
    start,
    calls,
    eventCodes,
    windowEvents,
    shareStates,
  };
}

let h: Awaited<ReturnType<typeof setup>>;
beforeEach(() => {
  for (const level of ['info', 'debug', 'warn', 'error'] as const)
    vi.spyOn(console, level).mockImplementation(() => undefined);
});
afterEach(() => {
  OrvelWebRTCService.resetInstance();
  h?.fake.uninstall();
  vi.restoreAllMocks();
});

const SHARE_COMMANDS = new Set([
  'wgc_pipeline_is_running',
  'wgc_pipeline_stop',
  'wgc_pipeline_start',
  'screenshare_broadcast_get_backend_info',
  'screenshare_broadcast_set_quality_preset',
  'screenshare_broadcast_create_peer',
]);

describe('teacher share start', () => {
  it('runs its commands in order: capture, backend, preset, one peer per student 120 ms apart', async () => {
    h = await setup({ students: ['student-1', 'student-2', 'student-3'] });
    h.fake.scriptOnce('wgc_pipeline_is_running', reply(true));
    const t0 = h.timers.now();
    const outcome = await h.start();
    await h.advance(500);
    expect(outcome).toEqual({ ok: true, value: true });
    const order = h.log.filter((entry) => SHARE_COMMANDS.has(entry.command));
    expect(order.map((entry) => entry.command)).toEqual([
      'wgc_pipeline_is_running',
      'wgc_pipeline_stop',
      'wgc_pipeline_start',
      'screenshare_broadcast_get_backend_info',
      'screenshare_broadcast_set_quality_preset',
      'screenshare_broadcast_create_peer',
      'screenshare_broadcast_create_peer',
      'screenshare_broadcast_create_peer',
    ]);
    expect(h.calls('wgc_pipeline_start')[0].args).toEqual({
      options: {
        session_id: SESSION,
        source_kind: 'screen',
        width: 1920,
        height: 1080,
        fps: 30,
        bitrate: expect.any(Number),
      },
    });
    const creates = h.calls('screenshare_broadcast_create_peer');
    expect(creates.map((c) => (c.args.options as { peer_id: string }).peer_id)).toEqual([
      'student-1',
      'student-2',
      'student-3',
    ]);
    expect(creates.map((c) => c.at - creates[0].at)).toEqual([0, 120, 240]);
    expect(creates[0].at - t0).toBeLessThan(100);
    expect(h.sig().offers.map((o) => o.to)).toEqual(['student-1', 'student-2', 'student-3']);
    expect(h.service.isScreenSharing()).toBe(true);
  });

  it('locates a picked monitor and a picked window; a window under a protected screen fails at once', async () => {
    h = await setup({ selectedSource: { id: 'screen:1', bounds: { x: 1920, y: 0 } } });
    await h.start();
    expect(h.calls('wgc_pipeline_start')[0].args.options).toMatchObject({
      source_kind: 'screen',
      monitor_x: 1920,
      monitor_y: 0,
    });
    h.fake.uninstall();
    h = await setup({ selectedSource: { id: 'wgc-window:4242', bounds: null } });
    await h.start();
    expect(h.calls('wgc_pipeline_start')[0].args.options).toMatchObject({ source_kind: 'window', hwnd: 4242 });
  });

  it.each([
    ['a capture that does not start', 'capture', CAPTURE_START_FAILED_TEXT, 'WgcCaptureStartError'],
    ['no native broadcast to carry the share', 'no-transport', 'SCREEN_SHARE_NOT_SUPPORTED', 'Error'],
  ])('ends the attempts at once on %s', async (_what, cause, message, name) => {
    h = await setup(cause === 'no-transport' ? { nativeGate: false } : {});
    if (cause === 'capture') h.fake.script('wgc_pipeline_start', failure('start: no monitor'));
    const outcome = await h.start();
    expect(outcome.ok).toBe(false);
    expect(outcome.error).toMatchObject({ message, name });
    expect(h.calls('wgc_pipeline_start').length).toBe(cause === 'capture' ? 1 : 0);
    expect(h.service.isScreenSharing()).toBe(false);
    expect(h.budget.getSnapshot().shareActive).toBe(false);
  });

  it('never reports a share nobody receives: without the native broadcast nothing is captured or set up', async () => {
    const track = { getSettings: () => ({ width: 1280, height: 720 }), stop: vi.fn() };
    const stream = { clone: () => stream, getVideoTracks: () => [track], getTracks: () => [track] };
    h = await setup({ nativeGate: false, presentation: stream as unknown as MediaStream });
    const outcome = await h.start();
    expect(outcome.error?.message).toBe('SCREEN_SHARE_NOT_SUPPORTED');
    expect(h.log.filter((entry) => SHARE_COMMANDS.has(entry.command))).toEqual([]);
    expect(h.sig().offers).toEqual([]);
    expect(h.service.residue().roomPoll).toBe(false);
  });

  it('makes three attempts 2 s and 4 s apart, then throws the last error', async () => {
    const track = { getSettings: () => ({ width: 1280, height: 720 }), stop: vi.fn() };
    const stream = {
      clone: () => stream,
      getVideoTracks: () => [track],
      getTracks: () => [track],
    } as unknown as MediaStream;
    h = await setup({ presentation: stream });
    h.fake.script('screenshare_broadcast_get_backend_info', failure('backend gone'));
    const outcome = await h.start();
    expect(outcome.error?.message).toBe('backend gone');
    const attempts = h.calls('screenshare_broadcast_get_backend_info');
    expect(attempts.map((a) => a.at - attempts[0].at)).toEqual([0, 2_000, 6_000]);
    expect(h.budget.getSnapshot().shareActive).toBe(false);
  });

  it('refuses a window share while a protected screen is open without attempting again', async () => {
    h = await setup({ selectedSource: { id: 'window:77', bounds: null } });
    const road = h.service.teacher.road as unknown as { deps: { protectedScreenOpen: () => boolean } };
    road.deps.protectedScreenOpen = () => true;
    const outcome = await h.start();
    expect(outcome.error).toMatchObject({ message: CAPTURE_PROTECTED_TEXT, name: 'WgcCaptureStartError' });
    expect(h.calls('wgc_pipeline_start')).toEqual([]);
  });

  it.each([
    [{ name: 'NotAllowedError', message: 'x' }, 'USER_CANCELLED'],
    [{ name: 'PermissionDeniedError', message: 'x' }, 'USER_CANCELLED'],
    [{ name: 'NotSupportedError', message: 'x' }, 'SCREEN_SHARE_NOT_SUPPORTED'],
    [{ name: 'Error', message: 'getDisplayMedia is not supported' }, 'SCREEN_SHARE_NOT_SUPPORTED'],
    [{ name: 'NotFoundError', message: 'x' }, 'NO_SCREEN_SOURCE'],
    [{ name: 'Error', message: 'something else' }, 'something else'],
  ])('maps %o to %s', (error, text) => {
    expect(mapShareError(Object.assign(new Error(error.message), { name: error.name })).message).toBe(text);
  });

  it("follows the main window's capture protection as the page announces it", async () => {
    h = await setup({ selectedSource: { id: 'window:77', bounds: null } });
    appEventBus.emit('window-capture-protection-changed', { enabled: true });
    expect((await h.start()).error).toMatchObject({ message: CAPTURE_PROTECTED_TEXT });
    appEventBus.emit('window-capture-protection-changed', false);
    expect(await h.start()).toEqual({ ok: true, value: true });
    expect(h.calls('wgc_pipeline_start')).toHaveLength(1);
  });

  it('requires initialisation', async () => {
    OrvelWebRTCService.resetInstance();
    const fake = installFakeOrvel();
    await expect(OrvelWebRTCService.getInstance({ timers: new FakeTimers() }).startScreenShare()).rejects.toThrow(
      'OrvelWebRTCService not initialized',
    );
    fake.uninstall();
  });
});

describe('native start retry', () => {
  it('a backend without real transport: the start resolves true, retries after 3, 6, 12, 24, 30, 30 s; a stop ends them', async () => {
    h = await setup();
    h.fake.script(
      'screenshare_broadcast_get_backend_info',
      reply({ backend_name: 'x', supports_real_webrtc_transport: false }),
    );
    const outcome = await h.start();
    expect(outcome).toEqual({ ok: true, value: true });
    expect(h.service.isScreenSharing()).toBe(true);
    await h.advance(3_000 + 6_000 + 12_000 + 24_000 + 30_000 + 30_000 + 100, 100);
    const checks = h.calls('screenshare_broadcast_get_backend_info');
    const gaps = checks.slice(1).map((c, i) => Math.round((c.at - checks[i].at) / 100) * 100);
    expect(gaps).toEqual([3_000, 6_000, 12_000, 24_000, 30_000, 30_000]);
    await h.service.stopScreenShare();
    await h.advance(120_000, 1_000);
    expect(h.calls('screenshare_broadcast_get_backend_info')).toHaveLength(checks.length);
  });

  it('a retry that finds the backend ready starts the peers and ends the retries', async () => {
    h = await setup({ students: ['student-1'] });
    h.fake.scriptOnce('screenshare_broadcast_get_backend_info', reply({ supports_real_webrtc_transport: false }));
    await h.start();
    expect(h.calls('screenshare_broadcast_create_peer')).toEqual([]);
    await h.advance(3_500, 50);
    expect(h.calls('screenshare_broadcast_create_peer')).toHaveLength(1);
    await h.advance(60_000, 1_000);
    expect(h.calls('screenshare_broadcast_get_backend_info')).toHaveLength(2);
  });

  it('delays table', () => {
    expect([1, 2, 3, 4, 5, 6, 9].map(startRetryDelayMs)).toEqual([
      3_000, 6_000, 12_000, 24_000, 30_000, 30_000, 30_000,
    ]);
  });
});

describe('while the share runs', () => {
  it('requests keyframes at 0, 3, 6, 9 and 12 s, broadcast then pipeline', async () => {
    h = await setup({ students: [] });
    const t0 = h.timers.now();
    await h.start();
    await h.advance(20_000, 100);
    const at = h.calls('screenshare_broadcast_request_keyframe').map((c) => Math.round((c.at - t0) / 100) * 100);
    expect(at).toEqual([0, 3_000, 6_000, 9_000, 12_000]);
    const both = h.log.filter((e) => e.command.endsWith('request_keyframe')).map((e) => e.command);
    expect(both.slice(0, 2)).toEqual(['screenshare_broadcast_request_keyframe', 'wgc_pipeline_request_keyframe']);
  });

  it('a pause holds the native broadcast on its picture and a resume lets it go live with a fresh keyframe', async () => {
    h = await setup({ students: ['student-1'] });
    await h.start();
    await h.advance(13_000, 100);
    const session = () => fakeBroadcastState(h.fake).sessions.get(SESSION);
    const keyframes = h.calls('screenshare_broadcast_request_keyframe').length;
    expect(await h.service.freezeScreenShare()).toBe(true);
    expect([session()?.frozen, h.service.isFrozen()]).toEqual([true, true]);
    expect(h.calls('screenshare_broadcast_request_keyframe')).toHaveLength(keyframes);
    expect(await h.service.unfreezeScreenShare()).toBe(true);
    expect([session()?.frozen, h.service.isFrozen()]).toEqual([false, false]);
    expect(h.calls('screenshare_broadcast_request_keyframe')).toHaveLength(keyframes + 1);
    expect(h.calls('screenshare_broadcast_set_frozen').map((c) => c.args)).toEqual([
      { sessionId: SESSION, frozen: true },
      { sessionId: SESSION, frozen: false },
    ]);
  });

  it('a residue reset stops the keyframe schedule and the room poll', async () => {
    h = await setup({ students: [] });
    expect(await h.start()).toEqual({ ok: true, value: true });
    await h.advance(3_500, 100);
    expect(h.calls('screenshare_broadcast_request_keyframe')).toHaveLength(2);
    await h.service.cleanupForLifecycleScope('screen-share-reset');
    expect(h.service.residue().roomPoll).toBe(false);
    await h.advance(20_000, 100);
    expect(h.calls('screenshare_broadcast_request_keyframe')).toHaveLength(2);
  });

  it('replays an unanswered offer with its candidates every 5 s, eight times, then gives up', async () => {
    h = await setup({ students: ['student-1'] });
    await h.start();
    await h.advance(200);
    const offeredAt = h.sig().offers[0].at;
    h.fake.fireEvent(`screenshare:broadcast-ice-${SESSION}`, {
      session_id: SESSION,
      peer_id: 'student-1',
      candidate: 'candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host',
      sdp_mid: '0',
      sdp_m_line_index: 0,
      username_fragment: 'u1',
    });
    h.fake.fireEvent(`screenshare:broadcast-ice-${SESSION}`, {
      session_id: SESSION,
      peer_id: 'student-9',
      candidate: 'candidate:2',
      sdp_mid: '0',
      sdp_m_line_index: 0,
    });
    await h.advance(60_000, 100);
    const offers = h.sig().offers.filter((o) => o.to === 'student-1');
    expect(offers.map((o) => Math.round((o.at - offeredAt) / 100) * 100)).toEqual([
      0, 5_000, 10_000, 15_000, 20_000, 25_000, 30_000, 35_000, 40_000,
    ]);
    expect(offers[1].metadata).toEqual(offers[0].metadata);
    expect(h.sig().candidates.map((c) => c.to)).toEqual(Array(9).fill('student-1')); // sent once, then with each replay
    expect(h.eventCodes('TEACHER_SHARE_ANSWER_WATCHDOG_GIVE_UP')).toHaveLength(1);
  });

  it('sends a candidate gathered before the offer went out right after the offer', async () => {
    h = await setup({ students: ['student-1'] });
    h.fake.script(
      'screenshare_broadcast_create_peer',
      handler((args, fake) => {
        const { peer_id } = args.options as { peer_id: string };
        fake.fireEvent(`screenshare:broadcast-ice-${SESSION}`, {
          session_id: SESSION,
          peer_id,
          candidate: 'candidate:7 1 udp 1 127.0.0.1 9 typ host',
          sdp_mid: '0',
          sdp_m_line_index: 0,
        });
        return {
          session_id: SESSION,
          peer_id,
          offer_sdp: 'v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\n',
          queued_by_admission: false,
          handshake_in_flight: 1,
          handshake_queue_depth: 0,
        };
      }),
    );
    await h.start();
    await h.advance(200);
    expect(h.sig().offers.map((o) => o.to)).toEqual(['student-1']);
    expect(h.sig().candidates.map((c) => [c.to, c.candidate])).toEqual([
      ['student-1', 'candidate:7 1 udp 1 127.0.0.1 9 typ host'],
    ]);
    expect(h.sig().candidates[0].at).toBeGreaterThanOrEqual(h.sig().offers[0].at);
  });

  it('an answer stops the watchdog', async () => {
    h = await setup({ students: ['student-1'] });
    await h.start();
    await h.advance(200);
    await h.service.teacherSend.runtime.applyRemoteAnswer({ peerId: 'student-1', sdp: 'v=0\r\n' });
    await h.advance(20_000, 100);
    expect(h.sig().offers).toHaveLength(1);
  });

  it('follows the network budget with the capture bitrate, rounded', async () => {
    h = await setup({ students: ['student-1'] });
    await h.start();
    const before = h.calls('wgc_pipeline_set_bitrate').length;
    h.budget.setSelection('low');
    await h.flush();
    const set = h.calls('wgc_pipeline_set_bitrate').slice(before);
    expect(set).toHaveLength(1);
    expect(set[0].args).toEqual({ sessionId: SESSION, bitrateBps: Math.round(h.budget.getSnapshot().shareBitrateBps) });
    await h.service.stopScreenShare();
    h.budget.setSelection('high');
    await h.flush();
    expect(h.calls('wgc_pipeline_set_bitrate').slice(before)).toHaveLength(1);
  });

  it('a student joining during the share gets one setup; a returning untracked one is reset and recovered', async () => {
    h = await setup({ students: ['student-1'] });
    await h.start();
    await h.advance(300);
    const reset = vi.spyOn(h.service.teacherSend.removal, 'removePeerStateAndWait');
    h.room.clientIds.push('student-2');
    h.service.notifyParticipantJoined('student-2');
    h.service.notifyParticipantJoined('student-2');
    await h.advance(1_000);
    const peersOf = () =>
      h.calls('screenshare_broadcast_create_peer').map((c) => (c.args.options as { peer_id: string }).peer_id);
    expect(peersOf()).toEqual(['student-1', 'student-2']);
    expect(reset.mock.calls.map((c) => [c[0], c[1]])).toEqual([
      ['student-2', 'native_join_while_sharing_recovery_reset'],
    ]);

    // student-1 left and its native state went; it comes back.
    await h.service.teacherSend.removal.removePeerStateAndWait('student-1', 'participant_left', {
      ignoreBaselineAuthority: true,
    });
    h.service.notifyParticipantJoined('student-1');
    await h.advance(1_000);
    expect(peersOf()).toEqual(['student-1', 'student-2', 'student-1']);
    expect(reset.mock.calls.at(-1)!.slice(0, 2)).toEqual(['student-1', 'native_join_while_sharing_recovery_reset']);
  });

  it.each([
    [['student-1', 'student-2'], 'Teacher broadcast coverage complete: 2/2 students connected at +30s'],
    [['student-1'], 'Teacher broadcast coverage incomplete: 1/2 students connected at +30s (1 missing)'],
    [[], 'Teacher broadcast coverage incomplete: 0/2 students connected at +30s (2 missing)'],
  ])('reports coverage 30 s after the start with %o connected', async (connected, text) => {
    h = await setup();
    await h.start();
    for (const id of connected) {
      h.fake.fireEvent(`screenshare:broadcast-peer-state-${SESSION}`, {
        session_id: SESSION,
        peer_id: id,
        state: 'connected',
        first_frame_at_ms: 5,
      });
    }
    await h.advance(31_000, 500);
    const reports = h.events.filter((e) => e.eventCode.startsWith('TEACHER_BROADCAST_COVERAGE')).map((e) => e.message);
    expect(reports).toEqual([text]);
    expect(coverageText(3, 3)).toBe('Teacher broadcast coverage complete: 3/3 students connected at +30s');
  });

  it('sets up a browser receiver like a student, without holding up the start', async () => {
    h = await setup({ students: ['browser-1', 'student-1'] });
    const outcome = await h.start(3_000);
    expect(outcome).toEqual({ ok: true, value: true });
    expect(
      h.calls('screenshare_broadcast_create_peer').map((c) => (c.args.options as { peer_id: string }).peer_id),
    ).toEqual(['browser-1', 'student-1']);
    // The receiver sends no receive context: the teacher commits a synthetic one for it, and only for it.
    const contexts = h.service.teacher.road.receiverContexts;
    expect(contexts.get('browser-1')).toMatchObject({
      requestId: `browser-receiver:${ROOM}:browser-1`,
      mode: 'browser-receiver',
      expectedOfferShape: 'dc-only',
      authorityOwnerId: 'browser-1',
    });
    expect(contexts.get('student-1')).toBeNull();
    // Its share lane is still the teacher's.
    expect(h.service.negotiationAuthority.getTeacherShareLaneAuthority('browser-1')).toMatchObject({
      authorityOwnerId: TEACHER,
      activeLaneId: `teacher-share-lane:${TEACHER}:ts-${ROOM}`,
    });
  });

  it('a pipeline that ends by itself ends the share and tells every student, so none keeps a frozen frame', async () => {
    h = await setup({ students: ['student-1', 'student-2'] });
    await h.start();
    await h.advance(300);
    h.fake.fireEvent('wgc-pipeline-ended', 'another-session');
    await h.advance(200);
    expect(h.sig().stops).toEqual([]);
    h.fake.fireEvent('wgc-pipeline-ended', SESSION);
    await h.advance(200);
    expect(h.service.isScreenSharing()).toBe(false);
    expect(h.sig().stops.map((stop) => [stop.to, stop.reason])).toEqual([
      ['student-1', 'track_ended_screen_share'],
      ['student-2', 'track_ended_screen_share'],
    ]);
    expect(h.sig().stops[0].metadata).toMatchObject({
      contract: 'teacher-broadcast-primary',
      phase: 'REALTIME',
      teacherShareSessionId: `ts-${ROOM}`,
    });
    expect(h.calls('screenshare_broadcast_reset_session')).toHaveLength(1);
    expect(h.budget.getSnapshot().shareActive).toBe(false);
    expect(h.fake.listenerCount('wgc-pipeline-ended')).toBe(0);
    expect(h.shareStates).toEqual([{ isSharing: false, error: null, ended: 'ended' }]);
    expect(h.windowEvents).toEqual([
      { name: 'orvel-screen-share-stopped', detail: { timestamp: expect.any(Number), source: 'ended' } },
    ]);
  });

  it.each([
    ['settles within 5 s: the start waits for it, then runs', 1_000, { ok: true, value: true }, 2],
    ['never settles: the start is refused after 5 s', null, { ok: true, value: false }, 1],
  ])('a share still ending when the next starts %s', async (_name, releaseAfterMs, outcome, pipelineStarts) => {
    h = await setup({ students: ['student-1'] });
    await h.start();
    let release = () => undefined as void;
    h.sig().sendTeacherShareStopAsync = () => new Promise<boolean>((resolve) => (release = () => resolve(true)));
    h.fake.fireEvent('wgc-pipeline-ended', SESSION);
    await h.advance(200);
    if (releaseAfterMs !== null) h.timers.setTimeout(() => release(), releaseAfterMs);
    const next = h.start();
    await h.advance(500);
    expect(h.calls('wgc_pipeline_start')).toHaveLength(1);
    expect(await next).toEqual(outcome);
    expect(h.calls('wgc_pipeline_start')).toHaveLength(pipelineStarts);
  });

  it("keeps the share's entries on the active-stream list to its canonical lane, and drops them with its scope", async () => {
    let list: ActiveStreamEntry[] = [
      { clientId: 'student-1', contractSessionId: 'surveillance:student-1', activeLaneId: 'lane-thumb' },
      {
        clientId: 'student-1',
        contract: 'teacher-share',
        contractSessionId: `teacher-share:${TEACHER}:ts-old`,
        activeLaneId: `teacher-share-lane:${TEACHER}:ts-old`,
      },
    ];
    const commits: string[] = [];
    const activeStreams: ActiveStreamPort = {
      getActiveStreams: () => list,
      commitActiveStreams: (next, reason) => {
        list = next;
        commits.push(reason);
      },
    };
    h = await setup({ students: ['student-1'], activeStreams });
    await h.start();
    // The entry of an earlier share is retired; the student's own thumbnail stays.
    expect(list.map((entry) => entry.contractSessionId)).toEqual(['surveillance:student-1']);
    const canonical = {
      clientId: 'student-1',
      teacherShareSessionId: `ts-${ROOM}`,
      contractSessionId: `teacher-share:${TEACHER}:ts-${ROOM}`,
      activeLaneId: `teacher-share-lane:${TEACHER}:ts-${ROOM}`,
    };
    list = [...list, canonical];
    await h.service.stopScreenShare();
    expect(list.map((entry) => entry.contractSessionId)).toEqual(['surveillance:student-1']);
    expect(commits).toEqual(['teacher_share_start', 'screen_share_stop']);
  });

  it('a stop during the pending ended clean-up cancels it: the students hear one stop', async () => {
    h = await setup({ students: ['student-1'] });
    await h.start();
    h.fake.fireEvent('wgc-pipeline-ended', SESSION);
    await h.flush();
    await h.service.stopScreenShare();
    await h.advance(500);
    expect(h.sig().stops.map((stop) => stop.reason)).toEqual(['screen_share_stop']);
    expect(h.windowEvents.map((event) => event.detail.source)).toEqual(['stop']);
  });

  it('the stop ends the pipeline, the session and everything the start armed', async () => {
    h = await setup({ students: ['student-1'] });
    await h.start();
    await h.advance(300);
    expect(await h.service.stopScreenShare()).toBe(true);
    expect(h.sig().stops).toEqual([
      {
        to: 'student-1',
        reason: 'screen_share_stop',
        metadata: expect.objectContaining({ teacherShareSessionId: `ts-${ROOM}`, peerKey: 'send-student-1' }),
      },
    ]);
    expect(h.calls('wgc_pipeline_stop')).toHaveLength(1);
    expect(h.calls('screenshare_broadcast_reset_session')).toHaveLength(1);
    expect(h.service.residue()).toMatchObject({ roomPoll: false, nativeListeners: 0 });
    expect(h.service.records.get('student-1')).toBeNull();
    expect(h.shareStates).toEqual([{ isSharing: false, error: null, ended: 'stop' }]);
    expect(h.windowEvents).toEqual([
      { name: 'orvel-screen-share-stopped', detail: { timestamp: expect.any(Number), source: 'stop' } },
    ]);
    const count = h.log.length;
    await h.advance(60_000, 500);
    expect(h.log.slice(count).map((e) => [e.command, e.at])).toEqual([]);
    expect(h.budget.getSnapshot().shareActive).toBe(false);
  });

  it("the stop drops the share messages still held for a student it reached, and only that student's", async () => {
    h = await setup({ students: ['student-1'] });
    await h.start();
    const envelope = (participantId: string, teacherShareSessionId: string) => ({
      entryId: `entry-${participantId}`,
      kind: 'teacher-share-ice-candidate',
      source: 'test',
      receivedAt: 1,
      payload: {},
      canonicalKey: null,
      participantId,
      teacherShareSessionId,
      peerKey: null,
    });
    h.service.records.stores.ingress.hold(envelope('student-1', `ts-${ROOM}`));
    h.service.records.stores.ingress.hold(envelope('student-9', 'ts-other'));
    await h.service.stopScreenShare();
    expect(h.service.records.stores.ingress.participants()).toEqual(['student-9']);
  });
});

describe('link profile', () => {
  it.each([
    [
      { available: true, ifType: 71, wireless: false, transmitLinkSpeedBps: 866_000_000 },
      { transport: 'wifi', linkSpeedMbps: 866 },
    ],
    [
      { available: true, ifType: 6, wireless: true, transmitLinkSpeedBps: null },
      { transport: 'wifi', linkSpeedMbps: null },
    ],
    [
      { available: true, ifType: 6, wireless: false, transmitLinkSpeedBps: 1_000_000_000 },
      { transport: 'ethernet', linkSpeedMbps: 1000 },
    ],
    [
      { available: true, ifType: 24, wireless: false, transmitLinkSpeedBps: null },
      { transport: 'other', linkSpeedMbps: null },
    ],
  ])('reads %o as %o', async (info, profile) => {
    h = await setup();
    h.fake.script('network_default_route_link_info', reply(info));
    expect(await h.service.teacher.road.readLinkProfile()).toEqual(profile);
  });
});

describe('class start and runtime state', () => {
  it('dispatches the class-start seed once per room, and again after the class ended', async () => {
    h = await setup();
    const road = h.service.teacher.road;
    const seeds: string[][] = [];
    (road as unknown as { deps: { dispatchClassStartSeed: (t: string[]) => void } }).deps.dispatchClassStartSeed = (
      t,
    ) => void seeds.push(t);
    road.onRoomState({ roomId: ROOM, classStarted: true, isHost: true });
    road.onRoomState({ roomId: ROOM, classStarted: true, isHost: true });
    road.onRoomState({ roomId: ROOM, classStarted: false, isHost: true });
    road.onRoomState({ roomId: ROOM, classStarted: true, isHost: true });
    expect(seeds).toEqual([
      ['student-1', 'student-2'],
      ['student-1', 'student-2'],
    ]);
  });

  it('a new student of a started class gets the receive context seed before its share setup', async () => {
    h = await setup({ students: [] });
    const road = h.service.teacher.road;
    const seeds: string[][] = [];
    const joined: string[] = [];
    const deps = (
      road as unknown as {
        deps: { dispatchClassStartSeed: (t: string[]) => void; dispatchJoinedStudent: (id: string) => void };
      }
    ).deps;
    deps.dispatchClassStartSeed = (t) => void seeds.push(t);
    deps.dispatchJoinedStudent = (id) => void joined.push(id);
    await h.service.handleNewParticipant('student-3');
    expect(joined).toEqual([]);
    road.onRoomState({ roomId: ROOM, classStarted: true, isHost: true });
    await h.service.handleNewParticipant('student-3');
    await h.service.handleNewParticipant('browser-1');
    expect(seeds).toEqual([[]]);
    expect(joined).toEqual(['student-3']);
  });

  it('reports the students, the broadcast and the encoder every 5 s while hosting, and stops with the class', async () => {
    h = await setup();
    const road = h.service.teacher.road;
    h.fake.script(
      'screenshare_encoder_identity',
      reply({ hardware: false, name: 'openh264', fallbackReason: null, effectiveFps: 30, width: 1920, height: 1080 }),
    );
    road.onRoomState({ roomId: ROOM, classStarted: true, isHost: true });
    await h.advance(10_000, 100);
    const reports = () => h.sig().requests.filter((r) => r.msgType === 79);
    expect(reports()).toHaveLength(2);
    // Not sharing: the encoder is not reported, and nobody receives a picture yet.
    expect(reports()[0].body).toMatchObject({
      roomId: ROOM,
      sharing: false,
      encoderName: null,
      studentsTotal: 2,
      studentsReceiving: 0,
      thumbnailsAlive: 0,
      students: [
        { clientId: 'student-1', source: 'none', receiving: false, staleMs: 0 },
        { clientId: 'student-2', source: 'none', receiving: false, staleMs: 0 },
      ],
    });
    road.onRoomState({ roomId: ROOM, classStarted: false, isHost: true });
    await h.advance(10_000, 500);
    expect(reports()).toHaveLength(2);
  });

  it('sends the report as message 79 with the room and the time, and none for a guest teacher', async () => {
    h = await setup();
    h.service.teacher.road.onRoomState({ roomId: ROOM, classStarted: true, isHost: false });
    await h.advance(6_000, 500);
    expect(h.sig().requests).toEqual([]);
    h.service.teacher.road.onRoomState({ roomId: ROOM, classStarted: true, isHost: true });
    await h.advance(5_000, 500);
    expect(h.sig().requests).toEqual([
      {
        msgType: 79,
        body: expect.objectContaining({
          roomId: ROOM,
          timestamp: expect.any(Number),
          studentsTotal: 2,
        }),
      },
    ]);
  });
});
