// @vitest-environment jsdom
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import { failure, installFakeOrvel, never, reply, type FakeOrvel } from '../../testing/fakeOrvel';
import { FakePeerConnection } from '../../testing/fakePeerConnection';
import { ExplicitCleanupGate } from '../peers/explicitCleanupGate';
import type { SignalingRecord } from '../signaling';
import { cleanupPlanFor, gateScope } from './cleanupPlans';
import { OrvelWebRTCService } from './orvelWebRTCService';
import { flush, setup, type Setup } from '../../testing/orvelWebRTCHarness';
import { activeLaneIdFor, buildRecvShareKey, contractSessionIdFor } from '../teacher-share/ids';
import { queryTeacherShareRenderSourceSnapshot } from '../authority/renderSource';
import { decideSendLock, routeNativeOfferRequest, routeStudentOfferRequest } from './offerRequestRouting';
import { sendPathHealth } from './roomPoll';
import { ROOM_POLL_INTERVAL_MS } from './timing';
import { currentTeacherNetworkContext } from '../../services/contracts/teacherNetworkContext';
import { noReceivePaths } from './laterParts';
import type { LivenessActions } from '../monitoring/thumbnailLiveness';
import { readNativeGate, evaluateSwitches } from './switches';
import { GatedTimers, StaleAnswerTracker, TeacherRecoveryRequests } from './recoveryTimers';
import { buildEnvelope } from '../receive-context/envelope';
import { writeSurveillancePacket } from '../lanes/surveillancePacket';
import { createMemorySampler, MEMORY_SAMPLE_MS } from '../../services/monitoring/upload/memorySampler';

const loggedText = (s: Setup) => [...s.log.info.mock.calls, ...s.log.warn.mock.calls].map((call) => String(call[0]));

afterEach(() => OrvelWebRTCService.resetInstance());

describe('initialise', () => {
  it('shares one in-flight initialisation per identity', async () => {
    const s = setup();
    await Promise.all([
      s.service.initialize('teacher-1', 7, true, 'webrtc_p2p'),
      s.service.initialize('teacher-1', 7, true, 'webrtc_p2p'),
    ]);
    expect(s.clients).toHaveLength(1);
    expect(s.clients[0].roomId).toBe('7');
    expect(OrvelWebRTCService.getInstance()).toBe(s.service);
  });

  it('builds a new signalling client when the page no longer holds its own, and keeps a live one', async () => {
    let live = true;
    const s = setup({ signalingClientLive: () => live });
    await s.service.initialize('teacher-1', 7, true, 'webrtc_p2p');
    await s.service.initialize('teacher-1', 7, true, 'webrtc_p2p');
    expect(s.clients).toHaveLength(1);
    // A disconnection reset the page's client: the same identity initialises afresh.
    live = false;
    const again = s.service.initialize('teacher-1', 7, true, 'webrtc_p2p');
    await flush();
    expect(s.clients[0].disconnected).toBe(true);
    s.timers.advance(50);
    await again;
    expect(s.clients).toHaveLength(2);
    expect(s.clients[1].roomId).toBe('7');
  });

  it('refuses a network mode other than webrtc_p2p', async () => {
    const s = setup();
    await expect(s.service.initialize('teacher-1', 7, true, 'relay')).rejects.toThrow(
      'OrvelWebRTCService only supports webrtc_p2p mode',
    );
  });

  it('ends a running share and cleans up before binding to another room', async () => {
    const s = setup();
    await s.service.initialize('teacher-1', 7, true, 'webrtc_p2p');
    s.service.markSharing('browser');
    const second = s.service.initialize('teacher-1', 8, true, 'webrtc_p2p');
    await flush();
    expect(loggedText(s)).toContain('[OrvelWebRTCService] ORVEL_TEACHER_SHARE_ENDED_BY_REINITIALIZE');
    const code = s.log.warn.mock.calls.find((c) => String(c[0]).includes('REINITIALIZE'))![1];
    expect(code).toMatchObject({ sameClient: true, sameRoom: false, sameRole: true, sameMode: true });
    expect(s.clients[0].disconnected).toBe(true);
    expect(s.clients).toHaveLength(1); // the new client comes only after the 50 ms settle
    s.timers.advance(50);
    await second;
    expect(s.clients).toHaveLength(2);
    expect(s.service.getRoomId()).toBe(8);
    expect(s.service.isScreenSharing()).toBe(false);
  });

  it("takes the service socket's client id over the given one", async () => {
    const s = setup({ transportClientId: () => 'student-real' });
    await s.service.initialize('student-stale', 7, false, 'webrtc_p2p');
    expect(s.service.getClientId()).toBe('student-real');
    expect(s.clients[0].clientId).toBe('student-real');
    expect(loggedText(s)).toContain(
      '[OrvelWebRTCService] initialize() correcting polluted clientId from transport source',
    );
  });
});

describe("the teacher's network context", () => {
  it('is what the debug reporter reads while this client teaches a room, and nothing otherwise', async () => {
    const s = setup();
    expect(currentTeacherNetworkContext()).toBeNull();
    await s.service.initialize('teacher-1', 7, true, 'webrtc_p2p');
    expect(currentTeacherNetworkContext()).toMatchObject({
      roomId: 7,
      clientId: 'teacher-1',
      sessionId: '7',
      networkMode: 'native-direct',
      isScreenSharing: false,
    });
    const student = setup();
    await student.service.initialize('student-1', 7, false, 'webrtc_p2p');
    expect(currentTeacherNetworkContext()).toBeNull();
  });
});

describe('the "webrtc" memory gauge', () => {
  it('is sampled with the page memory and shows entries left behind until the connections are cleaned up', async () => {
    const s = setup();
    const timers = new FakeTimers();
    const samples: Record<string, number>[] = [];
    const sampler = createMemorySampler({
      timers,
      heap: () => null,
      log: (_severity, event) => {
        const extra = event.context?.extra as { reading?: Record<string, number> } | undefined;
        if (extra?.reading) samples.push(extra.reading);
      },
    });
    await s.service.initialize('teacher-1', 7, true, 'webrtc_p2p');
    s.service.tables.peerConnections.set('send-student-1', new FakePeerConnection({}) as never);
    s.service.tables.makingOffer.add('send-student-1');
    sampler.start();
    await s.service.cleanupConnections('test');
    timers.advance(MEMORY_SAMPLE_MS);
    sampler.stop();
    expect(samples[0]).toMatchObject({ 'webrtc.peerConnections': 1, 'webrtc.dataChannels': 0 });
    expect(samples[0]['webrtc.tableEntries']).toBeGreaterThanOrEqual(2);
    expect(samples[1]).toMatchObject({ 'webrtc.peerConnections': 0, 'webrtc.tableEntries': 0 });
  });
});

