import { beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import type { LocalIceCandidateEvent, PeerStateEvent } from '../native-broadcast';
import type { CaptureProducer } from '../orvel-webrtc/teacher/captureProducer';
import {
  isProducerFailure,
  NO_OFFER_TEXT,
  NO_VIDEO_TEXT,
  RESUME_WITHOUT_SESSION_TEXT,
  StudentRealtimeNativeSession,
  type RealtimeDiagnostic,
  type RealtimeUplink,
} from './studentRealtimeNativeSession';
import { TeacherRealtimeRuntime } from './teacherRealtimeRuntime';

const OFFER = 'v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\n';
const SESSION = 'sr-student-1';
const TEACHER = 'teacher-1';

let timers: FakeTimers;
let calls: string[];
let keyframesAt: number[];
let reports: RealtimeDiagnostic[];
let bitrates: number[];
let iceHandler: (event: LocalIceCandidateEvent) => void;
let stateHandler: (event: PeerStateEvent) => void;
let offer: string | null;
let answerGate: Promise<void>;
let producerFails: boolean;

const candidate = (text: string) => ({ candidate: text, sdpMid: '0', sdpMLineIndex: 0, usernameFragment: null });

function makeSession() {
  const uplink: RealtimeUplink = {
    createPeer: async (sessionId, peerId) => {
      calls.push('createPeer');
      return offer === null
        ? null
        : {
            sessionId,
            peerId,
            offerSdp: offer,
            queuedByAdmission: false,
            handshakeInFlight: 0,
            handshakeQueueDepth: 0,
          };
    },
    setRemoteDescription: async (_s, _p, sdp, type) => {
      calls.push(`setRemote:${type}:${sdp}`);
      await answerGate;
    },
    addIceCandidate: async (_s, _p, c) => void calls.push(`addIce:${c.candidate}`),
    requestKeyframe: async () => void keyframesAt.push(timers.now() - start),
    getSummary: async () => ({}),
    getCandidateTelemetry: async () => null,
    removePeer: async (_s, peerId) => void calls.push(`removePeer:${peerId}`),
    resetSession: async (sessionId) => void calls.push(`reset:${sessionId}`),
    onLocalIceCandidate: (_s, handler) => ((iceHandler = handler), () => calls.push('unlisten:ice')),
    onPeerState: (_s, handler) => ((stateHandler = handler), () => calls.push('unlisten:state')),
  };
  const producer: CaptureProducer = {
    start: async (sessionId, _source, profile) => {
      calls.push(`producer.start:${sessionId}:${profile.width}x${profile.height}@${profile.bitrate}`);
      if (producerFails) throw new Error('no display');
    },
    stop: async () => void calls.push('producer.stop'),
    isRunning: () => false,
    release: () => undefined,
  };
  return new StudentRealtimeNativeSession({
    uplink,
    producer,
    setBitrate: async (_s, bps) => void bitrates.push(bps),
    timers,
    report: (event) => reports.push(event),
    log: { info: vi.fn(), warn: vi.fn(), error: vi.fn() },
  });
}

let start = 0;
const forwarded: string[] = [];
const params = (overrides: Record<string, unknown> = {}) => ({
  sessionId: SESSION,
  teacherPeerId: TEACHER,
  width: 1920,
  height: 1080,
  fps: 30,
  bitrate: 3_000_000,
  onLocalIceCandidate: (c: { candidate: string }) => void forwarded.push(c.candidate),
  ...overrides,
});
const flush = async () => {
  for (let i = 0; i < 20; i += 1) await Promise.resolve();
};

beforeEach(() => {
  timers = new FakeTimers();
  start = timers.now();
  calls = [];
  keyframesAt = [];
  reports = [];
  bitrates = [];
  forwarded.length = 0;
  offer = OFFER;
  answerGate = Promise.resolve();
  producerFails = false;
});

describe('StudentRealtimeNativeSession start', () => {
  it('creates the peer, starts the screen capture and returns the offer', async () => {
    const session = makeSession();
    expect(await session.start(params())).toBe(OFFER);
    expect(calls).toEqual(['createPeer', `producer.start:${SESSION}:1920x1080@3000000`]);
    expect(session.isRunning()).toBe(true);
  });

  it.each([
    ['no offer', null, NO_OFFER_TEXT],
    ['an offer without video', 'v=0\r\nm=application 9 UDP/DTLS/SCTP\r\n', NO_VIDEO_TEXT],
  ])('fails with %s, stopped, reported as start_failed', async (_name, sdp, message) => {
    offer = sdp;
    const session = makeSession();
    const failure = await session.start(params()).catch((error: unknown) => error);
    expect((failure as Error).message).toBe(message);
    expect(isProducerFailure(failure)).toBe(false);
    expect(session.isRunning()).toBe(false);
    expect(reports.map((r) => [r.lane, r.cause])).toEqual([['realtime_fullscreen', 'start_failed']]);
    expect(calls).toContain(`reset:${SESSION}`);
  });

  it('a producer failure is marked so the caller does not fall back, and the peer is removed', async () => {
    producerFails = true;
    const session = makeSession();
    const failure = await session.start(params()).catch((error: unknown) => error);
    expect(isProducerFailure(failure)).toBe(true);
    expect(reports.map((r) => r.cause)).toEqual(['producer_start_failed']);
    expect(calls.slice(-2)).toEqual([`removePeer:${TEACHER}`, `reset:${SESSION}`]);
  });

  it('reports the first failed state of the teacher peer once', async () => {
    const onPeerFailed = vi.fn();
    await makeSession().start(params({ onPeerFailed }));
    const state = (peerId: string, s: string) =>
      stateHandler({ sessionId: SESSION, peerId, state: s, firstFrameAtMs: null, nativePeerInstanceId: null });
    state('someone-else', 'failed');
    state(TEACHER, 'connected');
    state(TEACHER, 'failed');
    state(TEACHER, 'failed');
    expect(onPeerFailed).toHaveBeenCalledTimes(1);
  });
});

describe('StudentRealtimeNativeSession signalling', () => {
  it('keeps local candidates until the offer is signalled, then bursts key frames at 0, 900 and 2,200 ms', async () => {
    const session = makeSession();
    await session.start(params());
    const local = (peerId: string, text: string) =>
      iceHandler({ sessionId: SESSION, peerId, candidate: { ...candidate(text), sdpMid: '0' } });
    local(TEACHER, 'c1');
    local('other', 'x');
    expect(forwarded).toEqual([]);
    session.markOfferSignaled();
    session.markOfferSignaled();
    local(TEACHER, 'c2');
    expect(forwarded).toEqual(['c1', 'c2']);
    timers.advance(3_000);
    await flush();
    expect(keyframesAt).toEqual([0, 900, 2_200]);
  });

  it('buffers a teacher candidate until the answer, then adds it and boosts key frames every 1.2 s for 5 s', async () => {
    const session = makeSession();
    expect(await session.addRemoteIce(candidate('early'))).toBe('ignored');
    expect(reports.map((r) => r.cause)).toEqual(['ice_before_ready']);
    await session.start(params());
    expect(await session.addRemoteIce(candidate('t1'))).toBe('buffered');
    await session.applyAnswer('ANSWER');
    expect(calls.slice(-2)).toEqual(['setRemote:answer:ANSWER', 'addIce:t1']);
    expect(await session.addRemoteIce(candidate('t2'))).toBe('applied');
    timers.advance(10_000);
    await flush();
    expect(keyframesAt).toEqual([0, 1_200, 2_400, 3_600, 4_800]);
  });

  it('ignores a second answer while the first applies, and any after it was applied', async () => {
    const session = makeSession();
    await session.start(params());
    let release!: () => void;
    answerGate = new Promise((resolve) => (release = resolve));
    const first = session.applyAnswer('A1');
    await session.applyAnswer('A2');
    release();
    await first;
    await session.applyAnswer('A3');
    expect(calls.filter((c) => c.startsWith('setRemote'))).toEqual(['setRemote:answer:A1']);
  });

  it('a failed answer is reported and passed on, and a later answer may still apply', async () => {
    const session = makeSession();
    await session.start(params());
    answerGate = Promise.reject(new Error('bad sdp'));
    answerGate.catch(() => undefined);
    await expect(session.applyAnswer('A1')).rejects.toThrow('bad sdp');
    expect(reports.map((r) => r.cause)).toEqual(['answer_apply_failed']);
    answerGate = Promise.resolve();
    await session.applyAnswer('A2');
    expect(calls.filter((c) => c.startsWith('setRemote'))).toHaveLength(2);
  });
});

describe('StudentRealtimeNativeSession bit rate, warm pause and stop', () => {
  it.each([
    ['above the start bit rate is capped to it', 5_000_000, [3_000_000]],
    ['below it is applied', 1_200_000, [1_200_000]],
    ['zero is ignored', 0, []],
    ['infinity is ignored', Number.POSITIVE_INFINITY, []],
  ])('a target %s', async (_name, target, applied) => {
    const session = makeSession();
    await session.start(params());
    await session.setTargetBitrate(target);
    expect(bitrates).toEqual(applied);
  });

  it('a target set before the start is applied when the session starts', async () => {
    const session = makeSession();
    await session.setTargetBitrate(8_000_000);
    expect(bitrates).toEqual([]);
    await session.start(params());
    expect(bitrates).toEqual([3_000_000]);
  });

  it('a warm pause keeps the peer; the resume restarts capture with new parameters under the cap', async () => {
    const session = makeSession();
    await expect(session.resumeFromWarm({ width: 1, height: 1, fps: 1, bitrate: 1 })).rejects.toThrow(
      RESUME_WITHOUT_SESSION_TEXT,
    );
    await session.start(params());
    await session.setTargetBitrate(2_500_000);
    await session.pauseForWarm();
    expect(calls).not.toContain(`removePeer:${TEACHER}`);
    await session.resumeFromWarm({ width: 1280, height: 720, fps: 15, bitrate: 2_000_000 });
    expect(calls.at(-1)).toBe(`producer.start:${SESSION}:1280x720@2000000`);
    expect(bitrates).toEqual([2_500_000, 2_000_000]);
  });

  it('stop clears the burst, removes the peer and resets the session even when the capture stop hangs', async () => {
    const session = makeSession();
    await session.start(params());
    session.markOfferSignaled();
    timers.advance(1_000);
    await flush();
    (session as unknown as { deps: { producer: CaptureProducer } }).deps.producer.stop = () => new Promise(() => {});
    const stopping = session.stop();
    await flush();
    timers.advance(5_000);
    await stopping;
    expect(calls.slice(-2)).toEqual([`removePeer:${TEACHER}`, `reset:${SESSION}`]);
    expect(calls).toContain('unlisten:ice');
    timers.advance(5_000);
    await flush();
    expect(keyframesAt).toEqual([0, 900]);
  });
});

describe('TeacherRealtimeRuntime', () => {
  it('binds routes, logs scope changes, resolves keys and identities, and clears only a realtime route', () => {
    const log = { info: vi.fn() };
    const runtime = new TeacherRealtimeRuntime({ timers, realtimeRecvKeyOf: (id) => `recv-rt-${id}`, log });
    const route = {
      participantId: 's1',
      peerKey: 'recv-thumb-s1',
      runtimeScope: 'thumbnail',
      baseline: 'dc-only',
      expectedPhase: null,
      baselineAuthorityKey: 'b1',
      contractSessionId: 'c1',
      activeLaneId: 'lane-1',
      lineageId: null,
      epoch: 1,
    };
    expect(runtime.getRecvPeerKey('s1')).toBe('recv-rt-s1');
    runtime.bindRouteOwnership(route);
    runtime.bindRouteOwnership(route);
    expect(log.info).toHaveBeenCalledTimes(1);
    expect(runtime.getRecvPeerKey('s1')).toBe('recv-thumb-s1');
    expect(runtime.getProjectionIdentity('s1')).toEqual({
      baselineKey: 'b1',
      contractSessionId: 'c1',
      laneId: 'lane-1',
    });
    runtime.clearState('s1');
    expect(runtime.getRouteOwnership('s1')?.runtimeScope).toBe('thumbnail');

    runtime.bindRouteOwnership({ ...route, runtimeScope: 'realtime', peerKey: 'recv-rt-s1' });
    expect(log.info.mock.calls.at(-1)?.[0]).toBe('[TeacherRealtimeRuntime] TEACHER_RUNTIME_SCOPE_BOUND');
    expect(runtime.getRealtimeSnapshot('s1').state?.recvPeerKey).toBe('recv-rt-s1');
    runtime.bindProjection('s1', { baselineKey: 'b2', contractSessionId: 'c2', laneId: 'lane-2', tile: 3 });
    expect(runtime.getProjectionIdentity('s1')).toMatchObject({ baselineKey: 'b2', tile: 3 });
    runtime.setConnectedAt('s1');
    expect(runtime.getConnectedAt('s1')).toBe(timers.now());
    runtime.clearState('s1');
    expect(runtime.getRouteOwnership('s1')).toBeNull();
    expect(runtime.getRealtimeSnapshot('s1')).toEqual({ route: null, state: null });
  });
});
