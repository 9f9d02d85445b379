import { describe, expect, it, vi } from 'vitest';
import type { ActiveStreamRecord, StreamLike } from '../manager/activeStreams';
import { mergeEntries, mergeRoomActiveStreams, suppressDuplicateFamilies } from './activeStreamReconcile';
import {
  canonicalizeActiveStreams,
  createProjectionStreamAdapter,
  type ProjectionTarget,
} from './projectionStreamAdapter';

const liveStream = (id: string): StreamLike => ({
  id,
  active: true,
  getVideoTracks: () => [{ id: `${id}-v`, kind: 'video', readyState: 'live' }],
  getTracks: () => [{ id: `${id}-v`, kind: 'video', readyState: 'live' }],
});
const endedStream = (id: string): StreamLike => ({
  id,
  active: false,
  getVideoTracks: () => [{ id: `${id}-v`, kind: 'video', readyState: 'ended' }],
});

const e = (fields: Partial<ActiveStreamRecord> & { tag: string }): ActiveStreamRecord => ({
  clientId: 's1',
  startedAt: 1_000,
  ...fields,
});

describe('canonicalisation', () => {
  // Pairs of entries of one student session: which one is kept.
  it.each([
    {
      name: 'a live video track beats a thumbnail of the same family',
      a: e({ tag: 'live', stream: liveStream('v1'), authoritativeSource: 'remoteStreams' }),
      b: e({ tag: 'ended', stream: endedStream('v2'), authoritativeSource: 'remoteStreams', startedAt: 2_000 }),
      kept: 'live',
    },
    {
      name: 'a known realtime session key beats a bare source',
      a: e({ tag: 'keyed', authoritativeSource: 'remoteStreams', sessionId: 'recv-rt-1' }),
      b: e({ tag: 'bare', authoritativeSource: 'remoteStreams', startedAt: 2_000 }),
      kept: 'keyed',
    },
    {
      name: 'different families: the newer wins whatever the score',
      a: e({ tag: 'video', stream: liveStream('v1'), sessionId: 'recv-rt-1', authoritativeSource: 'remoteStreams' }),
      b: e({ tag: 'thumb', authoritativeSource: 'dc-thumbnail', startedAt: 2_000 }),
      kept: 'thumb',
    },
    {
      name: 'a tie keeps the newer',
      a: e({ tag: 'older', authoritativeSource: 'dc-thumbnail', sessionId: 'recv-1' }),
      b: e({ tag: 'newer', authoritativeSource: 'dc-thumbnail', sessionId: 'recv-2', startedAt: 2_000 }),
      kept: 'newer',
    },
    {
      name: 'a family mismatch loses to a consistent entry',
      a: e({ tag: 'consistent', authoritativeSource: 'remoteStreams', sessionId: 'recv-rt-1' }),
      b: e({ tag: 'mismatch', authoritativeSource: 'dc-thumbnail', sessionId: 'recv-rt-2', startedAt: 2_000 }),
      kept: 'consistent',
    },
  ])('$name', ({ a, b, kept }) => {
    for (const list of [
      [a, b],
      [b, a],
    ]) {
      const result = canonicalizeActiveStreams(list);
      expect(result.map((r) => r.tag)).toEqual([kept]);
    }
  });

  it('keeps separate sessions of one student apart only when their scopes differ', () => {
    const list = [
      e({ tag: 'c1', contractSessionId: 'c1', authoritativeSource: 'dc-thumbnail' }),
      e({ tag: 'c2', contractSessionId: 'c2', authoritativeSource: 'dc-thumbnail' }),
      e({ tag: 'unscoped', authoritativeSource: 'dc-thumbnail', startedAt: 3_000 }),
      e({ tag: 'other', clientId: 's2', authoritativeSource: 'dc-thumbnail' }),
    ];
    expect(canonicalizeActiveStreams(list.slice(0, 2)).map((r) => r.tag)).toEqual(['c1', 'c2']);
    expect(canonicalizeActiveStreams(list).map((r) => r.tag)).toEqual(['unscoped', 'other']);
  });

  it.each([
    {
      name: 'a thumbnail key under a video source becomes a plain thumbnail',
      entry: e({ tag: 'x', stream: liveStream('v'), sessionId: 'recv-1', authoritativeSource: 'remoteStreams' }),
      expected: { stream: null, sessionId: null, authoritativeSource: 'dc-thumbnail' },
    },
    {
      name: 'a realtime key under the thumbnail source waits for its realtime stream',
      entry: e({ tag: 'x', h264ReceiverSessionId: 'recv-rt-1', authoritativeSource: 'dc-thumbnail' }),
      expected: { h264ReceiverSessionId: 'recv-rt-1', authoritativeSource: 'none', realtimePending: true },
    },
  ])('realigns a mismatch: $name', ({ entry, expected }) => {
    const [result] = canonicalizeActiveStreams([entry]);
    expect(result).toMatchObject(expected);
    // Settled: a second canonicalisation changes nothing.
    expect(canonicalizeActiveStreams([result])).toEqual([result]);
  });
});