describe('native switches and gate', () => {
  it.each([
    [{}, true, { teacherBroadcast: true, studentThumbnail: true, studentRealtime: true }],
    [{}, false, { teacherBroadcast: false }],
    [{ PAKR_ORVEL_NATIVE_TEACHER_BROADCAST: 'false' }, true, { teacherBroadcast: false }],
    [{ VORDA_APP_ORVEL_NATIVE_TEACHER_BROADCAST: 'true' }, false, { teacherBroadcast: true }],
    [{ ORVEL_NATIVE_TEACHER_BROADCAST: 'TRUE' }, false, { teacherBroadcast: false }],
    [{ ORVEL_NATIVE_TEACHER_BROADCAST: '0' }, true, { teacherBroadcast: true }],
    [{ PAKR_ORVEL_NATIVE_STUDENT_THUMBNAIL: '0' }, false, { studentThumbnail: false, studentRealtime: true }],
    [{ ORVEL_NATIVE_STUDENT_REALTIME: 'FALSE' }, false, { studentRealtime: false, studentThumbnail: true }],
    [{ ORVEL_NATIVE_STUDENT_REALTIME: 'no' }, false, { studentRealtime: true }],
  ])('%j for teacher=%s', (flags, isTeacher, expected) => {
    expect(evaluateSwitches(flags, isTeacher, true)).toMatchObject(expected);
  });

  it('closes every native path without the gate', () => {
    expect(evaluateSwitches({}, true, false)).toEqual({
      gate: false,
      teacherBroadcast: false,
      studentThumbnail: false,
      studentRealtime: false,
    });
  });

  describe('through the bridge', () => {
    let fake: FakeOrvel;
    beforeEach(() => (fake = installFakeOrvel()));
    afterEach(() => fake.uninstall());

    it('opens only when the shell reports its broadcast backend', async () => {
      fake.script('screenshare_broadcast_get_backend_info', reply({ backend: 'native' }));
      expect(await readNativeGate()).toBe(true);
      fake.script('screenshare_broadcast_get_backend_info', failure('unknown command'));
      expect(await readNativeGate()).toBe(false);
      fake.script('screenshare_broadcast_get_backend_info', reply(null));
      expect(await readNativeGate()).toBe(false);
    });

    it('is closed without a shell', async () => {
      fake.uninstall();
      expect(await readNativeGate()).toBe(false);
    });
  });
});

describe('offer requests on a teacher with the native broadcast', () => {
  it.each([
    [{ baseline: 'dc-only', shareReady: true, currentTarget: true, healthySurveillance: true }, 'reverse-surveillance'],
    [{ baseline: 'video', shareReady: true, currentTarget: true, healthySurveillance: true }, 'native-recovery'],
    [{ baseline: null, shareReady: false, currentTarget: true, healthySurveillance: true }, 'reverse-surveillance'],
    [{ baseline: null, shareReady: true, currentTarget: false, healthySurveillance: false }, 'native-setup'],
    [{ baseline: null, shareReady: false, currentTarget: true, healthySurveillance: false }, 'queue'],
  ])('%j -> %s', (facts, route) => {
    expect(routeNativeOfferRequest(facts)).toBe(route);
  });

  it('queues a request that comes before the share and ignores non-students', async () => {
    const s = setup();
    await s.service.initialize('teacher-1', 7, true, 'webrtc_p2p');
    const onRequest = s.clients[0].callbacks.onRequestOffer!;
    await onRequest({ type: 'request_offer', fromId: 'student-1', toId: 'teacher-1' } as SignalingRecord);
    await onRequest({ type: 'request_offer', fromId: 'teacher-2', toId: 'teacher-1' } as SignalingRecord);
    expect(s.service.getPendingOfferRequests()).toEqual(['student-1']);
  });
});

describe("the teacher's baseline contract", () => {
  it('backs the native broadcast, turns lifecycle signals into transitions and allows explicit shares over dc-only', async () => {
    const s = setup({ receivePaths: { ...noReceivePaths, baselineOf: () => 'dc-only' } });
    await s.service.initialize('teacher-1', 7, true, 'webrtc_p2p');
    expect(s.service.teacherSend.ctx.deps.baseline).toBe(s.service.baselineContract);
    s.service.negotiationAuthority.commitBaselineAuthority(
      'student-1',
      { expectedOfferShape: 'dc-only', lineageId: 'lin-1', epoch: 3 },
      'test',
    );
    expect(s.service.dispatchRecoveryRequestOffer('student-1', 'poll')).toMatchObject({ status: 'dispatched' });
    expect(s.service.receiveContexts.lifecycle.getSnapshot('student-1')).toMatchObject({
      state: 'startup_inflight',
      source: 'poll',
      metadata: { canonicalUseCase: 'initial-attach', targetBaseline: 'dc-only' },
    });
    expect(loggedText(s)).not.toContain('[OrvelWebRTCService] Lifecycle signal not built yet');

    const intents = s.service.teacherSend.ctx.intents;
    intents.record('student-1', 'request-offer', 'queued-request-offer');
    expect(s.service.allowsNativeBroadcastOverDcOnlyBaseline('student-1')).toBe(false);
    intents.record('student-1', 'explicit-start', 'startScreenShare');
    expect(s.service.allowsNativeBroadcastOverDcOnlyBaseline('student-1')).toBe(true);
    s.service.teacherSend.ctx.setup.generation += 1;
    expect(s.service.allowsNativeBroadcastOverDcOnlyBaseline('student-1')).toBe(false);
  });
});

describe("the teacher's receive contexts", () => {
  it('are dispatched, forced, to every student at class start, acknowledged into the ledger, and sent to a late joiner', async () => {
    const s = setup();
    await s.service.initialize('teacher-1', 7, true, 'webrtc_p2p');
    s.room.clientIds = ['teacher-1', 'student-1', 'student-2'];
    s.service.teacher.road.onRoomState({ roomId: 7, classStarted: true, isHost: true });
    const client = s.clients[0]!;
    expect(client.receiveContexts.map((c) => c.toId)).toEqual(['student-1', 'student-2']);
    const context = client.receiveContexts[0]!.context;
    expect(context).toMatchObject({ expectedOfferShape: 'dc-only', useCase: 'initial-attach', sessionId: '7' });
    expect(s.service.negotiationAuthority.getBaselineAuthority('student-1')?.authorityKey).toBe(
      context.baselineAuthorityKey,
    );

    client.callbacks.onTeacherReceiveContextAck!({
      ...context,
      type: 'teacher_receive_context_ack',
      fromId: 'student-1',
      toId: 'teacher-1',
    } as unknown as SignalingRecord);
    expect(s.service.teacherDispatch.getLedger('student-1')).toMatchObject({
      ackState: 'acked',
      startupState: 'pending',
    });
    client.callbacks.onTeacherReceiveContextStatus!({
      type: 'teacher_receive_context_status',
      fromId: 'student-1',
      toId: 'teacher-1',
      status: 'streaming_active',
    } as unknown as SignalingRecord);
    expect(s.service.teacherDispatch.getLedger('student-1')?.startupState).toBe('active');

    s.room.clientIds.push('student-3');
    await s.service.handleNewParticipant('student-3');
    expect(client.receiveContexts.at(-1)).toMatchObject({
      toId: 'student-3',
      context: { currentBaseline: null, useCase: 'initial-attach', epoch: context.epoch },
    });
  });
});

