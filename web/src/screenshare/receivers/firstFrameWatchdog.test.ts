import { describe, expect, it } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import type { StreamLike } from '../manager/activeStreams';
import {
  FIRST_FRAME_TIMEOUT_MS,
  FirstFrameWatchdog,
  receiverSessionKey,
  watchdogWarning,
  type WatchdogWarning,
} from './firstFrameWatchdog';

const stream = (id: string, tracks: { muted?: boolean }[] = [{}]): StreamLike => ({
  id,
  active: true,
  getVideoTracks: () => tracks.map((t, i) => ({ id: `${id}-v${i}`, kind: 'video', ...t })),
});

describe('receiver session key', () => {
  it.each([
    ['shell with a multicast group', true, '239.1.1.1', 5004, 'receiver_s1_239.1.1.1_5004'],
    ['no shell', false, '239.1.1.1', 5004, 's1'],
    ['no port', true, '239.1.1.1', null, 's1'],
    ['no address', true, null, 5004, 's1'],
  ])('%s', (_name, shell, multicastIp, multicastPort, key) => {
    expect(receiverSessionKey({ clientId: 's1', multicastIp, multicastPort }, shell)).toBe(key);
  });
});

describe('first-frame watchdog warning', () => {
  it.each([
    // network mode, stream, error, code, cause
    [undefined, null, false, 'ORVEL_REALTIME_RECEIVE_FAILED_OVER_10S', 'webrtc_stream_missing'],
    ['webrtc_p2p', stream('m', []), false, 'ORVEL_REALTIME_RECEIVE_FAILED_OVER_10S', 'video_track_missing'],
    [
      'webrtc_p2p_native_direct',
      stream('m', [{ muted: true }]),
      false,
      'ORVEL_REALTIME_RECEIVE_FAILED_OVER_10S',
      'video_track_muted_no_media',
    ],
    ['webrtc_p2p', stream('m'), true, 'ORVEL_REALTIME_RECEIVE_FAILED_OVER_10S', 'receiver_error'],
    ['webrtc_p2p', stream('m'), false, 'ORVEL_REALTIME_RECEIVE_FAILED_OVER_10S', 'first_frame_not_rendered'],
    ['multicast', null, true, 'RECEIVER_FAILED_OVER_10S', 'receiver_error'],
    ['multicast', stream('m'), false, 'RECEIVER_FAILED_OVER_10S', 'first_frame_not_received'],
  ])('mode %s: %s', (networkMode, s, error, code, cause) => {
    const warning = watchdogWarning({ networkMode, stream: s, error, live: false });
    expect([warning.code, warning.cause]).toEqual([code, cause]);
    expect(warning.networkMode).toBe(networkMode ?? 'webrtc_p2p');
  });

  it('names the receiver mode and the stream state it saw', () => {
    const warning = watchdogWarning({
      networkMode: 'webrtc_p2p',
      stream: stream('m', [{}, { muted: true }]),
      error: false,
      live: true,
    });
    expect(warning).toMatchObject({
      receiverMode: 'high-quality',
      timeoutMs: 10_000,
      streamState: { hasStream: true, active: true, videoTracks: 2, mutedVideoTracks: 1 },
    });
  });
});

describe('first-frame watchdog', () => {
  function harness() {
    const timers = new FakeTimers();
    const records: [string, WatchdogWarning][] = [];
    const dog = new FirstFrameWatchdog({ timers, record: (id, w) => records.push([id, w]) });
    return { timers, records, dog };
  }

  it('records one warning 10 s after the stream changed, and none while the same stream is watched again', () => {
    const { timers, records, dog } = harness();
    const s = stream('m1');
    dog.watch({ clientId: 's1', stream: s, error: false, live: false });
    timers.advance(FIRST_FRAME_TIMEOUT_MS - 1);
    dog.watch({ clientId: 's1', stream: s, error: false, live: false });
    expect(records).toEqual([]);
    timers.advance(1);
    expect(records.map(([id, w]) => [id, w.cause])).toEqual([['s1', 'first_frame_not_rendered']]);
    timers.advance(FIRST_FRAME_TIMEOUT_MS * 3);
    expect(records).toHaveLength(1);
  });

  it('a first frame for this stream silences it; a new stream or an error state re-arms it', () => {
    const { timers, records, dog } = harness();
    dog.watch({ clientId: 's1', stream: stream('m1'), error: false, live: false });
    dog.firstFrame();
    timers.advance(FIRST_FRAME_TIMEOUT_MS);
    expect(records).toEqual([]);
    // The same stream failing later: drawn before, so no warning.
    dog.watch({ clientId: 's1', stream: stream('m1'), error: true, live: false });
    timers.advance(FIRST_FRAME_TIMEOUT_MS);
    expect(records).toEqual([]);
    dog.watch({ clientId: 's1', stream: stream('m2'), error: false, live: false });
    timers.advance(5_000);
    dog.watch({ clientId: 's1', stream: stream('m2'), error: true, live: false });
    timers.advance(5_000);
    expect(records).toEqual([]);
    timers.advance(5_000);
    expect(records.map(([, w]) => w.cause)).toEqual(['receiver_error']);
  });

  it('records nothing once disposed', () => {
    const { timers, records, dog } = harness();
    dog.watch({ clientId: 's1', stream: null, error: false, live: false });
    dog.dispose();
    timers.advance(FIRST_FRAME_TIMEOUT_MS * 2);
    expect(records).toEqual([]);
    expect(timers.count()).toBe(0);
  });
});
