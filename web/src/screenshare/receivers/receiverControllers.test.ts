import { describe, expect, it, vi } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import type { TeacherShareRenderSource } from '../authority/renderSource';
import { ScreenShareReceiverController } from './screenShareReceiverController';
import { FORCED_REATTACH_CODE, TeacherShareReceiverController } from './teacherShareReceiverController';
import { DetachScheduler, type TrackLike, type VideoSurface } from './videoSurface';

class FakeTrack implements TrackLike {
  readyState = 'live';
  enabled = false;
  private readonly listeners = new Map<string, Set<() => void>>();
  constructor(
    readonly id: string,
    public muted = false,
  ) {}
  addEventListener(type: string, cb: () => void) {
    if (!this.listeners.has(type)) this.listeners.set(type, new Set());
    this.listeners.get(type)!.add(cb);
  }
  removeEventListener(type: string, cb: () => void) {
    this.listeners.get(type)?.delete(cb);
  }
  set(muted: boolean) {
    this.muted = muted;
    for (const cb of this.listeners.get(muted ? 'mute' : 'unmute') ?? []) cb();
  }
}

const fakeStream = (id: string, track: FakeTrack) => ({ id, getVideoTracks: () => [track] });

function fakeVideo() {
  const video: VideoSurface & { attachments: unknown[]; plays: number } = {
    attachments: [],
    plays: 0,
    _src: null as unknown,
    get srcObject() {
      return (this as { _src: unknown })._src;
    },
    set srcObject(value: unknown) {
      (this as { _src: unknown })._src = value;
      if (value) video.attachments.push(value);
    },
    muted: false,
    autoplay: false,
    playsInline: false,
    videoWidth: 0,
    videoHeight: 0,
    currentTime: 0,
    style: {},
    play: vi.fn(async () => {
      video.plays += 1;
    }),
    pause: vi.fn(),
    addEventListener: () => undefined,
    removeEventListener: () => undefined,
  } as never;
  return video;
}

function teacherShare() {
  const timers = new FakeTimers();
  const log = { log: vi.fn(), warn: vi.fn(), error: vi.fn() };
  let source: TeacherShareRenderSource = { source: 'none', projection: null, selection: null, renderable: false };
  const project = (stream: { id: string } | null) => {
    source = {
      source: 'test',
      projection: stream
        ? {
            teacherShareSessionId: 'ts-1',
            contractSessionId: 'c',
            activeLaneId: 'l',
            stream: stream as never,
            streamId: stream.id,
            renderState: 'ready',
            lastStreamEvidenceAt: 0,
            lastRenderEvidenceAt: 0,
          }
        : null,
      selection: null,
      renderable: Boolean(stream),
    };
  };
  const requestRecovery = vi.fn(async () => ({ requested: true, coalesced: false, reason: 'relayed' }));
  const onFirstFrame = vi.fn();
  const detach = new DetachScheduler(timers);
  const make = () =>
    new TeacherShareReceiverController({
      clientId: 'teacher-1',
      timers,
      log,
      readRenderSource: () => source,
      requestRecovery,
      detach,
      onFirstFrame,
    });
  return { timers, log, project, requestRecovery, onFirstFrame, make, controller: make() };
}