describe("the teacher's own rejoin", () => {
  it('redelivers, forced, a restarting context to every student, held until the service is ready', async () => {
    const s = setup();
    expect(s.service.dispatchTeacherRejoinContextForStudents(['student-1'], 'RoomService.hostOwnJoinRecovery')).toEqual(
      [],
    );
    await s.service.initialize('teacher-1', 7, true, 'webrtc_p2p');
    expect(loggedText(s)).toContain('[OrvelWebRTCService] TEACHER_REJOIN_RECOVERY_DISPATCH_FLUSHED');

    s.room.clientIds = ['teacher-1', 'student-1', 'student-2'];
    s.service.teacher.road.onRoomState({ roomId: 7, classStarted: true, isHost: true });
    const client = s.clients[0]!;
    const before = client.receiveContexts.length;
    const results = s.service.dispatchTeacherRejoinContextForStudents(['student-1', 'student-2'], 'rejoin');
    expect(results.map((r) => r.status)).toEqual(['dispatched', 'dispatched']);
    const sent = client.receiveContexts.slice(before);
    expect(sent.map((c) => c.toId)).toEqual(['student-1', 'student-2']);
    expect(sent[0]!.context).toMatchObject({
      reentryIntent: 'teacher-rejoin',
      restartRequired: true,
      reason: 'class-start:teacher-rejoin-restart',
    });
    expect(sent[0]!.context.requestId).not.toBe(client.receiveContexts[0]!.context.requestId);
    // The lifecycles start a recovery dispatch apart.
    await flush();
    s.timers.advance(250);
    await flush();
    expect(s.service.receiveContexts.lifecycle.getSnapshot('student-2')).toMatchObject({
      state: 'startup_inflight',
      source: 'rejoin',
    });
  });
});

describe('thumbnail liveness rounds', () => {
  it('run every second on the teacher once its class runs, and their actions dispatch receive contexts', async () => {
    const rounds: { at: number; actions: LivenessActions }[] = [];
    const s = setup({ liveness: { runRound: (at, actions) => void rounds.push({ at, actions }) } });
    await s.service.initialize('teacher-1', 7, true, 'webrtc_p2p');
    s.room.clientIds = ['teacher-1', 'student-1'];
    s.timers.advance(3_000);
    expect(rounds).toEqual([]);
    s.service.teacher.road.onRoomState({ roomId: 7, classStarted: true, isHost: true });
    s.timers.advance(3_000);
    expect(rounds).toHaveLength(3);
    const { actions } = rounds[0]!;
    expect(actions.canNudge()).toBe(true);
    expect(actions.getRoomStudentIds()).toEqual(['student-1']);

    const client = s.clients[0]!;
    const seed = actions.mintSupersedingSeed('liveness-recovery:frame-stall')!;
    expect(seed).toMatchObject({ targetBaseline: 'dc-only', useCase: 'reattach', epoch: 2 });
    actions.hardReoffer('student-1', seed);
    expect(client.receiveContexts.at(-1)?.context).toMatchObject({
      epoch: 2,
      restartRequired: true,
      useCase: 'reattach',
    });
    // A dead receive path: the room poll's grace, then one forced redelivery per 30 s, a throttle the roster
    // reconcile shares.
    // Unacknowledged contexts are re-sent; each redelivery has its own request id.
    const contexts = () => [
      ...new Set(
        client.receiveContexts
          .filter((sent) => sent.context.subtype === 'teacher_receive_context')
          .map((sent) => sent.context.requestId),
      ),
    ];
    const before = contexts().length;
    s.timers.advance(29_000);
    expect(contexts()).toHaveLength(before);
    s.timers.advance(2_000);
    expect(contexts()).toHaveLength(before + 1);
    expect(actions.reconcileLane('student-1')).toBe('throttled');
    s.timers.advance(30_000);
    expect(contexts()).toHaveLength(before + 2);
    expect(actions.reconcileLane('student-1')).toBe('throttled');

    await s.service.destroy();
    const count = rounds.length;
    s.timers.advance(5_000);
    expect(rounds).toHaveLength(count);
  });
});

describe('offer requests on a student', () => {
  const lock = {
    now: 100_000,
    iceState: 'checking',
    dataChannelState: 'connecting',
    laneConnectingWithoutFrames: false,
  };
  it.each([
    ['no lock', { ...lock, lockedAt: null }, 'unlocked'],
    ['a fresh rebuild', { ...lock, lockedAt: 95_000 }, 'ignore'],
    ['ICE up, channel still connecting, 6 s after', { ...lock, lockedAt: 94_000, iceState: 'connected' }, 'break'],
    ['ICE up, channel still connecting, 5 s after', { ...lock, lockedAt: 95_000, iceState: 'completed' }, 'ignore'],
    [
      'ICE up and the channel open',
      { ...lock, lockedAt: 94_000, iceState: 'connected', dataChannelState: 'open' },
      'ignore',
    ],
    [
      'a lane connecting without frames, 2.5 s after',
      { ...lock, lockedAt: 97_500, laneConnectingWithoutFrames: true },
      'break',
    ],
    ['a lock older than 8 s', { ...lock, lockedAt: 92_000 }, 'expired'],
  ])('send lock: %s', (_name, facts, decision) => {
    expect(decideSendLock(facts)).toBe(decision);
  });

  it.each([
    [{ baseline: 'video', videoStrategy: true, contract: 'student-uplink-primary', verdict: null }, 'video-offer'],
    [{ baseline: 'video', videoStrategy: false, contract: 'student-uplink-primary', verdict: null }, 'none'],
    [
      { baseline: 'video', videoStrategy: true, contract: 'student-uplink-primary', verdict: 'invalidate-stale' },
      'invalidate-stale',
    ],
    [
      { baseline: 'dc-only', videoStrategy: false, contract: 'teacher-stream-recv-assist', verdict: null },
      'restart-surveillance',
    ],
    [{ baseline: 'dc-only', videoStrategy: true, contract: 'student-uplink-primary', verdict: null }, 'none'],
    [{ baseline: null, videoStrategy: false, contract: null, verdict: null }, 'none'],
  ])('route %j -> %s', (facts, route) => {
    expect(routeStudentOfferRequest(facts)).toBe(route);
  });

  it("restarts the surveillance path on the teacher's request, but not while a rebuild is settling", async () => {
    const restarts: string[] = [];
    const s = setup({
      receivePaths: {
        ...noReceivePaths,
        baselineOf: () => 'dc-only',
        restartSurveillancePath: (teacherId) => void restarts.push(teacherId),
      },
    });
    await s.service.initialize('student-1', 7, false, 'webrtc_p2p');
    const request = (fromId: string) =>
      s.clients[0].callbacks.onRequestOffer!({
        type: 'request_offer',
        fromId,
        toId: 'student-1',
        negotiationMetadata: { contract: 'teacher-stream-recv-assist' },
      } as unknown as SignalingRecord);
    s.service.tables.sendRecoveryWarmupAt.set('send-teacher-1', s.timers.now());
    await request('teacher-1');
    await request('student-2');
    expect(restarts).toEqual([]);
    s.timers.advance(8_000);
    await request('teacher-1');
    expect(restarts).toEqual(['teacher-1']);
    expect(s.service.tables.sendRecoveryWarmupAt.has('send-teacher-1')).toBe(false);
  });
});

