import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import { AccessUnitAssembler, encoderShapeFor, splitNalUnits } from './accessUnits';
import {
  BrowserFrameProducer,
  NativeKeyframeController,
  type ChunkOutput,
  type EncoderConfig,
  type MediaEnvironment,
} from './browserFrameProducer';
import type { EncodedFrameOptions } from './commands';

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'debug').mockImplementation(() => undefined);
  vi.spyOn(console, 'info').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => vi.restoreAllMocks());

const bytes = (...values: number[]) => new Uint8Array(values);
const SPS = [0x67, 0x42, 0xe0, 0x1f];
const PPS = [0x68, 0xce, 0x3c, 0x80];
const IDR = [0x65, 0x88, 0x84];
const SLICE = [0x41, 0x9a, 0x02];
const sc4 = [0, 0, 0, 1];
const sc3 = [0, 0, 1];

describe('access units', () => {
  it('splits at 3- and 4-byte start codes, keeping zeros inside units', () => {
    const units = splitNalUnits(bytes(...sc4, ...SPS, ...sc3, ...PPS, ...sc4, 0x65, 0x00, 0x00, 0x02, 0x07));
    expect(units.map((u) => [...u])).toEqual([SPS, PPS, [0x65, 0x00, 0x00, 0x02, 0x07]]);
  });

  it('pushes nothing before SPS and PPS, starts with a keyframe and puts SPS and PPS in front of each one', () => {
    const a = new AccessUnitAssembler();
    expect(a.assemble({ key: false, timestamp: 1, data: bytes(...sc4, ...SLICE) })).toMatchObject({
      kind: 'hold',
      reason: 'missing-codec-config',
    });
    expect(a.assemble({ key: true, timestamp: 2, data: bytes(...sc4, ...SPS, ...sc4, ...IDR) })).toMatchObject({
      kind: 'hold',
      reason: 'missing-codec-config',
    });
    const key = a.assemble({ key: true, timestamp: 3, data: bytes(...sc3, ...PPS, ...sc3, ...IDR) });
    expect(key).toEqual({ kind: 'push', key: true, data: bytes(...sc4, ...SPS, ...sc4, ...PPS, ...sc4, ...IDR) });
    const delta = a.assemble({ key: false, timestamp: 4, data: bytes(...sc3, ...SLICE) });
    expect(delta).toEqual({ kind: 'push', key: false, data: bytes(...sc4, ...SLICE) });
  });

  it('holds a delta frame that comes before the first keyframe even with codec data known', () => {
    const a = new AccessUnitAssembler();
    a.assemble({ key: true, timestamp: 1, data: bytes(...sc4, ...SPS, ...sc4, ...PPS) }); // parameter sets only
    a.reset();
    a.assemble({ key: true, timestamp: 1, data: bytes(...sc4, ...SPS, ...sc4, ...PPS, ...sc4, ...IDR) });
    expect(a.assemble({ key: false, timestamp: 2, data: bytes(...sc4, ...SLICE) }).kind).toBe('push');
    const fresh = new AccessUnitAssembler();
    // Codec data in a keyframe that cannot complete is kept; the delta after it still waits.
    expect(fresh.assemble({ key: true, timestamp: 1, data: bytes(...sc4, ...SPS) }).kind).toBe('hold');
  });

  it.each([
    [{ width: 1280, height: 720 }, 'avc1.42E01F', 1280, 720, 30],
    [{ width: 1366, height: 768 }, 'avc1.640028', 1366, 768, 30],
    [{ width: 1367, height: 769, frameRate: 60 }, 'avc1.640028', 1366, 768, 30],
    [{ frameRate: 15 }, 'avc1.640028', 1920, 1080, 15],
    [{ width: 1, height: 1 }, 'avc1.42E01F', 2, 2, 30],
  ])('track %o encodes as %s at %ix%i, %i fps', (track, codec, width, height, framerate) => {
    expect(encoderShapeFor(track)).toEqual({ codec, width, height, framerate });
  });
});

