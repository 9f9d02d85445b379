import { describe, expect, it, vi } from 'vitest';
import { FakeTimers } from '../../../testing/fakeTimers';
import type { ActiveStreamRecord, StreamLike } from '../../manager/activeStreams';
import type { ShareNotification } from '../../manager/ports';
import {
  EXPECTATION_REEVALUATE_MS,
  REEVALUATE_KEYFRAME_DELAY_MS,
  StreamProjection,
  type ProjectionHost,
} from './projection';

const S = 'student-1';

const stream = (id: string, readyState: 'live' | 'ended'): StreamLike => ({
  id,
  getTracks: () => [{ id: `${id}-v`, kind: 'video', readyState }],
});

function projection(patch: Partial<ProjectionHost> = {}) {
  const timers = new FakeTimers();
  const list: ActiveStreamRecord[] = [];
  const notifications: ShareNotification[] = [];
  const manager = {
    handleNotification: vi.fn(async (n: ShareNotification) => {
      notifications.push(n);
      list.splice(0, list.length, ...((n.activeStreams ?? []) as ActiveStreamRecord[]));
    }),
    getActiveStreams: () => list,
  };
  const state = {
    expected: null as string | null,
    generation: 0,
    cleanup: false,
    boostAt: null as number | null,
    live: null as StreamLike | null,
    inRoom: true,
  };
  const keyframes: string[] = [];
  const host: ProjectionHost = {
    now: timers.now,
    log: { info: vi.fn(), warn: vi.fn() },
    roomId: () => 7,
    clientProfile: () => ({ type: 'student', userName: '김학생' }),
    inRoom: () => state.inRoom,
    videoExpected: () => state.expected === 'remoteStreams',
    realtimeReady: () => state.live !== null,
    remoteStream: () => state.live,
    realtimeSessionKey: () => `recv-rt-${S}`,
    receiverSessionId: () => `recv-rt-${S}`,
    authority: () => null,
    expectedSource: () => state.expected,
    timers,
    gateGeneration: () => state.generation,
    explicitCleanupRunning: () => state.cleanup,
    nativeKeyframeBoostAt: () => state.boostAt,
    requestNativeKeyframe: (reason) => void keyframes.push(reason),
    activeStreams: new Set(),
    manager: () => manager,
    ...patch,
  };
  return { projection: new StreamProjection(host), timers, state, list, notifications, keyframes };
}

const fromExpectation = { source: null, runtimeSessionKey: null };

describe('a pending attach expectation', () => {
  it('publishes once it resolves, re-evaluated every 150 ms by one timer', async () => {
    const p = projection();
    p.state.live = stream('rt-1', 'live');
    expect(await p.projection.notifyScreenShareStarted(S, fromExpectation)).toBe(false);
    expect(await p.projection.notifyScreenShareStarted(S, fromExpectation)).toBe(false);
    p.timers.advance(EXPECTATION_REEVALUATE_MS);
    expect(p.notifications).toHaveLength(0);
    p.state.expected = 'remoteStreams';
    p.timers.advance(EXPECTATION_REEVALUATE_MS);
    await vi.waitFor(() => expect(p.notifications).toHaveLength(1));
    expect(p.list[0]).toMatchObject({
      authoritativeSource: 'remoteStreams',
      renderReason: 'teacher-realtime-media-ready:notify-screen-share-started',
      stream: p.state.live,
    });
  });

  it.each([
    ['a thumbnail published meanwhile', (p: ReturnType<typeof projection>) => void thumbnail(p)],
    ['the clean-up gate moved on', (p: ReturnType<typeof projection>) => void (p.state.generation += 1)],
    ['a clean-up running', (p: ReturnType<typeof projection>) => void (p.state.cleanup = true)],
  ])('is not re-evaluated after %s', async (_name, interfere) => {
    const p = projection();
    await p.projection.notifyScreenShareStarted(S, fromExpectation);
    interfere(p);
    await Promise.resolve();
    const before = p.notifications.length;
    p.state.expected = 'remoteStreams';
    p.timers.advance(EXPECTATION_REEVALUATE_MS * 3);
    await Promise.resolve();
    expect(p.notifications.length).toBe(before);
  });

  it.each([
    ['a boost 2,500 ms ago', 2_500, 1],
    ['a boost 2,501 ms ago', 2_501, 0],
    ['no boost', null, 0],
  ])('asks the native broadcast for a keyframe 90 ms after the re-evaluation with %s', async (_n, ago, count) => {
    const p = projection();
    const now = p.timers.now();
    p.state.boostAt = ago === null ? null : now + EXPECTATION_REEVALUATE_MS - ago;
    await p.projection.notifyScreenShareStarted(S, fromExpectation);
    p.timers.advance(EXPECTATION_REEVALUATE_MS);
    expect(p.keyframes).toHaveLength(0);
    p.timers.advance(REEVALUATE_KEYFRAME_DELAY_MS);
    expect(p.keyframes).toHaveLength(count);
  });
});