describe('records of other data channels', () => {
  it.each(['independent:42', 'file-transfer:9'])('the media service ignores %s records', async (sessionId) => {
    const seen: string[] = [];
    const s = setup({
      incoming: {
        handleIncomingOffer: async () => void seen.push('offer'),
        handleIncomingAnswer: async () => void seen.push('answer'),
        handleIncomingIceCandidate: async () => void seen.push('candidate'),
      },
    });
    await s.service.initialize('teacher-1', 7, true, 'webrtc_p2p');
    const callbacks = s.clients[0].callbacks;
    const record = (type: string, session: string | undefined) =>
      ({ type, fromId: 'student-1', toId: 'teacher-1', sessionId: session }) as unknown as SignalingRecord;
    for (const session of [sessionId, '7', undefined]) {
      await callbacks.onOffer!(record('offer', session));
      await callbacks.onAnswer!(record('answer', session));
      await callbacks.onIceCandidate!(record('ice_candidate', session));
      await callbacks.onRequestOffer!(record('request_offer', session));
    }
    // Only the room's own records (and those without a session) arrive; of the requests, those queue.
    expect(seen).toEqual(['offer', 'answer', 'candidate', 'offer', 'answer', 'candidate']);
    expect(s.service.getPendingOfferRequests()).toEqual(['student-1']);
  });
});

describe("a student's send path in the room poll", () => {
  const base = { now: 100_000, lastRebuildOrAnswerAt: null, lastTransportProgressAt: null, dataChannelState: null };
  it.each([
    ['connected', { ...base, connectionState: 'connected', iceState: 'checking' }, 'healthy'],
    ['new', { ...base, connectionState: 'new', iceState: 'new' }, 'healthy'],
    ['ICE completed', { ...base, connectionState: 'connecting', iceState: 'completed' }, 'healthy'],
    [
      'connecting, channel open',
      { ...base, connectionState: 'connecting', iceState: 'checking', dataChannelState: 'open' },
      'healthy',
    ],
    [
      'connecting, rebuilt 20 s ago',
      { ...base, connectionState: 'connecting', iceState: 'checking', lastRebuildOrAnswerAt: 80_000 },
      'settling',
    ],
    [
      'connecting, rebuilt 25 s ago',
      { ...base, connectionState: 'connecting', iceState: 'checking', lastRebuildOrAnswerAt: 75_000 },
      'stale',
    ],
    [
      'connecting, progress 11 s ago',
      { ...base, connectionState: 'connecting', iceState: 'checking', lastTransportProgressAt: 89_000 },
      'settling',
    ],
    ['failed', { ...base, connectionState: 'failed', iceState: 'failed' }, 'stale'],
  ])('%s: %s', (_name, facts, health) => {
    expect(sendPathHealth(facts)).toBe(health);
  });
});

describe('native errors on signalling callbacks', () => {
  const candidate = (fromId: string) =>
    ({
      type: 'ice_candidate',
      fromId,
      toId: 'teacher-1',
      candidate: { candidate: 'candidate:1', sdpMid: '0' },
    }) as unknown as SignalingRecord;

  it('queues a candidate that races the creation of its peer', async () => {
    const s = setup({
      incoming: {
        handleIncomingOffer: async () => undefined,
        handleIncomingAnswer: async () => undefined,
        handleIncomingIceCandidate: async (record) => {
          throw new Error(`screenshare_broadcast_add_ice_candidate: Broadcast peer ${record.fromId} not found`);
        },
      },
    });
    await s.service.initialize('teacher-1', 7, true, 'webrtc_p2p');
    s.service.teacherSend.ctx.setup.queued.add('student-1');
    await s.clients[0].callbacks.onIceCandidate!(candidate('student-1'));
    const queued = (s.service.teacherSend.iceQueue as unknown as { queues: Map<string, unknown[]> }).queues;
    expect(queued.get('student-1')).toHaveLength(1);
  });

  it('lets other errors through', async () => {
    const s = setup({
      incoming: {
        handleIncomingOffer: async () => undefined,
        handleIncomingAnswer: async () => {
          throw new Error('something else');
        },
        handleIncomingIceCandidate: async () => undefined,
      },
    });
    await s.service.initialize('teacher-1', 7, true, 'webrtc_p2p');
    await expect(
      s.clients[0].callbacks.onAnswer!({ type: 'answer', fromId: 'student-1', toId: 'teacher-1' } as SignalingRecord),
    ).rejects.toThrow('something else');
  });
});

describe('stop', () => {
  let fake: FakeOrvel;
  beforeEach(() => (fake = installFakeOrvel()));
  afterEach(() => fake.uninstall());

  it('does not wait more than five seconds for a capture stop that never answers', async () => {
    fake.script('wgc_pipeline_stop', never());
    const s = setup({ invoke: (command, args) => fake.global.core.invoke(command, args) });
    await s.service.initialize('student-1', 7, false, 'webrtc_p2p');
    s.service.markSharing('wgc');
    let result: boolean | null = null;
    void s.service.stopScreenShare().then((r) => (result = r));
    await flush();
    s.timers.advance(4_999);
    await flush();
    expect(result).toBeNull();
    expect(s.gate.snapshot().scope).toBe('screen_share_reset');
    s.timers.advance(1);
    await flush();
    expect(result).toBe(true);
    expect(loggedText(s)).toContain('[OrvelWebRTCService] WGC capture stop timed out; continuing terminal cleanup');
    expect(s.gate.isActive()).toBe(false);
  });
});

