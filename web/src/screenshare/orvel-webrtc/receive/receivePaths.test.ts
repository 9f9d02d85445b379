import { describe, expect, it, vi } from 'vitest';
import { FakeTimers } from '../../../testing/fakeTimers';
import { writeSurveillancePacket } from '../../lanes/surveillancePacket';
import type { ActiveStreamRecord } from '../../manager/activeStreams';
import type { ShareNotification } from '../../manager/ports';
import { decidePhaseGuard } from '../negotiation/guards';
import { StreamProjection, startedNotice, type ProjectionHost } from './projection';
import {
  REVERSE_SURVEILLANCE_METADATA,
  STALE_ATTACH_RECOVERY_MS,
  TeacherReceivePaths,
  type BaselineView,
  type ReceivePathsHost,
} from './receivePaths';
import { TeacherThumbnailReception, UNPARSABLE_PACKET, type ThumbnailHandoff } from './thumbnailReception';

const S = 'student-1';
const silentLog = () => ({ info: vi.fn(), warn: vi.fn() });

const baseline = (patch: Partial<BaselineView> = {}): BaselineView => ({
  shape: 'dc-only',
  lineageId: 'lin-2',
  epoch: 2,
  contractSessionId: 'contract-2',
  authorityKey: 'key-2',
  activeLaneId: 'lane-2',
  expectedPhase: 'SURVEILLANCE',
  useCase: 'initial-attach',
  ...patch,
});

function paths(overrides: Partial<ReceivePathsHost> = {}) {
  const timers = new FakeTimers();
  let current: BaselineView | null = baseline();
  const host: ReceivePathsHost = {
    timers,
    log: silentLog(),
    baseline: () => current,
    hasLiveVideoTrack: () => false,
    lastTrackActivityAt: () => null,
    connectionStates: () => ({ connection: 'connected', ice: 'connected' }),
    hasSignaling: () => true,
    sentQualityMode: () => null,
    realtimeAttachAuthoritative: () => false,
    surveillanceAttemptActive: () => true,
    restoreVerdictExists: () => true,
    surveillanceChannelOpen: () => false,
    restoreDescriptorExists: () => true,
    reverseRequestAllowed: () => true,
    sendRequestOffer: vi.fn(async () => true),
    closeReceivePath: vi.fn(),
    requestTeacherShareOffer: vi.fn(),
    transientHoldMs: 4_000,
    iceRestartDelayMs: 1_500,
    ...overrides,
  };
  return {
    receive: new TeacherReceivePaths(host),
    host,
    timers,
    setBaseline: (next: BaselineView | null) => void (current = next),
  };
}

describe('receive keys', () => {
  it.each([
    ['a video baseline', baseline({ shape: 'video' }), 'recv-rt-student-1'],
    ['a thumbnail baseline', baseline(), 'recv-student-1'],
    ['no baseline', null, 'recv-student-1'],
  ])('%s', (_name, view, key) => {
    const p = paths();
    p.setBaseline(view);
    expect(p.receive.currentReceiveKey(S)).toBe(key);
    expect(p.receive.currentReceiveKey('teacher-x')).toBe('recv-teacher-x');
  });

  it.each([
    ['a video m-line without a baseline', null, 'v=0\r\nm=video 9 UDP\r\n', {}, 'recv-rt-student-1'],
    ['a thumbnail baseline', baseline(), 'v=0\r\nm=application 9\r\n', {}, 'recv-student-1'],
    ['the target baseline of the metadata', null, 'v=0', { targetBaseline: 'video' }, 'recv-rt-student-1'],
    ['the expected phase of the metadata', null, 'v=0', { expectedPhase: 'SURVEILLANCE' }, 'recv-student-1'],
    ['the incoming phase', null, 'v=0', { phase: 'REALTIME' }, 'recv-rt-student-1'],
  ])('an offer lands in the scope of %s', (_name, view, sdp, metadata, key) => {
    const p = paths();
    p.setBaseline(view);
    expect(p.receive.ingressKeyOf(S, sdp, metadata)).toBe(key);
  });
});

