// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeOrvel, reply, type FakeOrvel } from '../../testing/fakeOrvel';
import { FakePeerConnection, FakeSender } from '../../testing/fakePeerConnection';
import { noReceivePaths, type ReceiveEvidence } from './laterParts';
import { OrvelWebRTCService, type OrvelWebRTCDeps } from './orvelWebRTCService';
import type { MediaTrackLike } from './pathTables';
import { selectShareTargets } from './shareTargets';
import { flush, setup, type Setup } from '../../testing/orvelWebRTCHarness';

afterEach(() => OrvelWebRTCService.resetInstance());

// Evidence that holds nothing and owns nothing, for the roads that read only one of its answers.
const noReceiveEvidence: ReceiveEvidence = {
  holdRemainingMs: () => 0,
  clearTeacherReceiveContext: () => undefined,
  queueLifecycleSignal: () => undefined,
  acquireSurveillanceRestoreAuthority: () => 'unavailable',
  ownsTeacherPath: () => false,
  hasCoherentRealtimeTuple: () => false,
  clearStudent: () => undefined,
};

const track = (kind: string, readyState = 'live', muted = false) =>
  ({ kind, readyState, muted, stop: vi.fn() }) as MediaTrackLike & { stop: ReturnType<typeof vi.fn> };
const channel = (readyState: string) => ({ readyState, close: vi.fn() });
const thumbnailAdapter = () => ({
  startThumbnails: vi.fn(async () => true),
  stopThumbnails: vi.fn(async () => true),
  detach: vi.fn(),
  pause: () => false,
  resume: () => false,
  pauseForRealtime: vi.fn(async () => true),
  resumeAfterRealtime: vi.fn(async () => true),
});

function collaborators() {
  return {
    baseline: { clearParticipant: vi.fn(), markTerminal: vi.fn(), reset: vi.fn() },
    projection: { clearParticipant: vi.fn(), clearRecoverable: vi.fn(), clearAll: vi.fn() },
  };
}

async function started(role: 'teacher' | 'student', overrides: Partial<OrvelWebRTCDeps> = {}) {
  const spies = collaborators();
  const s = setup({ readNativeGate: async () => false, ...spies, ...overrides });
  await s.service.initialize(role === 'teacher' ? 'teacher-1' : 'student-1', 7, role === 'teacher', 'webrtc_p2p');
  const path = (key: string, states: Partial<Record<'connection' | 'ice', string>> = {}) => {
    const pc = s.service.createPeerConnection(key) as unknown as FakePeerConnection;
    pc.connectionState = states.connection ?? 'connected';
    pc.iceConnectionState = states.ice ?? 'connected';
    return pc;
  };
  return { s, ...spies, path, tables: s.service.tables };
}

