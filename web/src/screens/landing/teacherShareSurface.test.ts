import { describe, expect, it } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import {
  evaluateTeacherShareSurface,
  resolveTeacherShareTarget,
  teacherShareCandidates,
  TeacherShareSurfaceTracker,
  type ProjectionIdentity,
  type ReceiverRecoveryRequest,
  type RenderSourceSnapshot,
  type TargetChoice,
  type TrackLike,
} from './teacherShareSurface';
import { teacherShareFullScreen } from './useStudentTeacherShareRenderSurface';

class FakeTrack implements TrackLike {
  readyState = 'live';
  private listeners = new Map<string, Set<() => void>>();
  addEventListener(type: string, listener: () => void) {
    (this.listeners.get(type) ?? this.listeners.set(type, new Set()).get(type)!).add(listener);
  }
  removeEventListener(type: string, listener: () => void) {
    this.listeners.get(type)?.delete(listener);
  }
  fire(type: string, readyState = this.readyState) {
    this.readyState = readyState;
    for (const listener of this.listeners.get(type) ?? []) listener();
  }
  count = () => [...this.listeners.values()].reduce((n, set) => n + set.size, 0);
}

const streamOf = (id: string, track: TrackLike | null = new FakeTrack()) => ({
  id,
  getVideoTracks: () => (track ? [track] : []),
});

function readySnapshot(track: TrackLike = new FakeTrack()): RenderSourceSnapshot {
  return {
    source: 'teacher-share-projection',
    selection: { selected: true, visible: true, descriptorReady: true, teacherShareSessionId: 'sel-s' },
    projection: {
      renderState: 'ready',
      stream: streamOf('st', track),
      streamId: 'st',
      teacherShareSessionId: 'tss',
      contractSessionId: 'c',
      activeLaneId: 'l',
    },
  };
}

const choice = (target: string | null): TargetChoice => ({
  target,
  resolution: target ? 'room-host' : 'none',
  hostId: target,
  candidates: [],
});

describe('candidates and target', () => {
  it('lists active streams, host, client ids and client keys once, without empty ids', () => {
    expect(
      teacherShareCandidates(['s1', 'teacher-a', ''], {
        hostId: 'teacher-a',
        clientIds: ['s2', 's1'],
        clients: { s3: {}, s2: {} },
      }),
    ).toEqual(['s1', 'teacher-a', 's2', 's3']);
    expect(teacherShareCandidates([], null)).toEqual([]);
  });

  it.each<[string, Record<string, ProjectionIdentity>, string | null, string[], string | null, string]>([
    [
      'a live teacher share before a deferred one',
      { d: { isTeacherShare: true, deferred: true }, t: { isTeacherShare: true, deferred: false } },
      'h',
      ['d', 't', 'h'],
      't',
      'teacher-share-public-identity',
    ],
    [
      'a deferred share when no other',
      { d: { isTeacherShare: true, deferred: true } },
      'h',
      ['h', 'd'],
      'd',
      'teacher-share-public-identity',
    ],
    ['the room host', { x: { isTeacherShare: false, deferred: false } }, 'h', ['x', 'h'], 'h', 'room-host'],
    ['an id beginning with teacher', {}, null, ['s1', 'teacher-9'], 'teacher-9', 'teacher-id-heuristic'],
    ['nothing', {}, null, ['s1'], null, 'none'],
  ])('resolves %s', (_what, identities, hostId, candidates, target, resolution) => {
    expect(resolveTeacherShareTarget(candidates, hostId, (id) => identities[id] ?? null)).toMatchObject({
      target,
      resolution,
    });
  });
});