describe('solo mode', () => {
  it('turns solo after a sharing teacher is alone for 3000 ms, and leaves it when someone joins', async () => {
    const s = setup({ readNativeGate: async () => false });
    await s.service.initialize('teacher-1', 7, true, 'webrtc_p2p');
    s.room.clientIds = ['teacher-1'];
    s.service.markSharing('browser');
    s.timers.advance(3_000);
    expect(s.service.getIsSoloMode()).toBe(false);
    s.timers.advance(1_000);
    expect(s.service.getIsSoloMode()).toBe(true);
    expect(s.shareStates).toEqual([{ isSharing: true, soloMode: true }]);
    s.room.clientIds = ['teacher-1', 'student-1'];
    s.timers.advance(1_000);
    expect(s.service.getIsSoloMode()).toBe(false);
    expect(s.shareStates.at(-1)).toEqual({ isSharing: true, soloMode: false });
  });
});

describe('lifecycle clean-up', () => {
  it.each([
    ['screen-share-reset', 'screen_share_reset', false, true, 'residue-reset'],
    ['class-end', 'class_end', false, true, 'terminate'],
    ['room-exit', 'room_exit', true, true, 'terminate'],
    ['app-restart', 'app_restart', true, false, 'terminate'],
  ])('%s plans %s', (scope, reason, clearBaseline, keepSignaling, semantic) => {
    expect(cleanupPlanFor(scope)).toMatchObject({
      reason,
      clearBaseline,
      clearProjection: true,
      keepSignaling,
      semantic,
    });
    expect(cleanupPlanFor(reason)).toEqual(cleanupPlanFor(scope));
    expect(gateScope(scope)).toBe(reason);
    expect(gateScope(reason)).toBe(reason);
  });

  it('fails for an unknown scope', () => {
    expect(() => gateScope('lunch')).toThrow('Unhandled explicit cleanup scope: lunch');
    expect(() => cleanupPlanFor('lunch')).toThrow('Unhandled Orvel lifecycle cleanup scope: lunch');
  });

  it('keeps the signalling client at class end and destroys it on app restart', async () => {
    const s = setup();
    await s.service.initialize('teacher-1', 7, true, 'webrtc_p2p');
    await s.service.cleanupForLifecycleScope('class-end');
    expect(s.clients[0].disconnected).toBe(false);
    expect(s.service.getSignalingClient()).toBe(s.clients[0]);
    await s.service.cleanupForLifecycleScope('app_restart');
    expect(s.clients[0].disconnected).toBe(true);
    expect(s.service.getSignalingClient()).toBeNull();
    expect(s.service.isInitialized()).toBe(false);
    expect(s.gate.isActive()).toBe(false);
  });

  it('suppresses native authority faults only while a residue reset runs', async () => {
    const s = setup();
    await s.service.initialize('teacher-1', 7, true, 'webrtc_p2p');
    const { ctx, removal, resync } = s.service.teacherSend;
    ctx.gate.setActive(true);
    const decisions: string[] = [];
    const fault = () =>
      decisions.push(
        resync.notifyFault({
          studentId: 'student-1',
          source: 'test',
          reasonClass: 'true-unknown',
          fallbackPossible: false,
        }),
      );
    vi.spyOn(removal, 'cleanupAllPeers').mockImplementation(async () => void fault());
    vi.spyOn(console, 'debug').mockImplementation(() => undefined);
    await s.service.cleanupConnections('screen_share_reset', false, true, 'residue-reset');
    expect(decisions).toEqual(['ignore']);
    expect(ctx.internalCleanup).toBe(false);
  });

  it('leaves no paths, timers or native listeners after a room exit and destroy', async () => {
    const s = setup();
    await s.service.initialize('teacher-1', 7, true, 'webrtc_p2p');
    const pc = s.service.createPeerConnection('recv-student-1') as unknown as FakePeerConnection;
    pc.setConnectionState('disconnected');
    s.service.ensureNativeBroadcastListeners('7');
    await s.service.cleanupForLifecycleScope('room-exit');
    await s.service.destroy('room_exit');
    expect(s.service.residue()).toMatchObject({ peerConnections: 0, dataChannels: 0, timers: {}, nativeListeners: 0 });
    expect(pc.closed).toBe(true);
  });
});

describe('track-ended clean-up', () => {
  it('is cancelled by a stop, and never fires when the track ends during an explicit clean-up', async () => {
    const s = setup();
    await s.service.initialize('teacher-1', 7, true, 'webrtc_p2p');
    const ended = vi.spyOn(s.service, 'handleScreenShareEnded');
    s.service.scheduleTrackEndedCleanup();
    await s.service.stopScreenShare();
    s.timers.advance(500);
    expect(ended).not.toHaveBeenCalled();

    s.service.beginExplicitCleanup('class-end');
    s.service.scheduleTrackEndedCleanup();
    s.timers.advance(500);
    s.service.endExplicitCleanup('class_end');
    expect(ended).not.toHaveBeenCalled();

    s.service.scheduleTrackEndedCleanup();
    s.timers.advance(120);
    expect(ended).toHaveBeenCalledTimes(1);
  });
});

describe('path recovery timers', () => {
  async function withPath(key = 'recv-student-1') {
    const s = setup();
    await s.service.initialize('teacher-1', 7, true, 'webrtc_p2p');
    const left = vi.spyOn(s.service, 'handleParticipantLeft');
    const iceFailure = vi.spyOn(s.service, 'handleIceConnectionFailure');
    const pc = s.service.createPeerConnection(key) as unknown as FakePeerConnection;
    return { s, left, iceFailure, pc };
  }

  it('does not clean a connection that comes back within the grace, and cleans one that does not', async () => {
    const { s, left, pc } = await withPath();
    pc.setConnectionState('disconnected');
    s.timers.advance(9_000);
    pc.setConnectionState('connected');
    s.timers.advance(5_000);
    expect(left).not.toHaveBeenCalled();
    pc.setConnectionState('disconnected');
    s.timers.advance(10_000);
    expect(left).toHaveBeenCalledWith('student-1', 'recv_grace_expired');
  });

  it('restarts nothing when ICE recovers within 1500 ms, and runs the failure handling when it does not', async () => {
    const { s, iceFailure, pc } = await withPath('send-student-1');
    pc.setIceConnectionState('disconnected');
    s.timers.advance(1_400);
    pc.setIceConnectionState('connected');
    s.timers.advance(1_000);
    expect(iceFailure).not.toHaveBeenCalled();
    pc.setIceConnectionState('disconnected');
    s.timers.advance(1_500);
    expect(iceFailure).toHaveBeenCalledWith('student-1', 'disconnected', 'send-student-1');
  });

  it('ignores a timer armed before the last gate change', async () => {
    const { s, left, pc } = await withPath();
    pc.setConnectionState('disconnected');
    s.service.beginExplicitCleanup('screen-share-reset');
    s.service.endExplicitCleanup('screen-share-reset');
    s.timers.advance(10_000);
    expect(left).not.toHaveBeenCalled();
  });

  it('runs a deferred participant clean-up once, with ":recovery-deferred"', async () => {
    const { s, left } = await withPath();
    expect(s.service.pathRecovery.deferCleanup('student-1', 'recv_connection_failed', 3_000)).toBe(true);
    expect(s.service.pathRecovery.deferCleanup('student-1', 'recv_connection_failed', 3_000)).toBe(false);
    s.timers.advance(3_000);
    expect(left.mock.calls).toEqual([['student-1', 'recv_connection_failed:recovery-deferred']]);
    expect(s.service.pathRecovery.deferCleanup('student-1', 'recv_connection_failed:recovery-deferred', 3_000)).toBe(
      false,
    );
  });
});