describe('participant left, by reason', () => {
  it('a teacher drops both directions of a student for a dead receive path and keeps the shown stream', async () => {
    const { s, path, tables, projection, baseline } = await started('teacher');
    const send = path('send-student-1');
    const recv = path('recv-student-1', { connection: 'failed', ice: 'failed' });
    tables.activeStreams.add('student-1');
    expect(s.service.handleParticipantLeft('student-1', 'recv_connection_failed')).toBe('cleaned');
    expect([send.closed, recv.closed]).toEqual([true, true]);
    expect(s.service.getPeerConnectionKeys()).toEqual([]);
    // A recoverable reason does not announce a disconnection: the tile stays, only recoverable residue goes.
    expect(tables.activeStreams.has('student-1')).toBe(true);
    expect(projection.clearRecoverable).toHaveBeenCalledWith('student-1');
    expect(baseline.clearParticipant).not.toHaveBeenCalled();
  });

  it("a student keeps its uplink and the teacher's stream when only the receive path died", async () => {
    const { s, path, tables } = await started('student');
    const send = path('send-teacher-1', { connection: 'connecting', ice: 'checking' });
    const recv = path('recv-teacher-1', { connection: 'failed', ice: 'failed' });
    const video = track('video');
    tables.remoteStreams.set('teacher-1', { getTracks: () => [video] });
    expect(s.service.handleParticipantLeft('teacher-1', 'recv_connection_failed')).toBe('cleaned');
    expect(recv.closed).toBe(true);
    expect(send.closed).toBe(false);
    expect(s.service.getPeerConnectionKeys()).toEqual(['send-teacher-1']);
    expect(video.stop).not.toHaveBeenCalled();
  });

  it('a terminal reason takes everything and finalises: shown stream, baseline and projection', async () => {
    const { s, path, tables, projection, baseline } = await started('teacher');
    path('send-student-1');
    path('recv-rt-student-1');
    const video = track('video');
    tables.remoteStreams.set('student-1', { getTracks: () => [video] });
    tables.activeStreams.add('student-1');
    expect(s.service.handleParticipantLeft('student-1', 'room_exit')).toBe('cleaned');
    expect(s.service.residue().tables).toMatchObject({ lifecycleCauseByKey: 3 });
    expect(s.service.getPeerConnectionKeys()).toEqual([]);
    expect(video.stop).toHaveBeenCalled();
    expect(tables.activeStreams.size).toBe(0);
    expect(baseline.clearParticipant).toHaveBeenCalledWith('student-1');
    expect(projection.clearParticipant).toHaveBeenCalledWith('student-1');
  });

  it('with the native broadcast a send-scoped reason removes the native peer and leaves the receive path', async () => {
    const { s, path } = await started('teacher', { readNativeGate: async () => true });
    s.service.teacherSend.ctx.setup.queued.add('student-1');
    const remove = vi.spyOn(s.service.teacherSend.removal, 'removePeerState');
    const recv = path('recv-student-1');
    expect(s.service.handleParticipantLeft('student-1', 'send_connection_closed')).toBe('native-send-handled');
    expect(remove).toHaveBeenCalledWith('student-1', 'send_connection_closed');
    expect(recv.closed).toBe(false);
  });

  it('reports nothing to do for a participant without paths', async () => {
    const { s } = await started('teacher');
    expect(s.service.handleParticipantLeft('student-9', 'recv_grace_expired')).toBe('nothing');
  });

  it('the room service notice closes every path and finalises', async () => {
    const { s, path, tables, baseline, projection } = await started('teacher');
    const pcs = [path('send-student-1'), path('recv-student-1'), path('recv-rt-student-1')];
    tables.dataChannels.set('send-student-1', channel('open'));
    tables.activeStreams.add('student-1');
    tables.makingOffer.add('recv-student-1');
    // The teacher keeps a student's realtime stream under its receive key: it ends with the student, or a student
    // back under the same id would be shown its old stream.
    const video = track('video');
    tables.remoteStreams.set('recv-rt-student-1', { getTracks: () => [video] });
    s.service.notifyParticipantLeft('student-1');
    expect(pcs.map((pc) => pc.closed)).toEqual([true, true, true]);
    expect(video.stop).toHaveBeenCalled();
    expect(s.service.residue().tables).toEqual({});
    expect(baseline.clearParticipant).toHaveBeenCalledWith('student-1');
    expect(projection.clearParticipant).toHaveBeenCalledWith('student-1');
  });
});

