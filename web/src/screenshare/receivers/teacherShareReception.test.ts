import { describe, expect, it, vi } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import { TeacherShareStateMachine } from '../teacher-share/shareStateMachine';
import { OrvelTeacherNegotiationAuthorityFacade } from '../authority/negotiationAuthority';
import { queryTeacherShareRenderSourceSnapshot, subscribeTeacherShareRenderSource } from '../authority/renderSource';
import { createReceiverContexts, ensureBrowserReceiverTeacherShareAuthority } from './browserReceiverAuthority';
import { TeacherShareReception, type ReceivePeer } from './teacherShareReception';

const flush = async () => {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
};

const stream = (id: string) => ({ id, getTracks: () => [{ readyState: 'live' }] });

function setup() {
  const timers = new FakeTimers();
  const records = new TeacherShareStateMachine(undefined, timers.now);
  const log = { log: vi.fn(), warn: vi.fn(), error: vi.fn() };
  let framesDecoded = 0;
  const pc: ReceivePeer & { connectionState: string } = {
    connectionState: 'connected',
    getStats: async () => [
      { type: 'inbound-rtp', kind: 'video', framesDecoded, bytesReceived: 1200, packetsReceived: 9 },
    ],
  };
  const signaling = { sendTeacherShareRequestOfferAsync: vi.fn(async () => true) };
  const reception = new TeacherShareReception({
    records,
    timers,
    log,
    getPeerConnection: () => pc,
    signaling: () => signaling,
    sessionId: () => '42',
  });
  reception.noteIncomingSession('teacher-1', { teacherShareSessionId: 'ts-1' });
  return { timers, records, log, pc, reception, signaling, decode: (n: number) => (framesDecoded = n) };
}

const logged = (log: { log: ReturnType<typeof vi.fn>; warn: ReturnType<typeof vi.fn> }, text: string) =>
  [...log.log.mock.calls, ...log.warn.mock.calls].filter((call) => String(call[0]).includes(text)).length;