describe('wait reasons', () => {
  const base = readySnapshot();
  const deadTrack = Object.assign(new FakeTrack(), { readyState: 'ended' });
  it.each<[string, string | null, RenderSourceSnapshot | null, string, string, string]>([
    ['ready', 'h', base, 'ready', 'fresh', 'none'],
    ['no target', null, base, 'missing-target', 'missing-target', 'teacher-share-target'],
    [
      'track ended',
      'h',
      { ...base, projection: { ...base.projection!, stream: streamOf('st', deadTrack) } },
      'track-not-live',
      'missing-live-track',
      'teacher-share-late-peer-attach',
    ],
    [
      'stream without video track',
      'h',
      { ...base, projection: { ...base.projection!, stream: streamOf('st', null) } },
      'track-not-live',
      'missing-live-track',
      'teacher-share-late-peer-attach',
    ],
    [
      'source none',
      'h',
      { ...base, source: 'none', projection: { ...base.projection!, stream: null } },
      'render-source-none',
      'missing-render-source',
      'teacher-share-render-source',
    ],
    [
      'not visible',
      'h',
      { ...base, selection: { ...base.selection!, visible: false } },
      'selection-pending',
      'waiting-selection',
      'teacher-share-late-peer-attach',
    ],
    [
      'projection pending',
      'h',
      { ...base, projection: { ...base.projection!, renderState: 'pending' } },
      'projection-pending',
      'waiting-projection',
      'teacher-share-late-peer-attach',
    ],
    [
      'stream id differs',
      'h',
      { ...base, projection: { ...base.projection!, streamId: 'other' } },
      'stream-missing',
      'missing-stream',
      'teacher-share-late-peer-attach',
    ],
    [
      'no stream',
      'h',
      { ...base, projection: { ...base.projection!, stream: null } },
      'stream-missing',
      'missing-stream',
      'teacher-share-late-peer-attach',
    ],
  ])('%s', (_what, target, snapshot, waitReason, freshness, owner) => {
    const state = evaluateTeacherShareSurface(choice(target), snapshot);
    expect([state.waitReason, state.freshness, state.owner]).toEqual([waitReason, freshness, owner]);
    expect(state.renderable).toBe(waitReason === 'ready');
  });

  it('the selection render source may stand in for the source; the session id falls back to the selection', () => {
    const state = evaluateTeacherShareSurface(choice('h'), {
      ...base,
      source: 'other',
      selection: { ...base.selection!, renderSource: 'teacher-share-projection' },
      projection: { ...base.projection!, teacherShareSessionId: null },
    });
    expect([state.waitReason, state.teacherShareSessionId]).toEqual(['ready', 'sel-s']);
  });

  it('full screen for a participant not presenting, never for a host', () => {
    const ready = evaluateTeacherShareSurface(choice('h'), base);
    const waiting = evaluateTeacherShareSurface(choice('h'), {
      ...base,
      projection: { ...base.projection!, streamId: null },
    });
    expect([
      teacherShareFullScreen(ready, false, false, true),
      teacherShareFullScreen(waiting, false, false, true),
      teacherShareFullScreen(ready, true, false, true),
      teacherShareFullScreen(ready, false, true, true),
    ]).toEqual([true, false, false, false]);
  });
});

function trackerSetup() {
  const timers = new FakeTimers();
  const identities = new Map<string, ProjectionIdentity>();
  const snapshots = new Map<string, RenderSourceSnapshot>();
  const identityListeners = new Map<string, Set<() => void>>();
  const sourceListeners = new Map<string, Set<() => void>>();
  const requests: ReceiverRecoveryRequest[] = [];
  const warnings: unknown[] = [];
  let streamIds: string[] = [];
  const streamListeners = new Set<() => void>();
  let failRecovery = false;
  const listen = (map: Map<string, Set<() => void>>, id: string, listener: () => void) => {
    (map.get(id) ?? map.set(id, new Set()).get(id)!).add(listener);
    return () => map.get(id)!.delete(listener);
  };
  const tracker = new TeacherShareSurfaceTracker({
    timers,
    log: { warn: (...args: unknown[]) => warnings.push(args) },
    activeStreams: {
      getActiveStreamClientIds: () => streamIds,
      subscribe: (l) => (streamListeners.add(l), () => streamListeners.delete(l)),
    },
    reception: {
      queryTeacherSharePublicProjectionIdentitySnapshot: (id) => identities.get(id) ?? null,
      subscribeTeacherSharePublicProjectionIdentity: (id, l) => listen(identityListeners, id, l),
      queryTeacherShareRenderSourceSnapshotForReceiver: (id) => snapshots.get(id) ?? null,
      subscribeTeacherShareRenderSourceSnapshotForReceiver: (id, l) => listen(sourceListeners, id, l),
      requestTeacherShareReceiverRecovery: async (request) => {
        requests.push(request);
        if (failRecovery) throw new Error('refused');
      },
    },
  });
  const fire = (map: Map<string, Set<() => void>>, id: string) => [...(map.get(id) ?? [])].forEach((l) => l());
  return {
    timers,
    tracker,
    requests,
    warnings,
    identityListeners,
    setStreams(ids: string[]) {
      streamIds = ids;
      streamListeners.forEach((l) => l());
    },
    setIdentity(id: string, identity: ProjectionIdentity) {
      identities.set(id, identity);
      fire(identityListeners, id);
    },
    setSnapshot(id: string, snapshot: RenderSourceSnapshot) {
      snapshots.set(id, snapshot);
      fire(sourceListeners, id);
    },
    failRecovery: () => (failRecovery = true),
  };
}