describe('OrvelTeacherShareReceiver behaviour', () => {
  it('attaches once per new stream or track id', () => {
    const h = teacherShare();
    const video = fakeVideo();
    const track = new FakeTrack('v-1');
    h.project(fakeStream('m-1', track));
    h.controller.mount(video);
    h.timers.advance(1_000);
    expect(video.attachments).toHaveLength(1);
    h.project(fakeStream('m-1', new FakeTrack('v-2'))); // same stream, new track
    h.timers.advance(1_000);
    h.project(fakeStream('m-2', new FakeTrack('v-2')));
    h.timers.advance(1_000);
    expect(video.attachments).toHaveLength(3);
    expect(track.enabled).toBe(true);
  });

  it('a black stream asks for recovery at 4 s and re-attaches on the second attempt', () => {
    const h = teacherShare();
    const video = fakeVideo();
    h.project(fakeStream('m-1', new FakeTrack('v-1')));
    h.controller.mount(video);
    h.timers.advance(3_800);
    expect(h.requestRecovery).not.toHaveBeenCalled();
    h.timers.advance(200);
    expect(h.requestRecovery).toHaveBeenCalledTimes(1);
    expect(h.requestRecovery).toHaveBeenLastCalledWith(
      expect.objectContaining({
        receiverSurface: 'teacher-wgc-share',
        receiverFreshness: 'missing-rendered-frame',
        recoveryOwner: 'teacher-share-late-peer-attach',
        source: 'OrvelTeacherShareReceiver:frame-stall:attempt-1',
      }),
    );
    expect(video.attachments).toHaveLength(1);
    h.timers.advance(4_000);
    expect(h.requestRecovery).toHaveBeenLastCalledWith(
      expect.objectContaining({ source: 'OrvelTeacherShareReceiver:frame-stall:attempt-2' }),
    );
    expect(h.log.warn).toHaveBeenCalledWith(FORCED_REATTACH_CODE, expect.anything());
    h.timers.advance(200);
    expect(video.attachments).toHaveLength(2);
    h.timers.advance(4_000); // the wait starts again with attempt 1
    expect(h.requestRecovery).toHaveBeenLastCalledWith(
      expect.objectContaining({ source: 'OrvelTeacherShareReceiver:frame-stall:attempt-1' }),
    );
  });

  it('a first frame stops the stall watch and is reported once', () => {
    const h = teacherShare();
    const video = fakeVideo();
    h.project(fakeStream('m-1', new FakeTrack('v-1')));
    h.controller.mount(video);
    h.timers.advance(1_000);
    video.videoWidth = 1366;
    h.timers.advance(10_000);
    expect(h.onFirstFrame).toHaveBeenCalledTimes(1);
    expect(h.requestRecovery).not.toHaveBeenCalled();
    expect(h.controller.getPlaybackState()).toBe('playing');
  });

  it('a share that ended lets go of the stream and waits without asking for recovery; the next share attaches', () => {
    const h = teacherShare();
    const video = fakeVideo();
    h.project(fakeStream('m-1', new FakeTrack('v-1')));
    h.controller.mount(video);
    video.videoWidth = 1920;
    h.timers.advance(400);
    expect(h.controller.getPlaybackState()).toBe('playing');
    h.project(null);
    video.videoWidth = 0;
    h.timers.advance(20_000);
    expect(video.srcObject).toBeNull();
    expect(h.controller.getPlaybackState()).toBe('waiting');
    expect(h.requestRecovery).not.toHaveBeenCalled();
    h.project(fakeStream('m-2', new FakeTrack('v-2')));
    h.timers.advance(400);
    expect(h.controller.getAttachedStream()?.id).toBe('m-2');
  });

  it.each([
    [400, 'playing'],
    [600, 'stalled'],
  ])('a track muted for %i ms leaves the receiver %s', (ms, state) => {
    const h = teacherShare();
    const video = fakeVideo();
    const track = new FakeTrack('v-1');
    h.project(fakeStream('m-1', track));
    h.controller.mount(video);
    video.videoWidth = 1366;
    h.timers.advance(200);
    track.set(true);
    h.timers.advance(ms);
    if (ms < 600) track.set(false);
    h.timers.advance(1_000);
    expect(h.controller.getPlaybackState()).toBe(state);
  });

  it('three failed plays end in the playback error', async () => {
    const h = teacherShare();
    const video = fakeVideo();
    video.play = vi.fn(async () => {
      throw new Error('NotAllowedError');
    });
    const errors: (string | null)[] = [];
    const controller = new TeacherShareReceiverController({
      clientId: 'teacher-1',
      timers: h.timers,
      log: h.log,
      readRenderSource: () => ({
        source: 'x',
        projection: { streamId: 'm-1', stream: fakeStream('m-1', new FakeTrack('v')) } as never,
        selection: null,
        renderable: true,
      }),
      requestRecovery: h.requestRecovery,
      detach: new DetachScheduler(h.timers),
      onError: (text) => errors.push(text),
    });
    controller.mount(video);
    for (let i = 0; i < 5; i += 1) {
      await Promise.resolve();
      await Promise.resolve();
      h.timers.advance(200);
    }
    expect(video.play).toHaveBeenCalledTimes(3);
    expect(errors).toEqual(['Teacher share playback failed']);
    expect(controller.getPlaybackState()).toBe('playback_failed');
  });

  it('a remount within 2 s keeps the stream; later the element lets it go', () => {
    const h = teacherShare();
    const video = fakeVideo();
    const stream = fakeStream('m-1', new FakeTrack('v-1'));
    h.project(stream);
    h.controller.mount(video);
    h.controller.unmount();
    h.timers.advance(1_500);
    const again = h.make();
    again.mount(video);
    h.timers.advance(5_000);
    expect(video.srcObject).toBe(stream);
    expect(video.attachments).toHaveLength(1);
    again.unmount();
    h.timers.advance(2_000);
    expect(video.srcObject).toBeNull();
  });
});