describe('the phase guard over the committed ingress', () => {
  it.each([
    [
      'an offer of the retired realtime session is stale',
      baseline(),
      { contractSessionId: 'rt-old', lineageId: 'lin-2', generation: 2 },
      { admit: false, reason: 'STALE_SESSION' },
    ],
    [
      'a newer lineage while realtime is expected is of the wrong phase',
      baseline({ shape: 'video' }),
      { contractSessionId: 'contract-2', lineageId: 'lin-3', generation: 3 },
      { admit: false, reason: 'WRONG_PHASE' },
    ],
    [
      'an older generation is stale',
      baseline(),
      { contractSessionId: 'contract-2', lineageId: 'lin-2', generation: 1 },
      { admit: false, reason: 'STALE_SESSION' },
    ],
    [
      "the ingress's own session, lineage and generation is admitted",
      baseline(),
      { contractSessionId: 'contract-2', lineageId: 'lin-2', generation: 2 },
      { admit: true },
    ],
  ])('%s', (_name, view, metadata, verdict) => {
    const p = paths();
    p.setBaseline(view);
    p.receive.retireRealtimeSession(S, 'rt-old');
    const decision = decidePhaseGuard({
      phase: 'SURVEILLANCE',
      realtimeReceiveExists: true,
      ingress: p.receive.receiveIngress(S),
      metadata,
    });
    expect(decision).toMatchObject(verdict);
  });
});

describe('candidates before the offer', () => {
  it('are kept in arrival order and handed over once after the offer; a new fence drops the older ones', () => {
    const p = paths();
    const applied: string[] = [];
    expect(p.receive.queueBeforeOffer(S, { candidate: 'c1', sdpMid: '0' })).toBe(true);
    p.setBaseline(baseline({ epoch: 3, contractSessionId: 'contract-3' }));
    p.receive.queueBeforeOffer(S, { candidate: 'c2', sdpMid: '0' });
    p.receive.queueBeforeOffer(S, { candidate: 'c3', sdpMid: '0' });
    // The offer arrives and is applied; only then do the candidates go in.
    p.receive.rebindOnOffer(S);
    applied.push('offer');
    for (const candidate of p.receive.takeAfterOffer(S)) applied.push(String(candidate.candidate));
    expect(applied).toEqual(['offer', 'c2', 'c3']);
    expect(p.receive.takeAfterOffer(S)).toEqual([]);
    p.setBaseline(null);
    expect(p.receive.queueBeforeOffer(S, { candidate: 'c4' })).toBe(false);
  });

  it.each([
    ['a receive fence, native broadcast on', baseline(), true, false],
    ['no receive fence, native broadcast on', null, true, true],
    ['no receive fence, native broadcast off', null, false, false],
  ])("bind the native broadcast's pending candidates to its fence on an offer only with %s", (_n, view, on, bound) => {
    const bind = vi.fn();
    const p = paths({ nativeBroadcastEnabled: () => on, bindNativePendingIce: bind });
    p.setBaseline(view);
    p.receive.rebindOnOffer(S);
    expect(bind.mock.calls).toEqual(bound ? [[S]] : []);
  });
});

describe('a receive channel that opens while video is expected', () => {
  it('brings one close and one reverse request 2,500 ms later when no video arrived, none when it did', () => {
    let video = false;
    const p = paths({ realtimeAttachAuthoritative: () => true, hasLiveVideoTrack: () => video });
    p.receive.onReceiveChannelOpen(S, 'recv-rt-student-1');
    p.receive.onReceiveChannelOpen(S, 'recv-rt-student-1');
    p.timers.advance(STALE_ATTACH_RECOVERY_MS - 1);
    expect(p.host.requestTeacherShareOffer).not.toHaveBeenCalled();
    p.timers.advance(1);
    expect(p.host.closeReceivePath).toHaveBeenCalledTimes(1);
    expect(p.host.requestTeacherShareOffer).toHaveBeenCalledTimes(1);
    p.timers.advance(10_000);
    expect(p.host.requestTeacherShareOffer).toHaveBeenCalledTimes(1);

    video = true;
    p.receive.onReceiveChannelOpen(S, 'recv-rt-student-1');
    p.timers.advance(STALE_ATTACH_RECOVERY_MS);
    expect(p.host.requestTeacherShareOffer).toHaveBeenCalledTimes(1);
  });

  it('waits for nothing when a thumbnail is expected', () => {
    const p = paths();
    p.receive.onReceiveChannelOpen(S, 'recv-student-1');
    p.timers.advance(10_000);
    expect(p.host.closeReceivePath).not.toHaveBeenCalled();
    expect(p.receive.evidenceOf(S)?.source).toBe('datachannel.open');
  });
});