describe('residue of a final teardown', () => {
  const residueWarnings = (s: Setup) =>
    s.log.warn.mock.calls.filter(([message]) => String(message).includes('TERMINATION_RESIDUE'));

  // A stream the teardown stopped comes back under another key of the student while the teardown runs, as a late
  // track event would bring it.
  async function leftWithLateStream(reason: string) {
    const { s, path, tables } = await started('teacher');
    path('send-student-1');
    path('recv-student-1');
    const video = track('video');
    video.stop.mockImplementation(() => tables.remoteStreams.set('recv-rt-student-1', { getTracks: () => [] }));
    tables.remoteStreams.set('student-1', { getTracks: () => [video] });
    tables.activeStreams.add('student-1');
    s.service.handleParticipantLeft('student-1', reason);
    return { s, tables };
  }

  it('is reported only when it is still there a second after the teardown', async () => {
    const { s } = await leftWithLateStream('room_exit');
    s.timers.advance(999);
    expect(residueWarnings(s)).toEqual([]);
    s.timers.advance(1);
    expect(residueWarnings(s)).toEqual([
      [
        expect.stringContaining('TERMINATION_RESIDUE'),
        expect.objectContaining({
          participantId: 'student-1',
          category: 'participant-left',
          residuals: ['streamArtifacts:recv-rt-student-1'],
        }),
      ],
    ]);
  });

  it('that went by the second look, or a teardown that is not final, reports nothing', async () => {
    const gone = await leftWithLateStream('room_exit');
    gone.tables.remoteStreams.delete('recv-rt-student-1');
    gone.s.timers.advance(1_000);
    expect(residueWarnings(gone.s)).toEqual([]);

    // "kicked" ends the participant's paths, but the termination classes know no final category for it.
    const recoverable = await leftWithLateStream('kicked');
    recoverable.s.timers.advance(1_000);
    expect(residueWarnings(recoverable.s)).toEqual([]);
  });

  it('a clean notice of a leaving participant arms no second look', async () => {
    const { s, path, tables } = await started('teacher');
    path('send-student-1');
    tables.activeStreams.add('student-1');
    const before = s.timers.count();
    s.service.notifyParticipantLeft('student-1');
    expect(s.timers.count()).toBe(before);
  });
});

describe('participant clean-up deferred for recovery', () => {
  it.each([
    ['a restart in progress', (t: Setup['service']['tables']) => t.restarting.add('recv-student-1'), 3_000],
    [
      // The receive evidence counts the answer too: its 4 s hold has 2 s left, shorter than the answer's grace.
      'an answer applied 2 s ago with ICE checking',
      (t: Setup['service']['tables'], now: number) => t.lastAnswerAppliedAt.set('recv-student-1', now - 2_000),
      2_000,
    ],
  ])('waits for %s, then runs once with ":recovery-deferred"', async (_what, arrange, waitMs) => {
    const { s, path, tables } = await started('teacher');
    const pc = path('recv-student-1', { connection: 'connecting', ice: 'checking' });
    arrange(tables, s.timers.now());
    const left = vi.spyOn(s.service, 'handleParticipantLeft');
    expect(s.service.handleParticipantLeft('student-1', 'recv_grace_expired')).toBe('deferred');
    s.timers.advance(waitMs - 1);
    expect(pc.closed).toBe(false);
    s.timers.advance(1);
    expect(left.mock.calls.map((c) => c[1])).toEqual(['recv_grace_expired', 'recv_grace_expired:recovery-deferred']);
    // Still recovering, but a clean-up is deferred once only.
    expect(pc.closed).toBe(true);
  });

  it('is dropped when the gate moved meanwhile', async () => {
    const { s, path, tables } = await started('teacher');
    const pc = path('recv-student-1');
    tables.recoveryInProgress.add('recv-student-1');
    s.service.handleParticipantLeft('student-1', 'recv_grace_expired');
    s.service.beginExplicitCleanup('class-end');
    s.service.endExplicitCleanup('class-end');
    s.timers.advance(20_000);
    expect(pc.closed).toBe(false);
  });

  it('under the monitoring hold runs later only while the same paths are in place', async () => {
    const jobs: (() => void)[] = [];
    const holdAwareCleanup = { shouldDefer: () => true, defer: (_key: string, job: () => void) => void jobs.push(job) };
    const { s, path } = await started('teacher', { holdAwareCleanup });
    const pc = path('recv-student-1');
    expect(s.service.handleParticipantLeft('student-1', 'recv_grace_expired')).toBe('deferred');
    expect(pc.closed).toBe(false);
    jobs[0]();
    expect(pc.closed).toBe(true);

    const replaced = path('recv-student-2');
    s.service.handleParticipantLeft('student-2', 'recv_grace_expired');
    s.service.peerConnections.set('recv-student-2', new FakePeerConnection(null) as never);
    jobs[1]();
    expect(replaced.closed).toBe(false);
  });
});