describe('failed path report', () => {
  it.each([
    ['recv-teacher-1', 'STUDENT_TEACHER_PATH_CONNECTION_FAILED', 'teacher_broadcast'],
    ['send-teacher-1', 'STUDENT_UPLINK_CONNECTION_FAILED', 'student_thumbnail'],
  ])('a student reports %s', async (key, eventCode, lane) => {
    const s = setup();
    await s.service.initialize('student-1', 7, false, 'webrtc_p2p');
    (s.service.createPeerConnection(key) as unknown as FakePeerConnection).setConnectionState('failed');
    await vi.waitFor(() => expect(s.clients[0].sent).toHaveLength(1));
    expect(s.clients[0].sent).toEqual([
      {
        msgType: 75,
        body: {
          roomId: 7,
          sessionId: 'session_7',
          failedUpstreamId: 'teacher-1',
          clientId: 'student-1',
          eventCode,
          lane,
          phase: 'ice',
          cause: 'peer_connection_failed',
        },
      },
    ]);
  });

  it('is not sent by a teacher', async () => {
    const s = setup();
    await s.service.initialize('teacher-1', 7, true, 'webrtc_p2p');
    (s.service.createPeerConnection('recv-student-1') as unknown as FakePeerConnection).setConnectionState('failed');
    expect(s.clients[0].sent).toEqual([]);
  });
});

describe('recovery offer requests to the teacher', () => {
  it('drops a repeat within 2500 ms and retries once only', () => {
    const timers = new FakeTimers();
    const gated = new GatedTimers(timers, new ExplicitCleanupGate(timers.now));
    const sent: string[] = [];
    const requests = new TeacherRecoveryRequests(timers, gated, {
      send: (_teacher, reason) => sent.push(reason),
      pathRecovered: () => false,
      log: () => undefined,
    });
    expect(requests.request('teacher-1', 'recv_connection_failed', 'recvVideo')).toBe('dispatched');
    timers.advance(2_000);
    expect(requests.request('teacher-1', 'recv_connection_failed', 'recvVideo')).toBe('debounced');
    timers.advance(60_000);
    expect(sent).toEqual(['recv_connection_failed', 'recv_connection_failed_retry']);
    expect(requests.request('teacher-1', 'recv_connection_failed_retry_retry', 'recvVideo')).toBe('max-retries');
  });

  it('skips the retry when the path came up meanwhile', () => {
    const timers = new FakeTimers();
    const gated = new GatedTimers(timers, new ExplicitCleanupGate(timers.now));
    const sent: string[] = [];
    const requests = new TeacherRecoveryRequests(timers, gated, {
      send: (_teacher, reason) => sent.push(reason),
      pathRecovered: () => true,
      log: () => undefined,
    });
    requests.request('teacher-1', 'dc_open_watchdog_recovery', 'send');
    timers.advance(10_000);
    expect(sent).toEqual(['dc_open_watchdog_recovery']);
  });
});

describe('stale answers', () => {
  it('storm at the fifth within a minute, not when spread wider', () => {
    const timers = new FakeTimers();
    const tracker = new StaleAnswerTracker(timers.now);
    const spread = [0, 1, 2, 3].map(() => {
      const stormed = tracker.record('send-student-1');
      timers.advance(20_000);
      return stormed;
    });
    expect(spread).toEqual([false, false, false, false]);
    expect(tracker.record('send-student-1')).toBe(false); // the first of these fell out of the window
    const burst = [0, 1, 2, 3, 4].map(() => tracker.record('send-student-2'));
    expect(burst).toEqual([false, false, false, false, true]);
  });
});

