import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import {
  emitThumbnailFrame,
  failure,
  handler,
  fakeThumbnailSessions,
  FakeOrvel,
  reply,
  type FakeOrvel as FakeOrvelType,
} from '../../testing/fakeOrvel';
import { readSurveillancePacket } from '../lanes/surveillancePacket';
import {
  getLatestInstance,
  MAX_SURVEILLANCE_PACKET_BYTES,
  NATIVE_START_GAVE_UP_TEXT,
  OrvelScreenShareAdapter,
  resetAdapterModule,
  type AdapterDeps,
} from './orvelScreenShareAdapter';
import { registerKeyframeRequestListener, resetKeyframeRequestListener } from './keyframeRequestListener';

const SESSION = 'thumb.1';
const EVENT = 'student-thumbnail-frame:thumb_1';

let fake: FakeOrvelType;
let timers: FakeTimers;
type LogSpy = import('vitest').Mock<(...args: unknown[]) => void>;
let log: { info: LogSpy; warn: LogSpy; error: LogSpy };
let uplinkKeyframes: string[];

function makeAdapter(overrides: Partial<AdapterDeps> = {}) {
  return new OrvelScreenShareAdapter({
    invoke: (command, args) => fake.global.core.invoke(command, args),
    listen: (event, handler) => fake.global.event.listen(event, (e) => handler(e.payload)),
    timers,
    gate: async () => true,
    shellPresent: () => true,
    hasVideoEncoder: () => true,
    requestUplinkKeyframe: async (id) => void uplinkKeyframes.push(id),
    log,
    ...overrides,
  });
}

const flush = async () => {
  for (let i = 0; i < 30; i += 1) await Promise.resolve();
};

// Moves fake time on in watchdog ticks, letting the awaited native calls settle between them.
async function step(ms: number, each?: () => void) {
  for (let done = 0; done < ms; done += 1000) {
    each?.();
    timers.advance(1000);
    await flush();
  }
}

const logged = (spy: LogSpy, text: string) => spy.mock.calls.filter((call) => String(call[0]).includes(text)).length;

async function thumbnailAdapter(options: Record<string, unknown> = {}) {
  const adapter = makeAdapter();
  const sent: Uint8Array[] = [];
  adapter.setDataChannelSender((packet) => sent.push(packet));
  adapter.setUserName('Mina');
  adapter.createSession(SESSION, {});
  expect(await adapter.startThumbnailMode(SESSION, '', 0, '', 'student-7', options)).toBe(true);
  return { adapter, sent };
}

beforeEach(() => {
  resetAdapterModule();
  fake = new FakeOrvel();
  timers = new FakeTimers();
  log = { info: vi.fn(), warn: vi.fn(), error: vi.fn() };
  uplinkKeyframes = [];
});
afterEach(() => resetKeyframeRequestListener());

describe('module initialisation', () => {
  it('needs the shell and a video encoder; without them every session operation answers false', async () => {
    const adapter = makeAdapter({ hasVideoEncoder: () => false });
    expect(logged(log.error, '초기화 실패:')).toBe(1);
    expect(adapter.createSession(SESSION, {})).toBe(false);
    expect(await adapter.startThumbnailMode(SESSION, '', 0, '', 'c', {})).toBe(false);
    expect(logged(log.warn, '모듈이 초기화되지 않음')).toBe(2);
    expect(getLatestInstance()).toBe(adapter);
  });
});