describe('disconnect grace', () => {
  it('is not armed for a path in realtime, and for one held by fresh receive evidence only once the hold ended', async () => {
    let heldMs = 4_000;
    const evidence = {
      ...noReceiveEvidence,
      holdRemainingMs: (key: string) => (key === 'recv-student-2' ? heldMs : 0),
    };
    const { s, path, tables } = await started('teacher', { evidence });
    tables.isRealtimeMode.add('recv-student-1');
    const paths = [path('recv-student-1'), path('recv-student-2'), path('recv-student-3')];
    for (const pc of paths) {
      pc.connectionState = 'disconnected';
      pc.iceConnectionState = 'disconnected';
      pc.setConnectionState('disconnected');
    }
    expect(s.service.residue().timers).toMatchObject({ disconnectTimers: 2 });
    heldMs = 0;
    s.timers.advance(10_000);
    expect(paths.map((pc) => pc.closed)).toEqual([false, false, true]);
    s.timers.advance(4_000);
    expect(paths.map((pc) => pc.closed)).toEqual([false, true, true]);
  });
});

describe('ICE failure handling', () => {
  it('restarts ICE on the path with an offer through the signalling client and pins the answer route', async () => {
    const { s, path, tables } = await started('teacher');
    const pc = path('recv-student-1', { ice: 'failed' });
    const result = await s.service.handleIceConnectionFailure('student-1', 'failed', 'recv-student-1');
    expect(result).toMatchObject({ status: 'restarted', peerKey: 'recv-student-1' });
    expect(pc.offerOptions).toEqual([{ iceRestart: true, offerToReceiveAudio: false, offerToReceiveVideo: true }]);
    expect(s.clients[0].offers).toEqual([
      {
        toId: 'student-1',
        sdp: pc.localDescription!.sdp,
        metadata: expect.objectContaining({ intent: 'ice-restart' }),
      },
    ]);
    expect(tables.answerRoutePins.get('student-1')).toBe('recv-student-1');
  });

  it('fails and unpins when the offer is not relayed', async () => {
    const { s, path, tables } = await started('teacher');
    path('send-student-1');
    s.clients[0].relayOffers = false;
    const result = await s.service.handleIceConnectionFailure('student-1', 'failed', 'send-student-1');
    expect(result).toMatchObject({
      status: 'failed',
      reason: 'restart_exception',
      details: { error: 'Failed to send ICE restart offer to: student-1' },
    });
    expect(tables.answerRoutePins.size).toBe(0);
    expect(tables.localOfferMetadataByPeer.size).toBe(0);
  });

  it('restarts the next key of the family when the requested one is gone', async () => {
    const { s, path } = await started('teacher');
    path('recv-rt-student-1');
    path('send-student-1');
    expect(await s.service.handleIceConnectionFailure('student-1', 'failed', 'recv-student-1')).toMatchObject({
      status: 'skipped',
      reason: 'cleanup_in_progress',
    });
  });

  it.each([
    ['no path at all', 'teacher', () => undefined, 'recv-student-1', 'peer_missing_from_service'],
    [
      'a closed path',
      'teacher',
      (p: Paths) => p('recv-student-1', { connection: 'closed' }),
      'recv-student-1',
      'peer_already_closed',
    ],
    [
      "a student's uplink while it receives the teacher",
      'student',
      (p: Paths) => (p('send-teacher-1'), p('recv-teacher-1')),
      'send-teacher-1',
      'no_current_authoritative_path',
    ],
  ] as const)('skips %s', async (_what, role, arrange, key, reason) => {
    const { s, path } = await started(role);
    arrange(path);
    const participant = key.replace(/^(send|recv)-/, '');
    expect(await s.service.handleIceConnectionFailure(participant, 'failed', key)).toMatchObject({
      status: 'skipped',
      reason,
    });
    expect(s.clients[0].offers).toEqual([]);
  });

  it("skips a student's teacher-share connection, which is none of a participant's paths", async () => {
    const { s, path } = await started('student');
    path('share-teacher-1:s1', { ice: 'failed' });
    expect(await s.service.handleIceConnectionFailure('', 'failed', 'share-teacher-1:s1')).toMatchObject({
      status: 'skipped',
      reason: 'peer_missing_from_service',
    });
    expect(s.clients[0].offers).toEqual([]);
  });

  it('a student under a video baseline asks its teacher for a fresh offer instead, and logs that once', async () => {
    const { s, path } = await started('student', { receivePaths: { ...noReceivePaths, baselineOf: () => 'video' } });
    path('recv-teacher-1', { ice: 'failed' });
    for (let i = 0; i < 2; i += 1) {
      expect(await s.service.handleIceConnectionFailure('teacher-1', 'failed', 'recv-teacher-1')).toMatchObject({
        status: 'skipped',
        reason: 'remote_offer_recovery_requested',
      });
    }
    expect(s.clients[0].requests).toEqual([
      { toId: 'teacher-1', reason: 'orvel_student_recv_ice_restart_request_teacher_offer' },
    ]);
    expect(s.log.info.mock.calls.filter((c) => String(c[0]).includes('ICE connection failure handled'))).toHaveLength(
      1,
    );
  });
});