describe('OrvelScreenShareReceiver behaviour', () => {
  function studentStream(opts: { thumbnail?: boolean; target?: boolean } = {}) {
    const timers = new FakeTimers();
    const track = new FakeTrack('v-1', true);
    const stream = fakeStream('m-1', track);
    let committed: string | null = null;
    let onThumb: () => void = () => undefined;
    const deps = {
      identity: { clientId: 'student-1', authoritativeSource: opts.thumbnail ? 'dc-thumbnail' : null },
      timers,
      log: { log: vi.fn(), warn: vi.fn(), error: vi.fn() },
      detach: new DetachScheduler(timers),
      activeStreams: () => [
        { clientId: 'student-1', stream, authoritativeSource: opts.thumbnail ? 'dc-thumbnail' : null },
      ],
      remoteStreamFor: () => stream,
      canonicalRealtimeTarget: () => (opts.target === false ? null : { kind: 'video', streamId: 'm-1' }),
      requestVideoRecovery: vi.fn(),
      reportFrameReady: vi.fn(),
      reportUiReady: vi.fn(),
      peerState: () => ({ exists: true, iceConnectionState: 'checking' }),
      committedThumbnail: () => committed,
      subscribeThumbnails: (_id: string, cb: () => void) => {
        onThumb = cb;
        return () => undefined;
      },
      diagnostic: vi.fn(),
      onChange: vi.fn(),
    };
    const controller = new ScreenShareReceiverController(deps);
    return { timers, track, deps, controller, thumb: (url: string) => ((committed = url), onThumb()) };
  }

  it('a track muted for 600 ms after attaching asks the student for video recovery; an earlier unmute does not', () => {
    const h = studentStream();
    h.controller.mount(fakeVideo());
    h.timers.advance(600);
    expect(h.deps.requestVideoRecovery).toHaveBeenCalledWith('student-1', 'receiver_initial_track_muted');

    const g = studentStream();
    g.controller.mount(fakeVideo());
    g.timers.advance(300);
    g.track.set(false);
    g.timers.advance(2_000);
    expect(g.deps.requestVideoRecovery).not.toHaveBeenCalled();
  });

  it('a receiver held paused by the visibility manager does not play again when its track unmutes', () => {
    const h = studentStream();
    let held = false;
    const controller = new ScreenShareReceiverController({ ...h.deps, playbackHeld: () => held });
    const video = fakeVideo();
    controller.mount(video);
    expect(video.plays).toBe(1);
    held = true;
    h.track.set(false);
    expect(video.plays).toBe(1);
    held = false;
    h.track.set(true);
    h.track.set(false);
    expect(video.plays).toBe(2);
  });

  it('thumbnail mode never attaches video and shows the committed picture', () => {
    const h = studentStream({ thumbnail: true });
    const video = fakeVideo();
    h.controller.mount(video);
    h.timers.advance(5_000);
    expect(h.controller.thumbnail).toBeNull();
    h.thumb('blob:frame-1');
    expect(h.controller.thumbnail).toBe('blob:frame-1');
    h.timers.advance(15_000);
    expect(video.attachments).toHaveLength(0);
    expect(h.deps.diagnostic).not.toHaveBeenCalled();
  });

  it('without the canonical realtime target it waits, and names the cause after 10 s once', () => {
    const h = studentStream({ target: false });
    const video = fakeVideo();
    h.controller.mount(video);
    h.timers.advance(20_000);
    expect(video.attachments).toHaveLength(0);
    expect(h.deps.diagnostic).toHaveBeenCalledTimes(1);
    expect(h.deps.diagnostic).toHaveBeenCalledWith('ORVEL_RECEIVE_FAILED_OVER_10S', {
      clientId: 'student-1',
      cause: 'video_track_muted',
    });
  });
});