describe('native thumbnail capture', () => {
  it.each([
    [0.6, 60],
    [70, 70],
    [0, 1],
    [250, 100],
    [undefined, 50],
  ])('quality %s is sent as %s', async (quality, sentQuality) => {
    await thumbnailAdapter(quality === undefined ? {} : { quality });
    expect(fake.callsOf('student_thumbnail_start')).toEqual([
      { options: { session_id: SESSION, width: 426, height: 240, fps: 1, quality: sentQuality } },
    ]);
  });

  it('listens for frames before it starts, and turns each frame into a jpeg packet with an acknowledgement', async () => {
    let listenersAtStart = -1;
    fake.script('student_thumbnail_start', {
      kind: 'handler',
      handler: (_args, f) => void (listenersAtStart = f.listenerCount(EVENT)),
    });
    const { adapter, sent } = await thumbnailAdapter({ width: 854, height: 480 });
    const acks = vi.fn();
    adapter.setThumbnailFirstFrameAckHandler(acks);
    expect(listenersAtStart).toBe(1);
    emitThumbnailFrame(fake, SESSION, new Uint8Array([0xff, 0xd8, 1, 2]), 1_700_000_000_000);
    const packet = readSurveillancePacket(sent[0]);
    expect(packet?.metadata).toEqual({
      cid: 'student-7',
      un: 'Mina',
      w: 426,
      h: 240,
      ts: 1_700_000_000_000,
      fmt: 'jpeg',
    });
    expect([...packet!.image]).toEqual([0xff, 0xd8, 1, 2]);
    expect(acks).toHaveBeenCalledTimes(1);
  });

  it('drops a packet above 24,576 bytes and sends one of exactly that size', async () => {
    const { adapter, sent } = await thumbnailAdapter();
    // The header and metadata of this session's packets have a fixed size: find it once.
    emitThumbnailFrame(fake, SESSION, new Uint8Array(1), 5);
    const overhead = sent[0].length - 1;
    emitThumbnailFrame(fake, SESSION, new Uint8Array(MAX_SURVEILLANCE_PACKET_BYTES - overhead), 5);
    emitThumbnailFrame(fake, SESSION, new Uint8Array(MAX_SURVEILLANCE_PACKET_BYTES - overhead + 1), 5);
    expect(sent.map((p) => p.length)).toEqual([overhead + 1, 24_576]);
    expect(logged(log.warn, 'ORVEL_SURVEILLANCE_THUMBNAIL_DROPPED_OVERSIZE')).toBe(1);
    expect(adapter.sessionView(SESSION)?.frameCount).toBe(2);
  });

  it('under the emission hold counts frames but sends and acknowledges nothing; its release sends the newest', async () => {
    const { adapter, sent } = await thumbnailAdapter();
    const acks = vi.fn();
    adapter.setThumbnailFirstFrameAckHandler(acks);
    adapter.setClassroomThumbnailEmitHold(true, 'class-start');
    adapter.setClassroomThumbnailEmitHold(true, 'again');
    emitThumbnailFrame(fake, SESSION, new Uint8Array(8), 1);
    emitThumbnailFrame(fake, SESSION, new Uint8Array(8), 2);
    expect(sent).toHaveLength(0);
    expect(acks).not.toHaveBeenCalled();
    expect(adapter.sessionView(SESSION)?.frameCount).toBe(2);
    expect(logged(log.info, 'ORVEL_THUMBNAIL_CLASSROOM_EMIT_HOLD')).toBe(1);
    // A still screen captures no other picture after the hold: the one taken under it goes out at the release.
    adapter.setClassroomThumbnailEmitHold(false, 'released');
    expect(sent.map((p) => readSurveillancePacket(p)?.metadata.ts)).toEqual([2]);
    emitThumbnailFrame(fake, SESSION, new Uint8Array(8), 3);
    expect(sent.map((p) => readSurveillancePacket(p)?.metadata.ts)).toEqual([2, 3]);
  });

  it('gives up after two failed native starts without a browser picker, and still answers true', async () => {
    fake.script('student_thumbnail_start', failure('capture failed'));
    const startBrowserCapture = vi.fn();
    const adapter = makeAdapter({ startBrowserCapture });
    adapter.createSession(SESSION, {});
    expect(await adapter.startThumbnailMode(SESSION, '', 0, '', 'c', {})).toBe(true);
    expect(fake.callsOf('student_thumbnail_start')).toHaveLength(2);
    expect(fake.callsOf('student_thumbnail_stop')).toHaveLength(2);
    expect(log.warn).toHaveBeenCalledWith(NATIVE_START_GAVE_UP_TEXT);
    expect(adapter.sessionView(SESSION)).toMatchObject({ mode: 'thumbnail', isCapturing: false, native: false });
    expect(startBrowserCapture).not.toHaveBeenCalled();
    expect(fake.listenerCount(EVENT)).toBe(0);
  });

  it('a sender injected while a thumbnail session waits starts its capture; with a running capture it starts nothing', async () => {
    fake.scriptOnce('student_thumbnail_start', failure('busy'), failure('busy'));
    const adapter = makeAdapter();
    adapter.createSession(SESSION, {});
    await adapter.startThumbnailMode(SESSION, '', 0, '', 'c', {});
    expect(fakeThumbnailSessions(fake).has(SESSION)).toBe(false);
    const sent: Uint8Array[] = [];
    adapter.setDataChannelSender((packet) => sent.push(packet));
    await flush();
    expect(fakeThumbnailSessions(fake).has(SESSION)).toBe(true);
    emitThumbnailFrame(fake, SESSION, new Uint8Array(4));
    expect(sent).toHaveLength(1);
    adapter.setDataChannelSender((packet) => sent.push(packet));
    await flush();
    expect(fake.callsOf('student_thumbnail_start')).toHaveLength(3);
  });

  it("a sender injected after a still screen's only picture starts from it, unless emission is held", async () => {
    const adapter = makeAdapter();
    adapter.createSession(SESSION, {});
    await adapter.startThumbnailMode(SESSION, '', 0, '', 'student-7', {});
    emitThumbnailFrame(fake, SESSION, new Uint8Array([0xff, 0xd8, 9]), 42);
    const held: Uint8Array[] = [];
    adapter.setClassroomThumbnailEmitHold(true, 'test');
    adapter.setDataChannelSender((packet) => held.push(packet));
    expect(held).toEqual([]);
    adapter.setClassroomThumbnailEmitHold(false, 'test');
    const sent: Uint8Array[] = [];
    adapter.setDataChannelSender((packet) => sent.push(packet));
    expect(sent.map((packet) => readSurveillancePacket(packet)?.metadata.ts)).toEqual([42]);
    await flush();
    expect(fake.callsOf('student_thumbnail_start')).toHaveLength(1);
  });

  it('pauses for realtime video and resumes the same session', async () => {
    const { adapter, sent } = await thumbnailAdapter({ quality: 0.8 });
    expect(await adapter.pauseThumbnailForH264()).toBe(true);
    expect(fakeThumbnailSessions(fake).has(SESSION)).toBe(false);
    expect(adapter.hasActiveNativeThumbnailCapture()).toBe(false);
    emitThumbnailFrame(fake, SESSION, new Uint8Array(4));
    expect(sent).toHaveLength(0);
    expect(await adapter.resumeThumbnailMode()).toBe(true);
    expect(fake.callsOf('student_thumbnail_start').at(-1)).toEqual({
      options: { session_id: SESSION, width: 426, height: 240, fps: 1, quality: 80 },
    });
    expect(adapter.hasActiveNativeThumbnailCapture()).toBe(true);
    emitThumbnailFrame(fake, SESSION, new Uint8Array(4));
    expect(sent).toHaveLength(1);
  });

  it('a failed resume waits for the next trigger and still answers true', async () => {
    const { adapter } = await thumbnailAdapter();
    await adapter.pauseThumbnailForH264();
    fake.script('student_thumbnail_start', failure('gone'));
    expect(await adapter.resumeThumbnailMode()).toBe(true);
    expect(adapter.sessionView(SESSION)?.isCapturing).toBe(false);
    expect(logged(log.warn, '네이티브 감시 재시작 실패')).toBe(1);
  });

  it('stop leaves the session in streaming mode and forgets the thumbnail session', async () => {
    const { adapter } = await thumbnailAdapter();
    expect(await adapter.stopThumbnailMode(SESSION)).toBe(true);
    expect(adapter.sessionView(SESSION)).toMatchObject({ mode: 'streaming', isCapturing: false, frameCount: 0 });
    expect(await adapter.pauseThumbnailForH264()).toBe(false);
    expect(fake.listenerCount(EVENT)).toBe(0);
  });
});