type Paths = (key: string, states?: Partial<Record<'connection' | 'ice', string>>) => FakePeerConnection;

describe('recovery offer dispatch', () => {
  const evidence = (authority: 'taken' | 'unavailable'): ReceiveEvidence => ({
    ...noReceiveEvidence,
    queueLifecycleSignal: vi.fn(),
    acquireSurveillanceRestoreAuthority: () => authority,
  });

  it.each([
    ['teacher', 'teacher-2', null, 'taken', 'ignored', 'not_a_student', null],
    ['teacher', 'student-1', null, 'taken', 'deferred', 'baseline_missing', null],
    ['teacher', 'student-1', 'video', 'taken', 'dispatched', 'lifecycle_startup_queued', null],
    ['student', 'student-2', 'video', 'taken', 'ignored', 'not_the_teacher', null],
    ['student', 'teacher-1', null, 'taken', 'deferred', 'baseline_missing', null],
    ['student', 'teacher-1', 'dc-only', 'unavailable', 'deferred', 'authority_unavailable', null],
    ['student', 'teacher-1', 'dc-only', 'taken', 'dispatched', 'surveillance_offer_requested', 'send'],
    ['student', 'teacher-1', 'video', 'taken', 'dispatched', 'video_offer_requested', 'recvVideo'],
  ] as const)('%s -> %s with baseline %s', async (role, id, baseline, authority, status, reason, channel) => {
    const signals = evidence(authority);
    const { s } = await started(role, {
      receivePaths: { ...noReceivePaths, baselineOf: () => baseline },
      evidence: signals,
    });
    const request = vi.spyOn(s.service.recoveryRequests, 'request');
    expect(s.service.dispatchRecoveryRequestOffer(id, 'src')).toMatchObject({ status, reason });
    expect(request.mock.calls.map((c) => c[2])).toEqual(channel ? [channel] : []);
    if (status === 'dispatched' && role === 'teacher')
      expect(signals.queueLifecycleSignal).toHaveBeenCalledWith(id, 'startup', 'src');
  });

  it('is deferred without a signalling client', async () => {
    const { s } = await started('student');
    await s.service.destroy();
    expect(s.service.dispatchRecoveryRequestOffer('teacher-1', 'src')).toMatchObject({ status: 'deferred' });
  });
});