describe('the reverse surveillance offer request', () => {
  it.each([
    ['everything in place', {}, true],
    ['no surveillance attempt', { surveillanceAttemptActive: () => false }, false],
    ['an open channel', { surveillanceChannelOpen: () => true }, false],
    ['no restore descriptor', { restoreDescriptorExists: () => false }, false],
    ['a refusing authority', { reverseRequestAllowed: () => false }, false],
  ])('%s', async (_name, overrides, sent) => {
    const p = paths(overrides as Partial<ReceivePathsHost>);
    expect(await p.receive.requestReverseSurveillanceOffer(S, 'test')).toBe(sent);
    expect(vi.mocked(p.host.sendRequestOffer).mock.calls).toEqual(
      sent ? [[S, { ...REVERSE_SURVEILLANCE_METADATA, reason: 'test' }]] : [],
    );
  });
});

describe('the reuse veto', () => {
  it('vetoes a path that churned without fresh inbound progress only', () => {
    let live = false;
    const p = paths({
      connectionStates: () => ({ connection: 'disconnected', ice: 'disconnected' }),
      hasLiveVideoTrack: () => live,
    });
    expect(p.receive.reuseVeto(S, 'recv-rt-student-1')).toBeNull();
    p.receive.noteEvidence(S, 'connection.connected');
    expect(p.receive.reuseVeto(S, 'recv-rt-student-1')).toBe('recent_connected_churn_without_fresh_inbound_progress');
    live = true;
    expect(p.receive.reuseVeto(S, 'recv-rt-student-1')).toBeNull();
  });
});

describe("publishing a student's stream", () => {
  function projection(list: ActiveStreamRecord[] = []) {
    const notifications: ShareNotification[] = [];
    const manager = {
      handleNotification: vi.fn(async (n: ShareNotification) => {
        notifications.push(n);
        for (const entry of (n.activeStreams ?? []) as ActiveStreamRecord[]) list.push(entry);
      }),
      getActiveStreams: () => list,
    };
    const host: ProjectionHost = {
      now: () => 1_000,
      log: silentLog(),
      roomId: () => 7,
      clientProfile: (id) => ({ type: 'student', userName: id === S ? '김학생' : id }),
      inRoom: () => true,
      videoExpected: () => false,
      realtimeReady: () => false,
      remoteStream: () => null,
      realtimeSessionKey: () => null,
      receiverSessionId: () => null,
      authority: () => null,
      expectedSource: () => 'dc-thumbnail',
      timers: new FakeTimers(),
      gateGeneration: () => 0,
      explicitCleanupRunning: () => false,
      nativeKeyframeBoostAt: () => null,
      requestNativeKeyframe: () => undefined,
      activeStreams: new Set(),
      manager: () => manager,
    };
    return { projection: new StreamProjection(host), manager, notifications, host };
  }

  it('notifies the manager once for the same stream published twice, and again once the manager dropped it', async () => {
    const list: ActiveStreamRecord[] = [];
    const p = projection(list);
    const request = { source: 'dc-thumbnail', runtimeSessionKey: 'recv-student-1' };
    const [first, second] = await Promise.all([
      p.projection.notifyScreenShareStarted(S, request),
      p.projection.notifyScreenShareStarted(S, request),
    ]);
    expect([first, second]).toEqual([true, false]);
    expect(await p.projection.notifyScreenShareStarted(S, request)).toBe(false);
    expect(p.notifications).toHaveLength(1);
    expect(p.notifications[0]).toMatchObject({
      roomId: 7,
      eventType: 'start',
      clientId: S,
      multicastIp: '',
      multicastPort: 0,
      message: startedNotice('김학생'),
    });
    expect(p.notifications[0].message).toBe('김학생님이 화면 공유를 시작했습니다');
    expect(p.notifications[0].activeStreams).toHaveLength(1);
    expect(p.notifications[0].activeStreams?.[0]).toMatchObject({
      authoritativeSource: 'dc-thumbnail',
      networkMode: 'webrtc_p2p',
      renderState: 'ready',
      renderReason: 'dc-thumbnail-renderable:notify-screen-share-started',
      sessionId: 'recv-student-1',
    });
    list.length = 0;
    expect(await p.projection.notifyScreenShareStarted(S, request)).toBe(true);
    expect(p.notifications).toHaveLength(2);
    // A classmate's publication carries the whole list, so the manager keeps both.
    list.length = 0;
    list.push({ clientId: 'student-2', authoritativeSource: 'dc-thumbnail' });
    await p.projection.notifyScreenShareStarted('student-3', request);
    expect(p.notifications[2].activeStreams?.map((e) => (e as ActiveStreamRecord).clientId)).toEqual([
      'student-2',
      'student-3',
    ]);
  });

  it('reports a publication the manager does not reflect', async () => {
    const p = projection();
    p.manager.handleNotification.mockImplementation(async () => undefined);
    expect(await p.projection.notifyScreenShareStarted(S, { source: 'dc-thumbnail', runtimeSessionKey: 'k' })).toBe(
      false,
    );
    expect(p.host.log.warn).toHaveBeenCalledWith(
      expect.stringContaining('PROJECTION_COMMIT_MISSING_AFTER_NOTIFICATION'),
      expect.anything(),
    );
  });
});