describe("a student's teacher-share connection", () => {
  const NATIVE_OFFER = readFileSync(
    join(__dirname, '../teacher-share/fixtures/native-broadcast-offer.sdp'),
    'utf8',
  ).replace('a=mid:video0', 'a=mid:video0\r\na=msid:halvorn-broadcast-7 teacher-broadcast-video');
  const share = {
    negotiationId: 'n-1',
    lineageId: 'l-1',
    phase: 'REALTIME',
    generation: 1,
    epoch: 1,
    contract: 'teacher-broadcast-primary',
    teacherShareSessionId: 's9',
    contractSessionId: contractSessionIdFor('teacher-1', 's9'),
    activeLaneId: activeLaneIdFor('teacher-1', 's9'),
  };
  const shareRecord = (type: string, sdp?: string) =>
    ({ type, fromId: 'teacher-1', toId: 'student-1', sdp, negotiationMetadata: share }) as unknown as SignalingRecord;

  it('projects the video track, sends its candidates to the teacher, and a stop closes it and clears the share', async () => {
    const s = setup();
    await s.service.initialize('student-1', 7, false, 'webrtc_p2p');
    const client = s.clients[0];
    await client.callbacks.onTeacherShareOffer!(shareRecord('teacher-share-offer', NATIVE_OFFER));
    const key = buildRecvShareKey('teacher-1', 's9');
    const pc = s.service.getPeerConnection(key) as unknown as FakePeerConnection;
    expect(pc.remoteDescription?.sdp).toBe(NATIVE_OFFER);
    expect(client.answers.map((a) => a.toId)).toEqual(['teacher-1']);

    const track = {
      kind: 'video',
      id: 'v1',
      readyState: 'live',
      muted: false,
      enabled: true,
      addEventListener: vi.fn(),
    };
    const stream = { id: 'halvorn-broadcast-7', getTracks: () => [track], getVideoTracks: () => [track] };
    // The engine's receiver gets the smallest jitter buffer it offers.
    const receiver = { jitterBufferTarget: null as number | null };
    pc.emit('track', { track, streams: [stream], receiver });
    expect(receiver.jitterBufferTarget).toBe(0);
    const source = () => queryTeacherShareRenderSourceSnapshot(s.service.records.stores, 'teacher-1');
    expect(source().projection).toMatchObject({ streamId: 'halvorn-broadcast-7', renderState: 'ready' });
    expect(source().renderable).toBe(true);

    const candidate = { candidate: 'candidate:1 1 udp 1 127.0.0.1 5000 typ host', sdpMid: 'video0', sdpMLineIndex: 0 };
    const relay = {
      candidate: 'candidate:2 1 udp 1 198.51.100.9 3478 typ relay raddr 0.0.0.0 rport 0',
      sdpMid: 'video0',
    };
    pc.emit('icecandidate', { candidate: { ...relay, toJSON: () => relay } });
    pc.emit('icecandidate', { candidate: { ...candidate, toJSON: () => candidate } });
    pc.emit('icecandidate', { candidate: null });
    // Candidates pass the LAN interop policy on their way out: the relay one never leaves.
    await vi.waitFor(() => expect(client.candidates).toHaveLength(1));
    expect(client.candidates).toEqual([
      {
        toId: 'teacher-1',
        candidate: { ...candidate, usernameFragment: null },
        metadata: expect.objectContaining({ teacherShareSessionId: 's9' }),
      },
    ]);

    await client.callbacks.onTeacherShareStop!(shareRecord('teacher-share-stop'));
    expect(pc.closed).toBe(true);
    expect(s.service.getPeerConnection(key)).toBeNull();
    expect(source().renderable).toBe(false);
    expect(source().projection).toBeNull();
    expect(s.service.reception.getLastStopSignal('teacher-1')?.teacherShareSessionId).toBe('s9');
  });

  it("keeps the share under its receive key, and a failing share path leaves the student's own uplink alone", async () => {
    const s = setup();
    await s.service.initialize('student-1', 7, false, 'webrtc_p2p');
    const client = s.clients[0];
    const uplink = new FakePeerConnection({});
    s.service.peerConnections.set('send-teacher-1', uplink as never);
    await client.callbacks.onTeacherShareOffer!(shareRecord('teacher-share-offer', NATIVE_OFFER));
    expect(s.service.getPeerConnectionKeys()).toEqual(['send-teacher-1', 'recv-share-teacher-1:s9']);
    const share = s.service.getPeerConnection('recv-share-teacher-1:s9') as unknown as FakePeerConnection;
    share.setConnectionState('failed');
    await flush();
    expect(s.service.getPeerConnectionKeys()).toEqual(['send-teacher-1']);
    expect(uplink.closed).toBe(false);
    expect(client.requests).toEqual([]);
  });

  it("takes a share's offer and stop only from the room's host, by the service's sender stamp", async () => {
    const s = setup();
    await s.service.initialize('student-1', 7, false, 'webrtc_p2p');
    const client = s.clients[0];
    const from = (fromId: string, type: string, sdp?: string) =>
      ({ ...shareRecord(type, sdp), fromId }) as SignalingRecord;

    // Another teacher account and a classmate offer a share shaped like the host's: no share connection, no answer.
    for (const other of ['teacher-2', 'student-2']) {
      await client.callbacks.onTeacherShareOffer!(from(other, 'teacher-share-offer', NATIVE_OFFER));
      expect(s.service.getPeerConnection(buildRecvShareKey(other, 's9'))).toBeNull();
    }
    expect(client.answers).toEqual([]);
    // A plain offer of the same shape from a teacher who is not the host opens no share either.
    await client.callbacks.onOffer!(from('teacher-2', 'offer', NATIVE_OFFER));
    expect(s.service.getPeerConnectionKeys().filter((key) => key.includes('s9'))).toEqual([]);

    await client.callbacks.onTeacherShareOffer!(shareRecord('teacher-share-offer', NATIVE_OFFER));
    const key = buildRecvShareKey('teacher-1', 's9');
    const pc = s.service.getPeerConnection(key) as unknown as FakePeerConnection;
    expect(pc).not.toBeNull();
    // Only the host's applied offer is observed by the negotiation authority, on its path.
    expect(s.service.negotiationAuthority.getObservation(key)).toMatchObject({
      direction: 'remote',
      participantId: 'teacher-1',
    });
    expect(s.service.negotiationAuthority.getObservation(buildRecvShareKey('teacher-2', 's9'))).toBeNull();

    // A stop of the host's share from anyone else leaves it open, as does any stop while no host is known.
    for (const other of ['teacher-2', 'student-2']) {
      await client.callbacks.onTeacherShareStop!(from(other, 'teacher-share-stop'));
    }
    s.room.hostId = null;
    await client.callbacks.onTeacherShareStop!(shareRecord('teacher-share-stop'));
    expect(pc.closed).toBe(false);
    expect(s.service.reception.getLastStopSignal('teacher-1')).toBeNull();

    s.room.hostId = 'teacher-1';
    await client.callbacks.onTeacherShareStop!(shareRecord('teacher-share-stop'));
    expect(pc.closed).toBe(true);
    expect(s.service.getPeerConnection(key)).toBeNull();
  });
});

describe("a student's receive context", () => {
  it("commits its host teacher's context, acknowledges it, and forgets it when that teacher leaves", async () => {
    const s = setup();
    await s.service.initialize('student-1', 7, false, 'webrtc_p2p');
    const client = s.clients[0];
    const context = {
      ...buildEnvelope({
        studentId: 'student-1',
        sessionId: '7',
        seed: { teacherId: 'teacher-1', lineageId: 'lin-1', epoch: 1, targetBaseline: 'dc-only' },
      }),
      type: 'handshake',
      fromId: 'teacher-1',
      toId: 'student-1',
    } as unknown as SignalingRecord;
    await client.callbacks.onTeacherReceiveContext!(context);
    expect(s.service.receiveContexts.student.getCommitted('teacher-1')?.context.epoch).toBe(1);
    // The uplink's start is reported to the teacher's ledger before the acknowledgement.
    expect(client.receiveContexts).toEqual([
      {
        toId: 'teacher-1',
        context: expect.objectContaining({
          subtype: 'teacher_receive_context_status',
          status: 'startup_started',
          lineageId: 'lin-1',
        }),
      },
      {
        toId: 'teacher-1',
        context: expect.objectContaining({ subtype: 'teacher_receive_context_ack', duplicate: false }),
      },
    ]);
    // Without a share there is nothing to send yet: the share's own start opens the lane.
    expect(s.log.info).toHaveBeenCalledWith(
      '[OrvelWebRTCService] Uplink action waits for the share',
      expect.objectContaining({ action: 'surveillance-startup' }),
    );

    // The room poll sees the send path up: streaming is reported once; a send path of a non-host reports nothing.
    const pc = new FakePeerConnection({});
    pc.connectionState = 'connected';
    s.service.tables.peerConnections.set('send-teacher-1', pc as never);
    s.timers.advance(3 * ROOM_POLL_INTERVAL_MS);
    const statuses = () =>
      client.receiveContexts
        .map((sent) => sent.context as Record<string, unknown>)
        .filter((sent) => sent.subtype === 'teacher_receive_context_status')
        .map((sent) => [sent.status, sent.nativeActiveOwnerState]);
    expect(statuses()).toEqual([
      ['startup_started', null],
      ['streaming_active', 'surveillance_active'],
    ]);

    s.service.notifyParticipantLeft('teacher-1');
    expect(s.service.receiveContexts.student.getCommitted('teacher-1')).toBeNull();
  });

  it("a student who leaves the room takes its receive path's waiting work with it", async () => {
    const s = setup();
    await s.service.initialize('teacher-1', 7, true, 'webrtc_p2p');
    const forget = vi.spyOn(s.service.receivePathState, 'forget');
    s.service.notifyParticipantLeft('student-2');
    expect(forget).toHaveBeenCalledWith('student-2');
  });

  it('ends with the service: a context committed before a destroy is new again afterwards', async () => {
    const s = setup();
    await s.service.initialize('student-1', 7, false, 'webrtc_p2p');
    const context = {
      ...buildEnvelope({
        studentId: 'student-1',
        sessionId: '7',
        seed: { teacherId: 'teacher-1', lineageId: 'lin-1', epoch: 1, targetBaseline: 'dc-only' },
      }),
      type: 'handshake',
      fromId: 'teacher-1',
      toId: 'student-1',
    } as unknown as SignalingRecord;
    await s.clients[0].callbacks.onTeacherReceiveContext!(context);
    await s.service.destroy('test');
    expect(s.service.receiveContexts.student.getCommitted('teacher-1')).toBeNull();
    expect(s.service.receiveContexts.lifecycle.isBaselineCommitted('student-1')).toBe(false);
  });
});

