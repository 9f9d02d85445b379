import { afterEach, describe, expect, it, vi } from 'vitest';
import type { SignalingRecord } from '../signaling';
import { OrvelWebRTCService, type OrvelWebRTCDeps } from './orvelWebRTCService';
import type { RealtimeSessionPort } from './studentRealtime';
import { flush, setup } from '../../testing/orvelWebRTCHarness';

afterEach(() => OrvelWebRTCService.resetInstance());

type StartParams = Parameters<RealtimeSessionPort['start']>[0];

function fakeSession(start: (params: StartParams) => Promise<string> = async () => 'v=0\r\nm=video 9 x\r\n') {
  const calls: string[] = [];
  let params: StartParams | null = null;
  const session = {
    start: vi.fn(async (p: StartParams) => {
      params = p;
      calls.push('start');
      return start(p);
    }),
    markOfferSignaled: vi.fn(() => void calls.push('signalled')),
    applyAnswer: vi.fn(async () => undefined),
    addRemoteIce: vi.fn(async () => 'applied'),
    setTargetBitrate: vi.fn(async () => undefined),
    pauseForWarm: vi.fn(async () => void calls.push('pause')),
    stop: vi.fn(async () => void calls.push('stop')),
  };
  return { session, calls, params: () => params! };
}

async function student(session: RealtimeSessionPort, overrides: Partial<OrvelWebRTCDeps> = {}) {
  const adapter = {
    startThumbnails: vi.fn(async () => true),
    stopThumbnails: vi.fn(async () => true),
    detach: vi.fn(),
    pause: () => false,
    resume: () => false,
    pauseForRealtime: vi.fn(async () => true),
    resumeAfterRealtime: vi.fn(async () => true),
  };
  const s = setup({ thumbnailAdapter: adapter, createRealtimeSession: () => session, ...overrides });
  s.room.clientIds = ['teacher-1', 'student-1'];
  await s.service.initialize('student-1', 7, false, 'webrtc_p2p');
  return { s, adapter, client: s.clients[0] };
}

const fromTeacher = (fields: Record<string, unknown>) =>
  ({ fromId: 'teacher-1', toId: 'student-1', ...fields }) as unknown as SignalingRecord;

describe("a student's realtime uplink", () => {
  it('pauses thumbnails, offers the native session to the teacher and routes the answer and candidates to it', async () => {
    const { session, calls, params } = fakeSession();
    const { s, adapter, client } = await student(session);
    expect(await s.service.startRealtimeVideoTrack('teacher-1')).toBe(true);
    expect(adapter.pauseForRealtime).toHaveBeenCalledTimes(1);
    expect(params()).toMatchObject({
      sessionId: 'sr-7-student-1-teacher-1',
      teacherPeerId: 'teacher-1',
      width: 1920,
      height: 1080,
      fps: 12,
      bitrate: 4_000_000,
    });
    expect(client.offers).toHaveLength(1);
    expect(client.offers[0]).toMatchObject({
      toId: 'teacher-1',
      metadata: { peerRole: 'student-native-uplink-offerer', contract: 'student-uplink-primary', phase: 'REALTIME' },
    });
    expect(calls).toEqual(['start', 'signalled']);

    params().onLocalIceCandidate({ candidate: 'candidate:1', sdpMid: '0', sdpMLineIndex: 0 });
    expect(client.iceCandidates).toEqual([
      {
        toId: 'teacher-1',
        candidate: { candidate: 'candidate:1', sdpMid: '0', sdpMLineIndex: 0 },
        metadata: expect.anything(),
      },
    ]);

    await client.callbacks.onAnswer!(fromTeacher({ type: 'answer', sdp: 'answer-sdp' }));
    expect(session.applyAnswer).toHaveBeenCalledWith('answer-sdp');
    const candidate = { candidate: 'candidate:2', sdpMid: '0', sdpMLineIndex: 0 };
    await client.callbacks.onIceCandidate!(fromTeacher({ type: 'ice_candidate', candidate }));
    expect(session.addRemoteIce).toHaveBeenCalledWith(candidate);
    // The teacher share's candidates name their share session and stay with the share.
    await client.callbacks.onIceCandidate!(
      fromTeacher({ type: 'ice_candidate', candidate, negotiationMetadata: { teacherShareSessionId: 'ts-7' } }),
    );
    expect(session.addRemoteIce).toHaveBeenCalledTimes(1);

    await s.service.stopRealtimeVideoTrack('teacher-1');
    expect(calls.slice(2)).toEqual(['pause', 'stop']);
    expect(adapter.resumeAfterRealtime).toHaveBeenCalledTimes(1);
    expect(s.service.tables.nativeRealtimeSendSessions.size).toBe(0);
  });

  it.each([
    ['the capture ends', 'onEnded'],
    ['the peer fails', 'onPeerFailed'],
  ] as const)('goes back to thumbnails when %s', async (_case, event) => {
    const { session, params } = fakeSession();
    const { s, adapter } = await student(session);
    await s.service.startRealtimeVideoTrack('teacher-1');
    params()[event]!();
    await flush();
    expect(session.stop).toHaveBeenCalledTimes(1);
    expect(adapter.resumeAfterRealtime).toHaveBeenCalledTimes(1);
    expect(s.service.tables.nativeRealtimeSendSessions.size).toBe(0);
  });

  it('a failed start stops the session, resumes thumbnails and offers nothing', async () => {
    const { session } = fakeSession(async () => Promise.reject(new Error('no offer')));
    const { s, adapter, client } = await student(session);
    expect(await s.service.startRealtimeVideoTrack('teacher-1')).toBe(false);
    expect(session.stop).toHaveBeenCalledTimes(1);
    expect(adapter.resumeAfterRealtime).toHaveBeenCalledTimes(1);
    expect(client.offers).toEqual([]);
  });

  it('starts once while a start is in flight, and applies a target bitrate the teacher sent before', async () => {
    let finish: (sdp: string) => void = () => undefined;
    const { session } = fakeSession(() => new Promise((resolve) => (finish = resolve)));
    const { s } = await student(session);
    await s.service.studentRealtime.setTargetBitrate('teacher-1', 1_500_000);
    const first = s.service.startRealtimeVideoTrack('teacher-1');
    await flush();
    expect(await s.service.startRealtimeVideoTrack('teacher-1')).toBe(false);
    finish('m=video');
    expect(await first).toBe(true);
    expect(session.start).toHaveBeenCalledTimes(1);
    expect(session.setTargetBitrate).toHaveBeenCalledWith(1_500_000);
  });

  it('stays on thumbnails when the native realtime switch is off', async () => {
    const { session } = fakeSession();
    const { s, adapter } = await student(session, { flags: { PAKR_ORVEL_NATIVE_STUDENT_REALTIME: 'False' } });
    expect(await s.service.startRealtimeVideoTrack('teacher-1')).toBe(false);
    expect([session.start.mock.calls.length, adapter.pauseForRealtime.mock.calls.length]).toEqual([0, 0]);
  });
});