const pending = (session: string, visible = false): RenderSourceSnapshot => ({
  source: 'teacher-share-projection',
  selection: { selected: true, visible, descriptorReady: true, teacherShareSessionId: session },
  projection: null,
});

describe('the tracker', () => {
  it('keeps one identity subscription per listed candidate and follows identity changes', () => {
    const s = trackerSetup();
    s.tracker.setRoom({ hostId: null, clientIds: ['s1', 'x'], clients: {} });
    expect(s.tracker.getState()).toMatchObject({ target: null, resolution: 'none' });
    s.setIdentity('x', { isTeacherShare: true, deferred: false });
    expect(s.tracker.getState()).toMatchObject({ target: 'x', resolution: 'teacher-share-public-identity' });
    s.tracker.setRoom({ hostId: null, clientIds: ['s1'], clients: {} });
    s.setStreams(['s1']);
    expect([...s.identityListeners].map(([id, set]) => [id, set.size])).toEqual([
      ['s1', 1],
      ['x', 0],
    ]);
  });

  it('"selection-pending" stable for 3 s sends one recovery; a change at 2 s restarts the wait; fresh cancels', async () => {
    const s = trackerSetup();
    s.tracker.setRoom({ hostId: 'teacher-1', clientIds: [], clients: {} });
    s.setSnapshot('teacher-1', pending('a'));
    s.timers.advance(2_000);
    s.setSnapshot('teacher-1', pending('b'));
    s.timers.advance(2_999);
    expect(s.requests).toEqual([]);
    s.timers.advance(1);
    s.timers.advance(10_000);
    await Promise.resolve();
    expect(s.requests).toEqual([
      {
        teacherId: 'teacher-1',
        teacherShareSessionId: 'b',
        contractSessionId: null,
        activeLaneId: null,
        receiverSurface: 'teacher-wgc-share',
        receiverFreshness: 'waiting-selection',
        recoveryOwner: 'teacher-share-late-peer-attach',
        source: 'useStudentTeacherShareRenderSurface:receiver-freshness',
      },
    ]);

    const track = new FakeTrack();
    s.setSnapshot('teacher-1', pending('c'));
    s.timers.advance(1_000);
    s.setSnapshot('teacher-1', {
      ...readySnapshot(track),
      projection: { ...readySnapshot(track).projection!, teacherShareSessionId: 'c' },
    });
    expect(s.tracker.getState().freshness).toBe('fresh');
    s.timers.advance(10_000);
    expect(s.requests).toHaveLength(1);
    expect(s.timers.count()).toBe(0);

    track.fire('ended', 'ended');
    expect(s.tracker.getState().waitReason).toBe('track-not-live');
    s.timers.advance(3_000);
    await Promise.resolve();
    expect(s.requests.map((r) => r.receiverFreshness)).toEqual(['waiting-selection', 'missing-live-track']);
  });

  it('no recovery without a teacher-share session id; a failed request only warns', async () => {
    const s = trackerSetup();
    s.tracker.setRoom({ hostId: 'teacher-1', clientIds: [], clients: {} });
    s.setSnapshot('teacher-1', pending(''));
    s.timers.advance(5_000);
    expect(s.requests).toEqual([]);
    s.failRecovery();
    s.setSnapshot('teacher-1', pending('a'));
    s.timers.advance(3_000);
    for (let i = 0; i < 5; i += 1) await Promise.resolve();
    expect(s.warnings).toHaveLength(1);
    expect(String((s.warnings[0] as unknown[])[0])).toContain('TSHARE_UI_RECEIVER_RECOVERY_REQUEST_FAILED');
  });

  it('dispose drops every subscription and the pending wait', () => {
    const s = trackerSetup();
    s.tracker.setRoom({ hostId: 'teacher-1', clientIds: ['s1'], clients: {} });
    s.setSnapshot('teacher-1', pending('a'));
    s.tracker.dispose();
    expect([...s.identityListeners.values()].every((set) => set.size === 0)).toBe(true);
    expect(s.timers.count()).toBe(0);
  });
});
