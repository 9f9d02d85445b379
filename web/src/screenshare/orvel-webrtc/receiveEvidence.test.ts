// @vitest-environment jsdom
// The teacher's receive evidence and the recovery roads over it, through the service's own collaborators: no port
// of the service is replaced.
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { FakePeerConnection } from '../../testing/fakePeerConnection';
import { buildEnvelope } from '../receive-context/envelope';
import type { SignalingRecord } from '../signaling';
import { OrvelWebRTCService } from './orvelWebRTCService';
import type { MediaTrackLike } from './pathTables';
import { flush, setup } from '../../testing/orvelWebRTCHarness';
import { DISCONNECT_GRACE_PERIOD_MS, MUTED_TRACK_RECOVERY_COOLDOWN_MS } from './timing';

afterEach(() => OrvelWebRTCService.resetInstance());

async function teacher() {
  const s = setup({ readNativeGate: async () => false });
  await s.service.initialize('teacher-1', 7, true, 'webrtc_p2p');
  const path = (key: string) => {
    const pc = s.service.createPeerConnection(key) as unknown as FakePeerConnection;
    pc.connectionState = 'connected';
    pc.iceConnectionState = 'connected';
    return pc;
  };
  return { s, path };
}

const logged = (s: ReturnType<typeof setup>, text: string) =>
  s.log.info.mock.calls.filter((call) => String(call[0]).includes(text));

describe("a student's receive path on the teacher", () => {
  it('rides out a drop right after its picture arrived; a drop on stale evidence gets the grace and is cleaned', async () => {
    const { s, path } = await teacher();
    const pc = path('recv-student-1');
    pc.emit('datachannel', { channel: { readyState: 'open' } });
    s.timers.advance(1_000);
    pc.setConnectionState('disconnected');
    s.timers.advance(DISCONNECT_GRACE_PERIOD_MS + 1);
    expect(pc.closed).toBe(false);
    expect(logged(s, 'Receive path disconnect held')[0]?.[1]).toMatchObject({
      reason: 'recent_confirmed_recv_connected',
      remainingMs: 3_000,
    });

    // Back up (itself evidence), then quiet for longer than the hold: the next drop is a real one.
    pc.setConnectionState('connected');
    s.timers.advance(5_000);
    pc.iceConnectionState = 'disconnected';
    pc.setConnectionState('disconnected');
    s.timers.advance(DISCONNECT_GRACE_PERIOD_MS);
    expect(pc.closed).toBe(true);
    expect(s.service.getPeerConnectionKeys()).toEqual([]);
  });

  it('defers a participant clean-up while the evidence holds and runs it once afterwards', async () => {
    const { s, path } = await teacher();
    const pc = path('recv-student-1');
    pc.emit('datachannel', { channel: { readyState: 'open' } });
    s.timers.advance(2_500);
    expect(s.service.handleParticipantLeft('student-1', 'recv_grace_expired')).toBe('deferred');
    s.timers.advance(1_499);
    expect(pc.closed).toBe(false);
    s.timers.advance(1);
    expect(pc.closed).toBe(true);
  });

  it('forgets the evidence with the path: a student who comes back is not held by its old session', async () => {
    const { s, path } = await teacher();
    path('recv-student-1').emit('datachannel', { channel: { readyState: 'open' } });
    expect(s.service.receiveEvidence.holdRemainingMs('recv-student-1')).toBeGreaterThan(0);
    s.service.notifyParticipantLeft('student-1');
    expect(s.service.receiveEvidence.holdRemainingMs('recv-student-1')).toBe(0);
    expect(s.service.receiveEvidence.collector.getCompletionEvidenceSummary('student-1').source).toBeNull();
  });

  it('turns growing inbound video counters into steady evidence, and identical ones into nothing', async () => {
    const { s, path } = await teacher();
    const pc = path('recv-rt-student-1') as FakePeerConnection & { getStats(): Promise<unknown[]> };
    let frames = 10;
    pc.getStats = async () => [{ type: 'inbound-rtp', kind: 'video', framesDecoded: frames, bytesReceived: 100 }];
    const evidence = s.service.receiveEvidence;
    expect(await evidence.readInboundProgress('recv-rt-student-1')).toBe(10);
    await evidence.readInboundProgress('recv-rt-student-1');
    expect(evidence.collector.getSteadyStateEvidenceSummary('student-1').source).toBeNull();
    frames = 12;
    await evidence.readInboundProgress('recv-rt-student-1');
    expect(evidence.collector.getSteadyStateEvidenceSummary('student-1')).toMatchObject({
      source: 'stats.inbound-progress',
      evidenceAt: s.timers.now(),
    });
  });
});