describe('thumbnail packets at the teacher', () => {
  const image = Uint8Array.from({ length: 2_000 }, (_, i) => (i * 7 + 3) & 0xff);
  it.each([
    ['a packet of the lane peer', { cid: S, ts: 5, fmt: 'jpeg' }, true],
    ['a webp packet', { cid: S, ts: 5, fmt: 'webp' }, true],
    ["a packet naming a classmate's id", { cid: 'student-2', ts: 5, fmt: 'jpeg' }, false],
    ['an svg+xml picture', { cid: S, ts: 5, fmt: 'svg+xml' }, false],
    ['a packet without a format', { cid: S, ts: 5 }, false],
  ])('%s', (_name, metadata, taken) => {
    const handed: ThumbnailHandoff[] = [];
    const published: string[] = [];
    const log = silentLog();
    const reception = new TeacherThumbnailReception({
      now: () => 9_000,
      log,
      handleDataChannelThumbnail: (input) => void handed.push(input),
      noteVisibility: () => undefined,
      resumeChain: () => null,
      userNameOf: () => '김학생',
      noteEvidence: () => undefined,
      publish: (id) => void published.push(id),
    });
    expect(reception.receive(S, 2, writeSurveillancePacket(metadata, image))).toBe(taken);
    expect(handed.length).toBe(taken ? 1 : 0);
    expect(published).toEqual(taken ? [S] : []);
    if (taken) {
      expect(handed[0]).toMatchObject({
        clientId: S,
        userName: '김학생',
        timestamp: 5,
        epoch: 2,
        peerKey: 'recv-student-1',
        correlationId: 'student-1:5',
        receivedAt: 9_000,
      });
      const fmt = String((metadata as { fmt?: string }).fmt);
      expect(handed[0].imageBase64).toBe(`data:image/${fmt};base64,${Buffer.from(image).toString('base64')}`);
      // The tile decodes the lane's own bytes: the picture's slice of the packet, never copied or re-read.
      expect(handed[0].imageBytes).toEqual(image);
    } else {
      expect(log.warn).toHaveBeenCalledWith(expect.stringContaining(UNPARSABLE_PACKET), expect.anything());
    }
  });

  it('drops bytes that are no packet', () => {
    const log = silentLog();
    const handed: unknown[] = [];
    const reception = new TeacherThumbnailReception({
      now: () => 0,
      log,
      handleDataChannelThumbnail: (input) => void handed.push(input),
      noteVisibility: () => undefined,
      resumeChain: () => null,
      userNameOf: () => null,
      noteEvidence: () => undefined,
      publish: () => undefined,
    });
    expect(reception.receive(S, 1, new Uint8Array([1, 0, 200, 1, 2]))).toBe(false);
    expect(handed).toEqual([]);
  });
});