function adapterWith(initial: ActiveStreamRecord[] = [], thumbnailMonitoring = true) {
  let list = initial;
  const setActiveStreams = vi.fn((next: ActiveStreamRecord[]) => void (list = next));
  const applied: ActiveStreamRecord[][] = [];
  const target: ProjectionTarget = {
    applyProjectedActiveStreams: (next) => void applied.push(next),
    isThumbnailMonitoring: () => thumbnailMonitoring,
    lastCommittedFrameAt: (id) => (id === 's1' ? 42 : null),
  };
  const log = { log: vi.fn(), warn: vi.fn() };
  const adapter = createProjectionStreamAdapter({ target: () => target, log });
  adapter.registerManagerBridge({ getActiveStreams: () => list, setActiveStreams });
  return { adapter, setActiveStreams, applied, log, list: () => list };
}

describe('lookups', () => {
  const video = e({
    tag: 'video',
    stream: liveStream('v'),
    sessionId: 'recv-rt-1',
    authoritativeSource: 'remoteStreams',
    contractSessionId: 'c1',
  });
  const thumb = e({ tag: 'thumb', sessionId: 'recv-2', authoritativeSource: 'dc-thumbnail', contractSessionId: 'c2' });
  const fallback = e({ tag: 'fallback', authoritativeSource: 'fallback', contractSessionId: 'c3', startedAt: 5_000 });
  const mismatch = e({
    tag: 'mismatch',
    sessionId: 'recv-rt-3',
    authoritativeSource: 'dc-thumbnail',
    contractSessionId: 'c4',
  });

  it.each([
    { query: { clientId: 's1', family: 'realtime' as const }, found: 'video' },
    { query: { clientId: 's1', family: 'thumbnail' as const }, found: 'thumb' },
    { query: { clientId: 's1' }, found: 'video' },
    { query: { clientId: 's1', contractSessionId: 'c3' }, found: 'fallback' },
    { query: { clientId: 's2' }, found: null },
  ])('$query -> $found', ({ query, found }) => {
    const { adapter } = adapterWith();
    expect(adapter.findActiveStream(query, { list: [fallback, thumb, video, mismatch] })?.tag ?? null).toBe(found);
  });

  it('rejects an entry whose runtime family contradicts the requested one, with a log', () => {
    const { adapter, log } = adapterWith();
    expect(adapter.findActiveStream({ clientId: 's1', family: 'thumbnail' }, { list: [mismatch] })).toBeNull();
    expect(log.warn.mock.calls[0][0]).toContain('BASELINE_RUNTIME_FAMILY_MISMATCH_REJECTED');
  });
});

describe('commits', () => {
  it('replaces the manager list only on a difference and applies it to the monitoring service', () => {
    const { adapter, setActiveStreams, applied } = adapterWith();
    const record = { clientId: 's1', authoritativeSource: 'dc-thumbnail', sessionId: 'recv-1', startedAt: 1 };
    expect(adapter.upsertActiveStream(record, 'thumbnail')).toBe(true);
    expect(adapter.upsertActiveStream({ ...record }, 'thumbnail-again')).toBe(false);
    expect(
      adapter.commitActiveStreams([{ ...record, clientProfile: { type: 'student', userName: 'A' } }], 'profile'),
    ).toBe(true);
    expect(setActiveStreams).toHaveBeenCalledTimes(2);
    expect(applied).toHaveLength(2);
    expect(adapter.getActiveStreams()).toHaveLength(1);
  });

  it('holds a list committed before the manager bridge and commits it once the bridge is there', () => {
    const log = { log: vi.fn(), warn: vi.fn() };
    const adapter = createProjectionStreamAdapter({ target: () => null, log });
    expect(adapter.commitActiveStreams([{ clientId: 's1' }], 'join')).toBe(false);
    expect(log.warn.mock.calls[0][0]).toContain('ProjectionStreamAdapter manager bridge is not registered');
    let list: ActiveStreamRecord[] = [];
    adapter.registerManagerBridge({ getActiveStreams: () => list, setActiveStreams: (next) => void (list = next) });
    expect(adapter.commitHeldStreams('bridge')).toBe(true);
    expect(list.map((r) => r.clientId)).toEqual(['s1']);
    expect(adapter.commitHeldStreams('bridge')).toBe(false);
  });

  it('removes, retires and clears media per student session', () => {
    const video = e({
      tag: 'video',
      stream: liveStream('v'),
      sessionId: 'recv-rt-1',
      authoritativeSource: 'remoteStreams',
      activeLaneId: 'l1',
    });
    const thumb = e({ tag: 'thumb', clientId: 's2', sessionId: 'recv-2', authoritativeSource: 'dc-thumbnail' });
    const t = adapterWith([video, thumb]);
    t.adapter.clearActiveStreamMediaForExpectation({ clientId: 's1', family: 'realtime' }, { reason: 'ended' });
    expect(t.list().find((r) => r.clientId === 's1')?.stream).toBeNull();
    t.adapter.retireOppositeBaselineEntries({ clientId: 's2', family: 'realtime' });
    expect(t.list().map((r) => r.clientId)).toEqual(['s1']);
    t.adapter.removeActiveStream('s1', 'left', { activeLaneId: 'other-lane' });
    expect(t.list()).toHaveLength(1);
    t.adapter.removeActiveStream('s1', 'left', { activeLaneId: 'l1' });
    expect(t.list()).toEqual([]);
  });

  it("gives the manager one family per student while the grid shows thumbnails, and the service's frame times", () => {
    const video = e({
      tag: 'video',
      stream: liveStream('v'),
      sessionId: 'recv-rt-1',
      authoritativeSource: 'remoteStreams',
      contractSessionId: 'c1',
    });
    const thumb = e({
      tag: 'thumb',
      sessionId: 'recv-2',
      authoritativeSource: 'dc-thumbnail',
      contractSessionId: 'c2',
    });
    expect(
      adapterWith([], true)
        .adapter.port()
        .canonicalize([video, thumb])
        .map((r) => r.tag),
    ).toEqual(['thumb']);
    expect(adapterWith([], false).adapter.port().canonicalize([video, thumb])).toHaveLength(2);
    expect(adapterWith().adapter.port().lastCommittedFrameAt('s1')).toBe(42);
  });
});

