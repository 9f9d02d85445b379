import { describe, expect, it, vi } from 'vitest';
import { FakeTimers } from '../../../testing/fakeTimers';
import type { PeerConnectionLike, StreamLike } from '../pathTables';
import { wireTeacherReceiveConnection } from './receiveConnection';
import { decidePhaseGuard } from '../negotiation/guards';
import {
  STALE_ATTACH_RECOVERY_MS,
  TeacherReceivePaths,
  type BaselineView,
  type ReceivePathsHost,
} from './receivePaths';

const S = 'student-1';
const KEY = 'recv-rt-student-1';

// A receive connection whose events the test fires, as the browser would.
class FakeConnection implements PeerConnectionLike {
  connectionState = 'new';
  iceConnectionState = 'new';
  signalingState = 'stable';
  private readonly listeners = new Map<string, ((event?: unknown) => void)[]>();
  close() {}
  addEventListener(name: string, fn: (event?: unknown) => void) {
    this.listeners.set(name, [...(this.listeners.get(name) ?? []), fn]);
  }
  fire(name: string, event?: unknown) {
    for (const fn of this.listeners.get(name) ?? []) fn(event);
  }
}

class FakeChannel {
  private onOpen: (() => void) | null = null;
  constructor(public readyState = 'connecting') {}
  addEventListener(_name: 'open', fn: () => void) {
    this.onOpen = fn;
  }
  open() {
    this.readyState = 'open';
    this.onOpen?.();
  }
}

const videoTrack = () => ({ kind: 'video', readyState: 'live', muted: false, stop: () => undefined });

// The teacher's receive path of a student from whom video is expected, over the real receive paths.
function receivePath(
  expectation: 'realtime' | 'thumbnail' = 'realtime',
  baseline: () => BaselineView | null = () => null,
) {
  const timers = new FakeTimers();
  const streams = new Map<string, StreamLike>();
  const pc = new FakeConnection();
  let current: PeerConnectionLike = pc;
  const host: ReceivePathsHost = {
    timers,
    log: { info: vi.fn(), warn: vi.fn() },
    baseline,
    hasLiveVideoTrack: (key) =>
      (streams.get(key)?.getTracks() ?? []).some((t) => t.kind === 'video' && t.readyState === 'live'),
    lastTrackActivityAt: () => null,
    connectionStates: () => null,
    hasSignaling: () => true,
    sentQualityMode: () => null,
    realtimeAttachAuthoritative: () => expectation === 'realtime',
    surveillanceAttemptActive: () => false,
    restoreVerdictExists: () => false,
    surveillanceChannelOpen: () => false,
    restoreDescriptorExists: () => false,
    reverseRequestAllowed: () => false,
    sendRequestOffer: async () => false,
    closeReceivePath: vi.fn(),
    requestTeacherShareOffer: vi.fn(),
    transientHoldMs: 4_000,
    iceRestartDelayMs: 1_500,
  };
  const paths = new TeacherReceivePaths(host);
  wireTeacherReceiveConnection(S, KEY, pc, {
    now: timers.now,
    paths,
    current: (_key, connection) => connection === current,
    setRemoteStream: (key, stream) => void streams.set(key, stream),
    noteTrackActivity: vi.fn(),
  });
  return { timers, pc, paths, host, streams, replace: () => void (current = new FakeConnection()) };
}

describe("a teacher's receive connection from a student", () => {
  // [case, what happens after the channel is announced, reverse requests after 2.5 s]
  it.each([
    [
      'the channel opens and no video comes',
      (_p: ReturnType<typeof receivePath>, channel: FakeChannel) => channel.open(),
      1,
    ],
    [
      'the channel opens and video attaches within 2.5 s',
      (p: ReturnType<typeof receivePath>, channel: FakeChannel) => {
        channel.open();
        p.timers.advance(1_000);
        p.pc.fire('track', { track: videoTrack(), streams: [] });
      },
      0,
    ],
    ['the channel never opens', () => undefined, 0],
    [
      'the connection was replaced before the channel opened',
      (p: ReturnType<typeof receivePath>, channel: FakeChannel) => {
        p.replace();
        channel.open();
      },
      0,
    ],
  ])('%s', (_case, act, requests) => {
    const p = receivePath();
    const channel = new FakeChannel();
    p.pc.fire('datachannel', { channel });
    act(p, channel);
    p.timers.advance(STALE_ATTACH_RECOVERY_MS * 4);
    expect(p.host.requestTeacherShareOffer).toHaveBeenCalledTimes(requests);
    expect(p.host.closeReceivePath).toHaveBeenCalledTimes(requests);
  });

  it('arms the check at once for a channel already open, and not when a thumbnail is expected', () => {
    const p = receivePath();
    p.pc.fire('datachannel', { channel: new FakeChannel('open') });
    p.timers.advance(STALE_ATTACH_RECOVERY_MS - 1);
    expect(p.host.requestTeacherShareOffer).not.toHaveBeenCalled();
    p.timers.advance(1);
    expect(p.host.requestTeacherShareOffer).toHaveBeenCalledTimes(1);

    const thumbnail = receivePath('thumbnail');
    thumbnail.pc.fire('datachannel', { channel: new FakeChannel('open') });
    thumbnail.timers.advance(STALE_ATTACH_RECOVERY_MS * 4);
    expect(thumbnail.host.requestTeacherShareOffer).not.toHaveBeenCalled();
    expect(thumbnail.paths.evidenceOf(S)?.source).toBe('datachannel.open');
  });

  it("keeps an attached video track as the path's stream, its own stream when the event names none", () => {
    const p = receivePath();
    const track = videoTrack();
    p.pc.fire('track', { track: { ...track, kind: 'audio' }, streams: [] });
    expect(p.streams.has(KEY)).toBe(false);
    p.pc.fire('track', { track, streams: [] });
    expect(p.streams.get(KEY)?.getTracks()).toEqual([track]);
    expect(p.paths.evidenceOf(S)?.source).toBe('track.attach');
    p.pc.iceConnectionState = 'connected';
    p.pc.fire('iceconnectionstatechange');
    expect(p.paths.evidenceOf(S)?.source).toBe('ice.connected');
  });

  it('retires the session its realtime video came under once the path fails, so a late offer of it is stale', () => {
    const video: BaselineView = {
      shape: 'video',
      lineageId: 'lin-3',
      epoch: 3,
      contractSessionId: 'rt-3',
      authorityKey: 'key-3',
      activeLaneId: 'lane-3',
      expectedPhase: 'REALTIME',
      useCase: 'baseline-switch',
    };
    let view = video;
    const p = receivePath('realtime', () => view);
    p.pc.fire('track', { track: videoTrack(), streams: [] });
    // Back to thumbnails under a new contract before the realtime connection gives up.
    view = { ...video, shape: 'dc-only', contractSessionId: 'c-4', epoch: 4, expectedPhase: 'SURVEILLANCE' };
    expect(p.paths.receiveIngress(S)?.retiredRealtimeSessionId).toBeNull();
    p.pc.connectionState = 'failed';
    p.pc.fire('connectionstatechange');
    const guard = (contractSessionId: string) =>
      decidePhaseGuard({
        phase: 'SURVEILLANCE',
        realtimeReceiveExists: true,
        ingress: p.paths.receiveIngress(S),
        metadata: { contractSessionId, lineageId: 'lin-3', generation: 4 },
      });
    expect(guard('rt-3')).toMatchObject({ admit: false, reason: 'STALE_SESSION' });
    expect(guard('c-9')).toMatchObject({ admit: false, reason: 'AUTHORITY_MISMATCH' });
  });
});