function thumbnail(p: ReturnType<typeof projection>, runtimeSessionKey = 'rs-1') {
  return p.projection.notifyScreenShareStarted(S, { source: 'dc-thumbnail', runtimeSessionKey });
}

describe('a stream that outlived its session', () => {
  it('is not carried into a new entry, and a student who left is published afresh', async () => {
    const p = projection();
    p.state.expected = 'remoteStreams';
    const old = stream('sr-old', 'live');
    p.state.live = old;
    expect(await p.projection.notifyScreenShareStarted(S, fromExpectation)).toBe(true);
    // The student's process died: its tracks end, the paths go, and it comes back under the same id.
    (old as { getTracks: () => { readyState: string }[] }).getTracks = () => [
      { id: 'v', kind: 'video', readyState: 'ended' } as never,
    ];
    p.state.live = null;
    p.state.expected = 'dc-thumbnail';
    p.projection.forget(S);
    expect(await thumbnail(p)).toBe(true);
    expect(p.list[0].stream).toBeNull();
    // Its new realtime stream replaces the entry's.
    const fresh = stream('sr-new', 'live');
    p.state.live = fresh;
    p.state.expected = 'remoteStreams';
    expect(await p.projection.notifyScreenShareStarted(S, fromExpectation)).toBe(true);
    expect(p.list[0].stream).toBe(fresh);
  });

  it('refreshes a committed entry for a new thumbnail session, not for the same one', async () => {
    const p = projection();
    p.state.expected = 'dc-thumbnail';
    expect(await thumbnail(p, 'rs-1')).toBe(true);
    expect(await thumbnail(p, 'rs-1')).toBe(false);
    expect(await thumbnail(p, 'rs-2')).toBe(true);
    expect(p.list[0].sessionId).toBe('rs-2');
    expect(p.notifications).toHaveLength(2);
  });

  it('a late picture or re-evaluation of a student the room dropped publishes nothing, until it is back', async () => {
    const p = projection();
    p.state.expected = 'dc-thumbnail';
    expect(await thumbnail(p, 'rs-1')).toBe(true);
    // The service's stop took the student off the list; a re-evaluation armed before is still pending.
    p.list.splice(0);
    p.projection.forget(S);
    p.state.expected = null;
    expect(await p.projection.notifyScreenShareStarted(S, fromExpectation)).toBe(false);
    // The room drops the student; its last picture and the re-evaluation come after.
    p.state.inRoom = false;
    p.state.expected = 'dc-thumbnail';
    expect(await thumbnail(p, 'rs-1')).toBe(false);
    p.timers.advance(EXPECTATION_REEVALUATE_MS);
    await Promise.resolve();
    expect(p.list).toHaveLength(0);
    expect(p.notifications).toHaveLength(1);
    // Back in the room, its next picture publishes it again.
    p.state.inRoom = true;
    expect(await thumbnail(p, 'rs-2')).toBe(true);
    expect(p.list.map((entry) => entry.clientId)).toEqual([S]);
  });
});