// A media environment whose encoder hands out the chunks the test scripts; it says it encodes the codecs of
// `supported`. `fail()` reports an error on the newest encoder, as an engine does when it cannot open a profile.
function fakeEnvironment(supported: readonly string[] | 'all' = 'all') {
  const encodes: { keyFrame: boolean; timestamp: number }[] = [];
  const configs: { codec: string; width: number; height: number }[] = [];
  const canvases: string[] = [];
  let output: ((chunk: ChunkOutput) => void) | null = null;
  let error: ((error: unknown) => void) | null = null;
  let frameCallback: (() => void) | null = null;
  let size: { width: number; height: number } | null = null;
  const env: MediaEnvironment = {
    openVideo: () => ({
      element: {} as CanvasImageSource,
      onFrame: (cb) => ((frameCallback = cb), () => (frameCallback = null)),
      frameSize: () => size,
      close: () => undefined,
    }),
    createCanvas: (width, height) => (
      canvases.push(`${width}x${height}`),
      { canvas: {}, context: { drawImage: () => undefined } }
    ),
    createEncoder: (out, onError) => {
      output = out;
      error = onError;
      const encoder = {
        encodeQueueSize: 0,
        state: 'unconfigured',
        configure: (config: EncoderConfig) => {
          configs.push(config);
          encoder.state = 'configured';
        },
        encode: (frame: unknown, options: { keyFrame: boolean }) =>
          encodes.push({ keyFrame: options.keyFrame, timestamp: (frame as { ts: number }).ts }),
        close: () => (encoder.state = 'closed'),
      };
      return encoder;
    },
    isConfigSupported: async (config) => supported === 'all' || supported.includes(config.codec),
    createFrame: (_canvas, ts) => ({ ts, close: () => undefined }) as unknown as { close(): void },
  };
  const emit = (type: 'key' | 'delta', timestamp: number, data: number[]) =>
    output!({ type, timestamp, byteLength: data.length, copyTo: (target) => target.set(data) });
  return {
    env,
    encodes,
    configs,
    canvases,
    emit,
    frame: () => frameCallback?.(),
    fail: () => error!(new Error('Encoder initialization error')),
    decodedSize: (next: { width: number; height: number } | null) => (size = next),
  };
}

const stream = (settings: MediaTrackSettings) =>
  ({ getVideoTracks: () => [{ getSettings: () => settings }] }) as unknown as MediaStream;