describe('a muted realtime picture', () => {
  const mutedTrack = () => ({ kind: 'video', readyState: 'live', muted: true, stop: vi.fn() }) as MediaTrackLike;

  it('goes down the video-recovery road of a coherent video baseline, once per cool-down', async () => {
    const { s, path } = await teacher();
    s.service.negotiationAuthority.commitBaselineAuthority(
      'student-1',
      { expectedOfferShape: 'video', lineageId: 'lin-1', epoch: 3 },
      'test',
    );
    path('recv-rt-student-1');
    s.service.tables.remoteStreams.set('recv-rt-student-1', { getTracks: () => [mutedTrack()] });
    const sources = s.service.studentStreamSources();
    sources.requestVideoRecovery('student-1', 'video_track_muted');
    sources.requestVideoRecovery('student-1', 'video_track_muted');
    expect(logged(s, 'TEACHER_RECV_VIDEO_RECOVERY_REQUESTED')).toHaveLength(1);
    expect(s.service.receiveContexts.lifecycle.getSnapshot('student-1')).toMatchObject({
      source: 'teacher_recv_video_recovery',
    });
    s.timers.advance(MUTED_TRACK_RECOVERY_COOLDOWN_MS);
    sources.requestVideoRecovery('student-1', 'video_track_muted');
    expect(logged(s, 'TEACHER_RECV_VIDEO_RECOVERY_REQUESTED')).toHaveLength(2);
  });

  it('is declined without a video baseline: no start-up from scratch', async () => {
    const { s, path } = await teacher();
    path('recv-student-1');
    s.service.studentStreamSources().requestVideoRecovery('student-1', 'video_track_muted');
    await flush();
    expect(logged(s, 'TEACHER_RECV_VIDEO_RECOVERY_DECLINED')[0]?.[1]).toMatchObject({ baseline: null });
    expect(s.service.receiveContexts.lifecycle.getSnapshot('student-1')?.state).not.toBe('startup_inflight');
  });
});

describe('what the screen-share manager asks of the service', () => {
  it('cleans a stopped participant keeping its tile, and reports the share mode', async () => {
    const { s, path } = await teacher();
    expect(s.service.getCurrentShareMode()).toBe('none');
    const send = path('send-student-1');
    s.service.tables.activeStreams.add('student-1');
    expect(s.service.getCurrentShareMode()).toBe('surveillance');
    s.service.cleanupPeer('student-1', 'screen_share_stopped', { keepActiveStream: true });
    expect(send.closed).toBe(true);
    expect(s.service.tables.activeStreams.has('student-1')).toBe(true);

    s.service.tables.isRealtimeMode.add('send-teacher-9');
    path('send-teacher-9');
    expect(s.service.getCurrentShareMode()).toBe('realtime');
  });
});

describe("a student's recovery request to its teacher", () => {
  it('without a committed context is deferred; with a thumbnail context it asks for a surveillance offer', async () => {
    const s = setup({ readNativeGate: async () => false });
    await s.service.initialize('student-1', 7, false, 'webrtc_p2p');
    expect(s.service.dispatchRecoveryRequestOffer('teacher-1', 'lane-stalled')).toMatchObject({
      status: 'deferred',
      reason: 'baseline_missing',
    });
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
    expect(s.service.dispatchRecoveryRequestOffer('teacher-1', 'lane-stalled')).toMatchObject({
      status: 'dispatched',
      reason: 'surveillance_offer_requested',
      baseline: 'dc-only',
    });
    expect(s.clients[0].requests).toEqual([{ toId: 'teacher-1', reason: 'lane-stalled' }]);
  });
});