describe('stall watchdog', () => {
  it('ignores a still screen whose capture is alive, logging at most once per 30 s', async () => {
    const { adapter } = await thumbnailAdapter();
    emitThumbnailFrame(fake, SESSION, new Uint8Array(4));
    await step(70_000);
    expect(fake.callsOf('student_thumbnail_start')).toHaveLength(1);
    expect(fake.callsOf('student_thumbnail_status').length).toBeGreaterThan(50);
    expect(logged(log.info, 'STALL_IGNORED_SCREEN_IDLE')).toBe(3);
    expect(logged(log.info, 'STALL_IGNORED_SCREEN_IDLE_PROLONGED')).toBe(1);
    expect(adapter.sessionView(SESSION)?.restartAttempts).toBe(0);
  });

  it('checks nothing without a sender or while frozen', async () => {
    const { adapter } = await thumbnailAdapter();
    adapter.freezeTransmission(SESSION);
    await step(10_000);
    adapter.unfreezeTransmission(SESSION);
    adapter.setDataChannelSender(null);
    await step(10_000);
    expect(fake.callsOf('student_thumbnail_status')).toHaveLength(0);
  });

  it.each([
    ['native-session-missing', (f: FakeOrvelType) => fakeThumbnailSessions(f).clear()],
    ['native-no-frame-yet', () => undefined],
    ['status-unavailable', (f: FakeOrvelType) => f.script('student_thumbnail_status', failure('ipc down'))],
    [
      'native-start-failed',
      (f: FakeOrvelType) => f.script('student_thumbnail_status', reply({ known: true, start_failed: true })),
    ],
    [
      'native-capture-dead',
      (f: FakeOrvelType) =>
        f.script('student_thumbnail_status', reply({ known: true, alive: false, frames_emitted: 3 })),
    ],
  ])('restarts a stalled capture with the reason %s', async (reason, breakIt) => {
    await thumbnailAdapter();
    breakIt(fake);
    await step(5_000);
    expect(fake.callsOf('student_thumbnail_start')).toHaveLength(2);
    expect(log.warn.mock.calls.find((call) => String(call[0]).includes('restart'))?.[1]).toMatchObject({ reason });
  });

  it.each([
    ['a pause for realtime', (adapter: OrvelScreenShareAdapter) => adapter.pauseThumbnailForH264()],
    ['a stop', (adapter: OrvelScreenShareAdapter) => adapter.stopThumbnailMode(SESSION)],
  ])('a restart whose old capture is still stopping leaves %s standing', async (_case, interrupt) => {
    const { adapter } = await thumbnailAdapter();
    fakeThumbnailSessions(fake).clear();
    let stopped: () => void = () => undefined;
    fake.scriptOnce(
      'student_thumbnail_stop',
      handler(() => new Promise<null>((done) => (stopped = () => done(null)))),
    );
    await step(4_000);
    expect(fake.callsOf('student_thumbnail_stop')).toHaveLength(1);
    await interrupt(adapter);
    stopped();
    await step(10_000);
    expect(fake.callsOf('student_thumbnail_start')).toHaveLength(1);
    expect(adapter.sessionView(SESSION)?.isCapturing).toBe(false);
    expect(fakeThumbnailSessions(fake).size).toBe(0);
  });

  it('keeps watching after a restart whose start command failed', async () => {
    await thumbnailAdapter();
    fakeThumbnailSessions(fake).clear();
    fake.scriptOnce('student_thumbnail_start', failure('display gone'));
    await step(5_000);
    expect(fake.callsOf('student_thumbnail_start')).toHaveLength(2);
    await step(5_000);
    expect(fake.callsOf('student_thumbnail_start')).toHaveLength(3);
    expect(fakeThumbnailSessions(fake).has(SESSION)).toBe(true);
  });

  it('spaces restarts of a lost capture by 2, 4, 8 … 60 s and resets after 15 s of frames', async () => {
    await thumbnailAdapter();
    const restarts: number[] = [];
    const start0 = timers.now();
    fake.script('student_thumbnail_start', {
      kind: 'handler',
      handler: () => {
        restarts.push(timers.now() - start0);
        return null; // The capture never registers: every status says it is unknown.
      },
    });
    await step(200_000);
    const gaps = restarts.slice(1).map((at, i) => at - restarts[i]);
    // A fresh start is not a stall for its first 4 s, so the first gaps are that long.
    expect(gaps.slice(0, 7)).toEqual([4_000, 4_000, 8_000, 16_000, 32_000, 60_000, 60_000]);

    // The capture comes back and frames flow for 15 s after the last restart: the back-off is forgotten.
    fake.script('student_thumbnail_start', {
      kind: 'handler',
      handler: (args, f) => {
        restarts.push(timers.now() - start0);
        fakeThumbnailSessions(f).set(SESSION, { options: args.options as never, framesEmitted: 0, alive: true });
      },
    });
    const before = restarts.length;
    await step(60_000);
    expect(restarts.length).toBe(before + 1);
    await step(16_000, () => emitThumbnailFrame(fake, SESSION, new Uint8Array(4)));
    const resumedAt = restarts.length;
    fakeThumbnailSessions(fake).clear();
    fake.script('student_thumbnail_start', {
      kind: 'handler',
      handler: () => void restarts.push(timers.now() - start0),
    });
    await step(20_000);
    const after = restarts.slice(resumedAt - 1).map((at, i, all) => (i === 0 ? 0 : at - all[i - 1]));
    expect(after.slice(2, 4)).toEqual([4_000, 4_000]);
  });
});