describe('reconciliation', () => {
  it.each([
    {
      name: 'the best thumbnail entry stays and the realtime family is retired',
      list: [
        e({ tag: 'rt', sessionId: 'recv-rt-1', authoritativeSource: 'remoteStreams', contractSessionId: 'c1' }),
        e({ tag: 'thumb-old', sessionId: 'recv-1', authoritativeSource: 'dc-thumbnail', contractSessionId: 'c2' }),
        e({
          tag: 'thumb-scoped',
          sessionId: 'recv-2',
          authoritativeSource: 'dc-thumbnail',
          contractSessionId: 'c3',
          activeLaneId: 'l',
          baselineAuthorityKey: 'k',
        }),
        e({ tag: 'other-student', clientId: 's2', sessionId: 'recv-rt-4', authoritativeSource: 'remoteStreams' }),
      ],
      kept: ['thumb-scoped', 'other-student'],
    },
    {
      name: 'a mismatched entry is dropped with a log',
      list: [
        e({ tag: 'mismatch', sessionId: 'recv-rt-1', authoritativeSource: 'dc-thumbnail', contractSessionId: 'c1' }),
        e({ tag: 'thumb', sessionId: 'recv-1', authoritativeSource: 'dc-thumbnail', contractSessionId: 'c2' }),
      ],
      kept: ['thumb'],
    },
    {
      name: 'entries without a session key or scope are left alone',
      list: [e({ tag: 'rt', stream: liveStream('v') }), e({ tag: 'thumb', authoritativeSource: 'dc-thumbnail' })],
      kept: ['rt', 'thumb'],
    },
  ])('duplicate-family suppression: $name', ({ list, kept }) => {
    const log = { warn: vi.fn() };
    expect(suppressDuplicateFamilies(list, true, log).map((r) => r.tag)).toEqual(kept);
    expect(suppressDuplicateFamilies(list, false, log)).toBe(list);
  });

  it('merges the room list over the current one', () => {
    const current = [
      e({ tag: 'cur-s1', networkMode: 'webrtc_p2p_native_direct', stream: liveStream('v'), srtpKey: 'old' }),
      e({ tag: 'cur-s2', clientId: 's2', networkMode: 'webrtc_p2p', authoritativeSource: 'dc-thumbnail' }),
      e({ tag: 'cur-s3', clientId: 's3', networkMode: 'webrtc_p2p' }),
    ];
    const room = [
      e({ tag: 'room-s1-old', startedAt: 1, srtpKey: 'older' }),
      e({
        tag: 'room-s1',
        startedAt: 9,
        networkMode: 'webrtc_p2p',
        srtpKey: 'new',
        clientProfile: { type: 'student' },
      }),
      e({ tag: 'room-s4', clientId: 's4' }),
      e({ tag: 'room-hidden', clientId: 's5' }),
    ];
    const merged = mergeRoomActiveStreams(room, current, (r) => r.clientId !== 's5');
    expect(merged.map((r) => [r.tag, r.networkMode ?? null, r.srtpKey ?? null])).toEqual([
      ['cur-s1', 'webrtc_p2p_native_direct', 'new'],
      ['room-s4', null, null],
      ['cur-s2', 'webrtc_p2p', null],
    ]);
    expect(merged[0].clientProfile).toEqual({ type: 'student' });
  });

  it('an entry merge keeps what the newer lacks and never lets "none" replace a known source', () => {
    const older = e({
      tag: 'old',
      stream: liveStream('v'),
      sessionId: 'recv-1',
      authoritativeSource: 'dc-thumbnail',
      networkMode: 'webrtc_p2p',
    });
    const newer = e({ tag: 'new', authoritativeSource: 'none', startedAt: 2_000 });
    expect(mergeEntries(newer, older)).toMatchObject({
      tag: 'new',
      sessionId: 'recv-1',
      networkMode: 'webrtc_p2p',
      authoritativeSource: 'dc-thumbnail',
      startedAt: 2_000,
    });
  });
});