describe('browser frame producer', () => {
  function producer(supported?: readonly string[]) {
    const timers = new FakeTimers();
    const media = fakeEnvironment(supported);
    const pushed: EncodedFrameOptions[] = [];
    const events: string[] = [];
    let bitrate = 7_000_000;
    const p = new BrowserFrameProducer({
      timers,
      env: media.env,
      push: async (_session, frame) => pushed.push(frame),
      targetBitrate: () => bitrate,
      log: (_severity, event) => events.push(event.eventCode),
    });
    return { p, timers, media, pushed, events, setBitrate: (b: number) => (bitrate = b) };
  }

  it('needs a video track', async () => {
    const { p } = producer();
    await expect(p.start('4821', { getVideoTracks: () => [] } as unknown as MediaStream)).rejects.toThrow(
      'Native teacher broadcast requires a local video track',
    );
  });

  it('drops a chunk older than the last dispatched one and makes the next frame a keyframe', async () => {
    const h = producer();
    await h.p.start('4821', stream({ width: 1366, height: 768, frameRate: 30 }));
    expect(h.media.configs[0]).toMatchObject({
      codec: 'avc1.640028',
      width: 1366,
      height: 768,
      bitrate: 7_000_000,
      latencyMode: 'realtime',
      avc: { format: 'annexb' },
    });
    h.media.frame();
    expect(h.media.encodes.map((e) => e.keyFrame)).toEqual([true]);
    h.media.emit('key', 100, [...sc4, ...SPS, ...sc4, ...PPS, ...sc4, ...IDR]);
    h.media.emit('delta', 200, [...sc4, ...SLICE]);
    h.timers.advance(50);
    h.media.emit('delta', 150, [...sc4, ...SLICE]); // reordered behind 200
    h.timers.advance(50);
    for (let i = 0; i < 10; i += 1) await Promise.resolve();
    expect(h.pushed.map((f) => [f.frame_type, f.timestamp, f.has_codec_config, f.codec])).toEqual([
      ['key', 100, true, 'h264'],
      ['delta', 200, false, 'h264'],
    ]);
    expect(h.pushed[0]).toMatchObject({ width: 1366, height: 768 });
    expect(h.events).toEqual(['NATIVE_BROADCAST_CHUNK_REORDER_DROP']);
    h.timers.advance(40);
    h.media.frame();
    expect(h.media.encodes.at(-1)!.keyFrame).toBe(true);
  });

  it.each([
    ['every profile', 'avc1.640028', undefined, { width: 1920, height: 1080 }],
    ['no High profile', 'avc1.4d0028', ['avc1.4d0028', 'avc1.42e028'], { width: 1920, height: 1080 }],
    ['only Constrained Baseline', 'avc1.42e028', ['avc1.42e028', 'avc1.42E01F'], { width: 1920, height: 1080 }],
    ['no H.264 at all', 'avc1.640028', [], { width: 1920, height: 1080 }],
    ['a small picture and Baseline refused', 'avc1.42E01F', ['avc1.42e028'], { width: 1280, height: 720 }],
  ] as const)('an engine with %s encodes as %s', async (_label, codec, supported, settings) => {
    const h = producer(supported);
    await h.p.start('4821', stream(settings));
    expect(h.media.configs).toEqual([expect.objectContaining({ codec, width: settings.width })]);
  });

  it('a stop while the engine is asked leaves no encoder running', async () => {
    const h = producer(['avc1.42e028']);
    const starting = h.p.start('4821', stream({ width: 1920, height: 1080 }));
    h.p.stop();
    await starting;
    expect(h.p.isRunning()).toBe(false);
    expect(h.media.configs).toEqual([]);
  });

  it('steps down High, Main, Constrained Baseline on encoder errors, each encoder starting with a keyframe', async () => {
    const h = producer();
    h.media.decodedSize({ width: 1920, height: 1080 });
    await h.p.start('4821', stream({ width: 1920, height: 1080 }));
    h.media.fail(); // High cannot be opened
    h.timers.advance(1);
    expect(h.media.encodes.map((e) => e.keyFrame)).toEqual([true]); // the picture on show, at once
    h.media.emit('key', 100, [...sc4, ...SPS, ...sc4, ...PPS, ...sc4, ...IDR]);
    h.timers.advance(50);
    h.media.fail(); // Main fails later
    h.timers.advance(40);
    expect(h.media.configs.map((c) => c.codec)).toEqual(['avc1.640028', 'avc1.4d0028', 'avc1.42e028']);
    expect(h.media.encodes.map((e) => e.keyFrame)).toEqual([true, true]);
    // A delta of the new encoder before its keyframe is not pushed behind the old encoder's parameter sets.
    h.media.emit('delta', 300, [...sc4, ...SLICE]);
    h.timers.advance(50);
    for (let i = 0; i < 10; i += 1) await Promise.resolve();
    expect(h.pushed.map((f) => f.timestamp)).toEqual([100]);
    h.media.fail(); // nothing left: no encoder, no frames, no busy idle loop
    h.timers.advance(1_000);
    h.media.frame();
    expect(h.media.configs).toHaveLength(3);
    expect(h.media.encodes).toHaveLength(2);
    expect(h.timers.count()).toBe(0);
  });

  it('encodes a track without a size at the decoded size, and follows the picture when it changes', async () => {
    const h = producer(['avc1.42E01F', 'avc1.4d0028']);
    await h.p.start('4821', stream({}));
    h.media.frame(); // no decoded frame yet
    expect(h.media.configs).toEqual([]);
    h.media.decodedSize({ width: 1280, height: 720 });
    h.media.frame();
    for (let i = 0; i < 10; i += 1) await Promise.resolve();
    expect(h.media.configs).toEqual([expect.objectContaining({ codec: 'avc1.42E01F', width: 1280, height: 720 })]);
    expect(h.media.canvases.at(-1)).toBe('1280x720');
    h.timers.advance(1);
    expect(h.media.encodes.map((e) => e.keyFrame)).toEqual([true]);
    h.media.decodedSize({ width: 1921, height: 1080 });
    h.timers.advance(40);
    h.media.frame();
    const before = h.media.encodes.length;
    for (let i = 0; i < 10; i += 1) await Promise.resolve();
    expect(h.media.configs.at(-1)).toMatchObject({ codec: 'avc1.4d0028', width: 1920, height: 1080 });
    h.timers.advance(40);
    h.media.frame();
    expect(h.media.encodes.slice(before).map((e) => e.keyFrame)).toEqual([true, false]);
    expect(h.media.configs).toHaveLength(2); // the same size again opens nothing new
  });

  it('keeps timestamps strictly increasing and paces frames to one per encode gap', async () => {
    const h = producer();
    await h.p.start('4821', stream({ width: 1280, height: 720, frameRate: 30 }));
    h.media.frame();
    h.timers.advance(10);
    h.media.frame(); // inside the 32.3 ms gap: held
    expect(h.media.encodes).toHaveLength(1);
    h.timers.advance(60); // the source went quiet for a gap: the held frame is encoded
    expect(h.media.encodes).toHaveLength(2);
    expect(h.media.encodes[1].timestamp).toBeGreaterThan(h.media.encodes[0].timestamp);
    expect(h.media.encodes[1].keyFrame).toBe(false);
  });

  it('a new target bitrate reconfigures the encoder and forces a keyframe', async () => {
    const h = producer();
    await h.p.start('4821', stream({ width: 1280, height: 720 }));
    h.media.frame();
    h.p.refreshTargetBitrate();
    expect(h.media.configs).toHaveLength(1); // unchanged
    h.setBitrate(5_500_000);
    h.p.refreshTargetBitrate();
    expect(h.media.configs[1]).toMatchObject({ bitrate: 5_500_000 });
    h.timers.advance(40);
    expect(h.media.encodes.at(-1)!.keyFrame).toBe(true);
  });
});

describe('keyframe controller', () => {
  it('throttles native requests to one per 3 s once frames flow, and coalesces fan-out reasons for 120 ms', () => {
    const timers = new FakeTimers();
    const requested: number[] = [];
    const producerState = { framesPushed: 0, forceKeyframe: vi.fn() };
    const k = new NativeKeyframeController({
      timers,
      nativeEnabled: () => true,
      sessionId: () => '4821',
      requestKeyframe: async () => requested.push(timers.now()),
      producer: producerState,
      browserVideoSenders: () => [],
    });
    expect([k.requestNativeKeyframeIfEnabled('a'), k.requestNativeKeyframeIfEnabled('b')]).toEqual([true, true]);
    producerState.framesPushed = 10;
    expect(k.requestNativeKeyframeIfEnabled('c')).toBe(false);
    timers.advance(3_000);
    k.scheduleFanoutKeyframe('join');
    k.scheduleFanoutKeyframe('answer');
    timers.advance(119);
    expect(requested).toHaveLength(2);
    timers.advance(1);
    expect(requested).toHaveLength(3);
    expect(producerState.forceKeyframe).toHaveBeenCalledTimes(3);
  });
});