describe('screen sources', () => {
  it('lists displays and titled windows, and falls back to the browser picker entry on failure', async () => {
    fake.script(
      'wgc_get_displays',
      reply([
        { index: 0, name: 'DISPLAY1', is_primary: true },
        { index: 1, name: 'DISPLAY2', is_primary: false },
      ]),
    );
    fake.script(
      'wgc_get_windows',
      reply([
        { hwnd: 42, title: 'Editor' },
        { hwnd: 43, title: '  ' },
      ]),
    );
    const adapter = makeAdapter();
    expect(await adapter.getScreenSources()).toEqual([
      { id: 'screen:0', name: 'DISPLAY1 (Primary)' },
      { id: 'screen:1', name: 'DISPLAY2' },
      { id: 'window:42', name: 'Editor' },
    ]);
    fake.script('wgc_get_windows', failure('no windows'));
    expect(await adapter.getScreenSources()).toEqual([{ id: 'screen:0', name: 'Screen (Browser Picker)' }]);
  });
});

describe('keyframe routing', () => {
  it.each([
    ['an "sr-" id goes to the realtime uplink', ['a', 'b'], [], 'sr-7', true, 'uplink'],
    ['a known id marks that record', ['a', 'b'], [], 'b', true, 'b'],
    ['an unknown id picks the only capturing record', ['a', 'b'], ['b'], 'zz', true, 'b'],
    ['an unknown id picks the only record', ['a'], [], 'zz', true, 'a'],
    ['an unknown id among several idle records finds none', ['a', 'b'], [], 'zz', false, null],
  ])('%s', async (_name, ids, capturing, requested, answer, marked) => {
    fake.script('student_thumbnail_start', reply(null));
    const adapter = makeAdapter();
    for (const id of ids) adapter.createSession(id, {});
    for (const id of capturing) await adapter.startThumbnailMode(id, '', 0, '', 'c', {});
    expect(adapter.requestKeyframe(requested)).toBe(answer);
    await flush();
    expect(uplinkKeyframes).toEqual(marked === 'uplink' ? [requested] : []);
    for (const id of ids) expect(adapter.sessionView(id)?.forceNextKeyframe).toBe(id === marked);
  });

  it('the listener leaves the teacher broadcast alone and logs an id no session has', () => {
    const handlers: ((payload: unknown) => void)[] = [];
    const adapter = makeAdapter();
    adapter.createSession('a', {});
    adapter.createSession('b', {});
    const deps = {
      onIpcMessage: (_name: string, handler: (payload: unknown) => void) => (handlers.push(handler), () => undefined),
      teacherBroadcastServes: (id: string) => id === '1234',
      adapter: getLatestInstance,
      log,
    };
    registerKeyframeRequestListener(deps);
    registerKeyframeRequestListener(deps);
    expect(handlers).toHaveLength(1);
    handlers[0]('1234');
    handlers[0]('a');
    handlers[0]('missing');
    expect(adapter.sessionView('a')?.forceNextKeyframe).toBe(true);
    expect(log.warn.mock.calls.map((call) => call[0])).toEqual([
      '[OrvelKeyframeRequestListener] Session not found for keyframe request: missing',
    ]);
  });
});