describe("a student's recovery requests", () => {
  it('are held back by the send recovery lock unless told to ignore it; video recovery ignores it once per cool-down', async () => {
    const { s, tables } = await started('student');
    tables.sendRecoveryWarmupAt.set('send-teacher-1', s.timers.now());
    expect(s.service.requestTeacherRecoveryOffer('teacher-1', 'x', { channel: 'send' })).toBe('skipped');
    expect(s.service.requestTeacherVideoRecovery('teacher-1', 'remote_track_muted')).toBe(true);
    s.timers.advance(3_000);
    expect(s.service.requestTeacherVideoRecovery('teacher-1', 'remote_track_muted')).toBe(false);
    s.timers.advance(1_500);
    expect(s.service.requestTeacherVideoRecovery('teacher-1', 'remote_track_muted')).toBe(true);
    expect(s.clients[0].requests.map((r) => r.reason)).toEqual(['remote_track_muted', 'remote_track_muted']);
  });

  it('skip a video request while a freshly connected receive path shows live video', async () => {
    const { s, path, tables } = await started('student');
    const recv = path('recv-teacher-1', { connection: 'connecting' });
    recv.setConnectionState('connected');
    tables.remoteStreams.set('teacher-1', { getTracks: () => [track('video')] });
    expect(s.service.requestTeacherRecoveryOffer('teacher-1', 'x')).toBe('skipped');
    s.timers.advance(5_000);
    expect(s.service.requestTeacherRecoveryOffer('teacher-1', 'x')).toBe('dispatched');
  });
});

describe('send channel open watchdog', () => {
  it('gives a settling path more time, then cleans the send path alone and asks the teacher for a fresh offer', async () => {
    const { s, path, tables } = await started('student');
    const send = path('send-teacher-1', { connection: 'connecting', ice: 'checking' });
    tables.dataChannels.set('send-teacher-1', channel('connecting'));
    tables.lastSendRebuildAt.set('send-teacher-1', s.timers.now());
    tables.sendRecoveryWarmupAt.set('send-teacher-1', s.timers.now());
    s.service.armDataChannelOpenWatchdog('teacher-1');
    s.timers.advance(24_000); // 8 s and 16 s fall within the 25 s settle
    expect(send.closed).toBe(false);
    s.timers.advance(8_000);
    expect(send.closed).toBe(true);
    expect(tables.sendRecoveryWarmupAt.size).toBe(0);
    expect(s.clients[0].requests).toEqual([{ toId: 'teacher-1', reason: 'dc_open_watchdog_recovery' }]);
  });

  it('does nothing once the channel opened, or while a receive path from the teacher exists', async () => {
    const { s, path, tables } = await started('student');
    const send = path('send-teacher-1', { connection: 'failed' });
    tables.dataChannels.set('send-teacher-1', channel('open'));
    s.service.armDataChannelOpenWatchdog('teacher-1');
    s.timers.advance(8_000);
    tables.dataChannels.set('send-teacher-1', channel('closed'));
    path('recv-teacher-1');
    s.service.armDataChannelOpenWatchdog('teacher-1');
    s.timers.advance(8_000);
    expect(send.closed).toBe(false);
    expect(s.clients[0].requests).toEqual([]);
  });
});

describe('connection health check', () => {
  it('cleans dead paths and students shown without a path, sparing fresh connections and live video', async () => {
    const { s, path, tables } = await started('teacher');
    const left = vi.spyOn(s.service, 'handleParticipantLeft');
    for (const id of ['student-2', 'student-3', 'student-4', 'student-5']) tables.activeStreams.add(id);
    path('recv-student-1', { connection: 'failed' });
    path('recv-student-5', { connection: 'connecting' }).setConnectionState('connected'); // long ago, no stream
    path('recv-student-4', { ice: 'failed' });
    tables.remoteStreams.set('student-4', { getTracks: () => [track('video', 'live', false)] });
    s.timers.advance(8_000);
    path('recv-student-3', { connection: 'connecting' }).setConnectionState('connected'); // fresh, no stream yet
    s.timers.advance(1_999);
    expect(left).not.toHaveBeenCalled();
    s.timers.advance(1);
    expect(left.mock.calls.map((c) => c.slice(0, 2))).toEqual([
      ['student-1', 'health_check_failed'],
      ['student-2', 'health_check_failed'],
      ['student-5', 'health_check_failed'],
    ]);
  });

  it('with the native broadcast only drops shown streams of students who left the room', async () => {
    const { s, path, tables } = await started('teacher', { readNativeGate: async () => true });
    s.room.clientIds = ['teacher-1', 'student-1'];
    tables.activeStreams.add('student-1');
    tables.activeStreams.add('student-2');
    const dead = path('recv-student-1', { connection: 'failed' });
    s.timers.advance(10_000);
    expect([...tables.activeStreams]).toEqual(['student-1']);
    expect(dead.closed).toBe(false);
  });
});