describe('teacher-share reception on a student', () => {
  it('a synced projection makes the render source renderable and tells subscribers', () => {
    const h = setup();
    const seen = vi.fn();
    subscribeTeacherShareRenderSource(h.records.stores, 'teacher-1', seen);
    expect(h.reception.syncTeacherShareReceiveProjection('teacher-1', stream('m-1'), 'ontrack')).toBe(true);
    const source = queryTeacherShareRenderSourceSnapshot(h.records.stores, 'teacher-1');
    expect(source.renderable).toBe(true);
    expect(source.projection).toMatchObject({ teacherShareSessionId: 'ts-1', streamId: 'm-1', renderState: 'ready' });
    expect(source.selection).toMatchObject({ selected: true, renderSource: 'teacher-share-projection' });
    expect(seen).toHaveBeenCalled();
  });

  it('a projection of a new incoming session re-activates the descriptor', () => {
    const h = setup();
    h.reception.syncTeacherShareReceiveProjection('teacher-1', stream('m-1'), 'ontrack');
    h.reception.noteIncomingSession('teacher-1', { teacherShareSessionId: 'ts-2' });
    h.reception.syncTeacherShareReceiveProjection('teacher-1', stream('m-2'), 'ontrack');
    expect(h.records.get('teacher-1')).toMatchObject({ teacherShareSessionId: 'ts-2', active: true });
    expect(queryTeacherShareRenderSourceSnapshot(h.records.stores, 'teacher-1').projection?.streamId).toBe('m-2');
  });

  it('logs no_track_received 8 s after the answer unless a video track arrived', () => {
    const h = setup();
    h.reception.armAfterAnswer('teacher-1', 'recv-teacher-1', { dataOnly: false });
    h.timers.advance(7_999);
    expect(logged(h.log, 'no_track_received')).toBe(0);
    h.timers.advance(1);
    expect(logged(h.log, 'no_track_received')).toBe(1);

    const g = setup();
    g.reception.armAfterAnswer('teacher-1', 'recv-teacher-1', { dataOnly: false });
    g.reception.onTeacherVideoTrack('teacher-1', g.pc, stream('m-1'), {});
    g.timers.advance(8_000);
    expect(logged(g.log, 'no_track_received')).toBe(0);

    const d = setup();
    d.reception.armAfterAnswer('teacher-1', 'recv-teacher-1', { dataOnly: true });
    d.timers.advance(8_000);
    expect(logged(d.log, 'no_track_received')).toBe(0);
  });

  it("the teacher's video track asks its receiver for immediate playout", () => {
    const h = setup();
    const receiver: { jitterBufferTarget: number | null } = { jitterBufferTarget: null };
    h.reception.onTeacherVideoTrack('teacher-1', h.pc, stream('m-1'), {}, receiver);
    expect(receiver.jitterBufferTarget).toBe(0);
    expect(queryTeacherShareRenderSourceSnapshot(h.records.stores, 'teacher-1').renderable).toBe(true);
  });

  it('logs no_frames_decoded after six readings without frames, first_frame_decoded otherwise', async () => {
    const h = setup();
    h.reception.onTeacherVideoTrack('teacher-1', h.pc, stream('m-1'), {});
    for (let i = 0; i < 5; i += 1) {
      h.timers.advance(1_000);
      await flush();
    }
    expect(logged(h.log, 'no_frames_decoded')).toBe(0);
    h.timers.advance(1_000);
    await flush();
    expect(h.log.warn).toHaveBeenCalledWith(
      expect.stringContaining('no_frames_decoded'),
      expect.objectContaining({ bytesReceived: 1200, packetsReceived: 9 }),
    );
    h.timers.advance(5_000);
    await flush();
    expect(logged(h.log, 'no_frames_decoded')).toBe(1);

    const g = setup();
    g.reception.onTeacherVideoTrack('teacher-1', g.pc, stream('m-1'), {});
    g.timers.advance(1_000);
    await flush();
    g.decode(3);
    g.timers.advance(1_000);
    await flush();
    expect(logged(g.log, 'first_frame_decoded')).toBe(1);
    g.timers.advance(10_000);
    await flush();
    expect(logged(g.log, 'no_frames_decoded')).toBe(0);
  });

  it('sends the recovery request as a teacher-share offer request, or says why not', async () => {
    const h = setup();
    h.reception.syncTeacherShareReceiveProjection('teacher-1', stream('m-1'), 'ontrack');
    const input = {
      teacherId: 'teacher-1',
      receiverSurface: 'teacher-wgc-share',
      receiverFreshness: 'missing-rendered-frame',
      recoveryOwner: 'teacher-share-late-peer-attach',
      source: 'OrvelTeacherShareReceiver:frame-stall:attempt-1',
    };
    expect(await h.reception.requestTeacherShareReceiverRecovery(input)).toEqual({
      requested: true,
      coalesced: false,
      reason: 'relayed',
    });
    expect(h.signaling.sendTeacherShareRequestOfferAsync).toHaveBeenCalledWith(
      '42',
      'teacher-1',
      expect.objectContaining({ contract: 'teacher-broadcast-primary', teacherShareSessionId: 'ts-1' }),
    );
    h.timers.advance(8_000);
    h.signaling.sendTeacherShareRequestOfferAsync.mockResolvedValueOnce(false);
    expect((await h.reception.requestTeacherShareReceiverRecovery(input)).reason).toBe('not-relayed');
    expect((await h.reception.requestTeacherShareReceiverRecovery({ ...input, teacherId: 'teacher-9' })).reason).toBe(
      'missing-teacher-share-session-id',
    );
  });

  it('a stalled receiver asking every 4 s reaches the teacher once per 8 s, and never right after its stop', async () => {
    const h = setup();
    h.reception.syncTeacherShareReceiveProjection('teacher-1', stream('m-1'), 'ontrack');
    const ask = (at: number, extra: Record<string, unknown> = {}) => {
      h.timers.advance(at - h.timers.now());
      return h.reception.requestTeacherShareReceiverRecovery({
        teacherId: 'teacher-1',
        receiverSurface: 'teacher-wgc-share',
        receiverFreshness: 'missing-rendered-frame',
        recoveryOwner: 'teacher-share-late-peer-attach',
        source: `OrvelTeacherShareReceiver:frame-stall:attempt-${at}`,
        ...extra,
      });
    };
    const start = h.timers.now();
    const outcomes = [];
    for (const at of [0, 4_000, 7_999, 8_000, 12_000]) outcomes.push((await ask(start + at)).reason);
    expect(outcomes).toEqual([
      'relayed',
      'recent-request-same-scope',
      'recent-request-same-scope',
      'relayed',
      'recent-request-same-scope',
    ]);
    // Another receiver freshness is another scope.
    expect((await ask(start + 12_000, { receiverFreshness: 'stale-frame' })).reason).toBe('relayed');
    expect(h.signaling.sendTeacherShareRequestOfferAsync).toHaveBeenCalledTimes(3);

    h.reception.noteStopSignal('teacher-1', 'ts-1');
    const stoppedAt = h.timers.now();
    expect((await ask(stoppedAt + 10_000)).reason).toBe('recent-teacher-share-stop');
    expect((await ask(stoppedAt + 16_000)).reason).toBe('relayed');
  });
});

describe('browser receivers on the teacher', () => {
  it("commit a synthetic context owned by the receiver and still get the teacher's share lane", () => {
    const timers = new FakeTimers();
    const records = new TeacherShareStateMachine(undefined, timers.now);
    const contexts = createReceiverContexts();
    const deps = {
      roomId: () => 42,
      teacherId: () => 'teacher-1',
      teacherShareSessionId: () => 'ts-1',
      contexts,
      authority: new OrvelTeacherNegotiationAuthorityFacade({
        records,
        now: timers.now,
        randomId: () => 'unused',
        selfId: () => 'teacher-1',
        receiveContextBaseline: () => null,
        log: { info: vi.fn(), warn: vi.fn() },
      }),
    };
    const lane = ensureBrowserReceiverTeacherShareAuthority(deps, 'browser-7', 'share-start');
    expect(contexts.get('browser-7')).toMatchObject({
      requestId: 'browser-receiver:42:browser-7',
      lineageId: 'browser-receiver:42:browser-7',
      mode: 'browser-receiver',
      expectedOfferShape: 'dc-only',
      expectedPhase: 'SURVEILLANCE',
      epoch: 1,
      authorityOwnerId: 'browser-7',
    });
    expect(lane).toEqual({
      teacherShareSessionId: 'ts-1',
      contractSessionId: 'teacher-share:teacher-1:ts-1',
      activeLaneId: 'teacher-share-lane:teacher-1:ts-1',
    });
    expect(records.get('browser-7')).toMatchObject({ activeLaneId: 'teacher-share-lane:teacher-1:ts-1', active: true });
    expect(deps.authority.getTeacherShareLaneAuthority('browser-7')?.activeLaneId).toBe(
      'teacher-share-lane:teacher-1:ts-1',
    );
  });
});