describe('whiteboard messages', () => {
  it('go out on a "whiteboard-control" channel of the participant\'s connection, queued until it opens', () => {
    const { service } = setup();
    const sent: string[] = [];
    const handlers: Record<string, () => void> = {};
    const channel = {
      label: '',
      readyState: 'connecting',
      binaryType: 'blob',
      send: (text: string) => void sent.push(text),
      close: () => undefined,
      addEventListener: (name: string, fn: () => void) => void (handlers[name] = fn),
    };
    const carrier = {
      connectionState: 'connected',
      signalingState: 'stable',
      localDescription: { sdp: 'm=application 9 UDP/DTLS/SCTP webrtc-datachannel' },
      createDataChannel: (label: string) => Object.assign(channel, { label }),
      close: () => undefined,
      addEventListener: () => undefined,
    };
    service.peerConnections.set('send-whiteboard-1', carrier as never);
    expect(service.sendWhiteboardStrokeMessage('whiteboard-1', { p: 1 })).toBe(true);
    expect(service.sendWhiteboardImageMessage('whiteboard-1', { type: 'drawing-image-add', id: 'a' })).toBe(true);
    expect(channel.label).toBe('whiteboard-control');
    channel.readyState = 'open';
    handlers.open();
    expect(sent.map((text) => JSON.parse(text).type)).toEqual(['drawing-stroke', 'drawing-image-add']);
    expect(service.sendWhiteboardClearMessage('whiteboard-2', null)).toBe(false);
  });
});

describe('a thumbnail received in the process of its sender', () => {
  const packet = (cid: string) => writeSurveillancePacket({ cid, ts: 5, fmt: 'jpeg' }, new Uint8Array(2_000).fill(7));

  it.each([
    ["the student's own chain", 'student-1', 'teacher-1', true],
    ["a classmate's packet", 'student-2', 'teacher-1', false],
    ['a chain of the send path to another teacher', 'student-1', 'teacher-2', false],
  ])("resolves the send path's first-frame acknowledgement for %s only", async (_name, sender, teacherId, resolved) => {
    const s = setup({ thumbnails: { handleDataChannelThumbnail: () => null, noteVisibility: () => undefined } });
    await s.service.initialize('teacher-1', 7, true, 'webrtc_p2p');
    const chains = s.service.resumeChains;
    chains.acknowledge(
      {
        clientId: 'student-1',
        chainId: 'thumbnail-resume:student-1:teacher-1:3',
        epoch: 3,
        mode: 'count:4',
        teacherId,
        rerequestCount: 0,
      },
      s.timers.now(),
    );
    const acknowledged = vi.spyOn(s.service.thumbnailResume, 'acknowledgeReceipt');
    expect(s.service.thumbnailReception.receive(sender, 2, packet(sender))).toBe(true);
    expect(acknowledged.mock.calls).toEqual(resolved ? [['teacher-1']] : []);
    expect(chains.expectation(teacherId) === null).toBe(resolved);
    if (resolved) expect(chains.get('student-1', 3)?.status).toBe('completed');
  });
});

describe('realtime readiness', () => {
  it('counts a realtime stream only while its video track is live', () => {
    const s = setup();
    const track = { kind: 'video', readyState: 'live', stop: () => undefined };
    s.service.tables.remoteStreams.set('recv-rt-s1', { getTracks: () => [track] });
    s.service.tables.remoteStreams.set('s2', { getTracks: () => [{ ...track }] });
    expect(s.service.hasLiveRealtimeStream('s1')).toBe(true);
    // A stream under the bare id is not the realtime path; an ended track (a restarted student's old stream) is none.
    expect(s.service.hasLiveRealtimeStream('s2')).toBe(false);
    track.readyState = 'ended';
    expect(s.service.hasLiveRealtimeStream('s1')).toBe(false);
  });
});

describe('drawing channels', () => {
  const channel = (label: string) => ({
    label,
    readyState: 'connecting',
    binaryType: 'blob',
    send: vi.fn(),
    close: vi.fn(),
    addEventListener: vi.fn(),
  });

  it("takes up a partner's drawing channel on a path or on the status lane, and drops them when destroyed", async () => {
    let take: ((clientId: string, c: ReturnType<typeof channel>) => void) | null = null;
    const s = setup({
      statusLaneCarrier: { connectionTo: () => null, onOtherChannel: (given) => ((take = given), () => undefined) },
    });
    const pc = s.service.createPeerConnection('recv-student-1') as unknown as FakePeerConnection;
    pc.emit('datachannel', { channel: channel('quality-control') });
    expect(s.service.whiteboard.getChannelCount()).toBe(0);
    const onPath = channel('whiteboard-control');
    pc.emit('datachannel', { channel: onPath });
    take!('student-2', channel('whiteboard-control'));
    expect(s.service.whiteboard.stats().channels).toEqual({
      'whiteboard-recv-student-1': 'connecting',
      'whiteboard-recv-student-2': 'connecting',
    });
    await s.service.destroy('test');
    expect(s.service.whiteboard.getChannelCount()).toBe(0);
    expect(onPath.close).toHaveBeenCalled();
  });
});