describe('freeze', () => {
  it('pauses and resumes the video of every send path, and reports false when there is nothing', async () => {
    const { s, path } = await started('teacher');
    expect(await s.service.freezeScreenShare()).toBe(false);
    const video = new FakeSender({ kind: 'video' });
    const audio = new FakeSender({ kind: 'audio' });
    path('send-student-1').senders.push(video, audio);
    path('recv-student-2').senders.push(new FakeSender({ kind: 'video' }));
    expect(await s.service.freezeScreenShare()).toBe(true);
    expect(s.service.isFrozen()).toBe(true);
    expect([video.encodings, audio.encodings]).toEqual([[{ active: false }], [{ active: true }]]);
    expect(await s.service.unfreezeScreenShare()).toBe(true);
    expect(video.encodings).toEqual([{ active: true }]);
    expect(s.service.isFrozen()).toBe(false);
  });

  it("pauses a student's thumbnails through the adapter", async () => {
    const adapter = { ...thumbnailAdapter(), pause: vi.fn(() => true), resume: vi.fn(() => true) };
    const { s } = await started('student', { thumbnailAdapter: adapter });
    expect(await s.service.freezeScreenShare()).toBe(true);
    expect(await s.service.unfreezeScreenShare()).toBe(true);
    expect([adapter.pause.mock.calls.length, adapter.resume.mock.calls.length]).toEqual([1, 1]);
  });
});

describe('stop', () => {
  let fake: FakeOrvel;
  beforeEach(() => (fake = installFakeOrvel()));
  afterEach(() => fake.uninstall());
  const invoke = () => (command: string, args?: Record<string, unknown>) => fake.global.core.invoke(command, args);

  it("a student's stop detaches the thumbnails, waits at most 5 s for the shell, ends realtime sessions and received tracks", async () => {
    fake.script('wgc_pipeline_is_running', reply(false));
    const adapter = { ...thumbnailAdapter(), stopThumbnails: vi.fn(() => new Promise<never>(() => undefined)) };
    const { s, path, tables } = await started('student', { invoke: invoke(), thumbnailAdapter: adapter });
    const recv = path('recv-teacher-1');
    const open = channel('open');
    tables.dataChannels.set('send-teacher-1', open);
    const realtime = { applyAnswer: vi.fn(), addRemoteIce: vi.fn(), stop: vi.fn(async () => undefined) };
    tables.nativeRealtimeSendSessions.set('teacher-1', realtime);
    const video = track('video');
    tables.remoteStreams.set('teacher-1', { getTracks: () => [video] });
    let result: boolean | null = null;
    void s.service.stopScreenShare().then((r) => (result = r));
    await flush();
    expect(adapter.detach).toHaveBeenCalled();
    s.timers.advance(5_000);
    await flush();
    expect(result).toBe(true);
    // The adapter stops its own thumbnail session; the room id names no thumbnail capture.
    expect(adapter.stopThumbnails).toHaveBeenCalledTimes(1);
    expect(fake.callsOf('student_thumbnail_stop')).toEqual([]);
    expect([realtime.stop.mock.calls.length, open.close.mock.calls.length, recv.closed]).toEqual([1, 1, true]);
    expect(video.stop).toHaveBeenCalled();
    expect(s.service.residue().tables).toEqual({});
  });

  it.each([
    [true, ['wgc_pipeline_is_running', 'wgc_pipeline_stop']],
    [false, ['wgc_pipeline_is_running']],
  ])(
    'stops a capture pipeline the shell reports running (%s) though the page started none',
    async (running, commands) => {
      fake.script('wgc_pipeline_is_running', reply(running));
      fake.script('wgc_pipeline_stop', reply(null));
      const { s } = await started('teacher', { invoke: invoke() });
      await s.service.stopScreenShare();
      expect(fake.calls.map((c) => c.command).filter((c) => c.startsWith('wgc_'))).toEqual(commands);
    },
  );
});

describe('clean-up effects on baselines and projection', () => {
  it.each([
    ['room-exit', true, true],
    ['class-end', false, true],
    ['screen-share-reset', false, true],
  ])('%s: baselines cleared %s', async (scope, clearsBaseline) => {
    const { s, path, baseline, projection } = await started('teacher');
    path('recv-student-1');
    await s.service.cleanupForLifecycleScope(scope);
    expect(baseline.reset.mock.calls.length > 0).toBe(clearsBaseline);
    expect(baseline.clearParticipant.mock.calls.length > 0).toBe(clearsBaseline);
    const projected = projection.clearParticipant.mock.calls.length + projection.clearAll.mock.calls.length;
    expect(projected > 0).toBe(true);
  });

  it('a deferred clean-up runs later through the monitoring hold', async () => {
    const jobs: (() => void)[] = [];
    let holding = true;
    const holdAwareCleanup = {
      shouldDefer: () => holding,
      defer: (_key: string, job: () => void) => void jobs.push(job),
    };
    const { s, path } = await started('teacher', { holdAwareCleanup });
    const pc = path('recv-student-1');
    await s.service.cleanupConnections('class_end', false, true, 'terminate');
    expect(pc.closed).toBe(false);
    holding = false;
    jobs[0]();
    await flush();
    expect(pc.closed).toBe(true);
  });
});

describe('destroy', () => {
  it('ends the socket bridge unless told to keep it', async () => {
    const destroySocketBridges = vi.fn();
    const { s } = await started('teacher', { destroySocketBridges });
    await s.service.destroy('room_exit', { preserveSocketBridge: true });
    expect(destroySocketBridges).not.toHaveBeenCalled();
    await s.service.cleanupForLifecycleScope('app-restart');
    expect(destroySocketBridges).toHaveBeenCalledTimes(1);
  });
});

describe('reset for restart', () => {
  it('cleans up, disconnects signalling and stops the health check and room poll', async () => {
    const { s, path } = await started('teacher');
    s.service.markSharing('browser');
    path('send-student-1');
    await s.service.resetForRestart();
    expect(s.service.isInitialized()).toBe(false);
    expect(s.clients[0].disconnected).toBe(true);
    expect(s.service.residue()).toMatchObject({ healthCheck: false, roomPoll: false, peerConnections: 0, timers: {} });
  });
});

describe('share targets', () => {
  const room = { clientIds: ['teacher-1', 'student-1', 'browser-2', 'whiteboard-3', 'special-room-4', 'teacher-9'] };
  it.each([
    [true, [], ['student-1', 'browser-2', 'whiteboard-3', 'special-room-4']],
    [true, ['student-1'], ['student-1']],
    [false, [], ['teacher-1', 'teacher-9']],
  ])('teacher=%s explicit=%j', (isTeacher, explicit, expected) => {
    const self = isTeacher ? 'teacher-1' : 'student-1';
    expect(selectShareTargets(isTeacher, self, explicit, room)).toEqual(expected.filter((id) => id !== self));
  });

  it('the room poll closes the send path of a student who is no longer a target', async () => {
    const { s, path } = await started('teacher');
    s.room.clientIds = ['teacher-1', 'student-1', 'student-2'];
    const kept = path('send-student-1');
    const dropped = path('send-student-2');
    s.service.setTargetClientIds(['student-1']);
    s.service.markSharing('browser');
    s.timers.advance(1_000);
    expect([kept.closed, dropped.closed]).toEqual([false, true]);
  });
});
