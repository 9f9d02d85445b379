import { beforeEach, describe, expect, it, vi } from 'vitest';
import { delay, failure, fakeBroadcastState, FakeOrvel, handler } from '../../../testing/fakeOrvel';
import { PIPELINE_ENDED_EVENT, WgcCaptureProducer, WgcCaptureStartError } from './captureProducer';

let fake: FakeOrvel;
let log: { info: ReturnType<typeof vi.fn>; warn: ReturnType<typeof vi.fn>; error: ReturnType<typeof vi.fn> };
const screen = { kind: 'screen' as const };
const profile = { width: 1920, height: 1080, fps: 30, bitrate: 2_500_000 };

function producer() {
  return new WgcCaptureProducer({
    invoke: (command, args) => fake.global.core.invoke(command, args),
    listen: (event, handler) => fake.global.event.listen(event, (e) => handler(e.payload)),
    log: log as unknown as Pick<Console, 'info' | 'warn' | 'error'>,
  });
}

const commands = () => fake.calls.map((call) => call.command).filter((name) => name.startsWith('wgc_pipeline'));
const flush = async () => {
  for (let i = 0; i < 20; i += 1) await Promise.resolve();
};

beforeEach(() => {
  fake = new FakeOrvel();
  log = { info: vi.fn(), warn: vi.fn(), error: vi.fn() };
});

describe('WgcCaptureProducer', () => {
  it('stops a pipeline of the same session that survived a reload before starting', async () => {
    fakeBroadcastState(fake).pipelines.add('sr-1');
    const capture = producer();
    await capture.start('sr-1', screen, profile);
    expect(commands()).toEqual(['wgc_pipeline_is_running', 'wgc_pipeline_stop', 'wgc_pipeline_start']);
    expect(log.warn).toHaveBeenCalledWith('[WgcCaptureProducer] STALE_NATIVE_WGC_PIPELINE_STOPPED_BEFORE_RESTART', {
      sessionId: 'sr-1',
    });
    expect(capture.isRunning()).toBe(true);
  });

  it('starting the active session again does nothing; another session replaces it', async () => {
    const capture = producer();
    await capture.start('sr-1', screen, profile);
    await capture.start('sr-1', screen, profile);
    expect(fake.callsOf('wgc_pipeline_start')).toHaveLength(1);
    await capture.start('sr-2', screen, profile);
    expect(fake.callsOf('wgc_pipeline_stop')).toEqual([{ sessionId: 'sr-1' }]);
    expect([...fakeBroadcastState(fake).pipelines]).toEqual(['sr-2']);
  });

  it('an ended pipeline of the current start is stopped, then reported; a late one of an older start is ignored', async () => {
    const capture = producer();
    const firstEnded = vi.fn();
    const secondEnded = vi.fn();
    await capture.start('sr-1', screen, profile, firstEnded);
    await capture.stop();
    await capture.start('sr-1', screen, profile, secondEnded);
    expect(fake.listenerCount(PIPELINE_ENDED_EVENT)).toBe(1);
    fake.fireEvent(PIPELINE_ENDED_EVENT, { session_id: 'sr-9' });
    await flush();
    expect(secondEnded).not.toHaveBeenCalled();
    fake.fireEvent(PIPELINE_ENDED_EVENT, 'sr-1');
    await flush();
    expect(firstEnded).not.toHaveBeenCalled();
    expect(secondEnded).toHaveBeenCalledTimes(1);
    expect(capture.isRunning()).toBe(false);
    expect(fakeBroadcastState(fake).pipelines.size).toBe(0);
    fake.fireEvent(PIPELINE_ENDED_EVENT, 'sr-1');
    await flush();
    expect(secondEnded).toHaveBeenCalledTimes(1);
  });

  it('an end event that a listener of an older generation still hears is ignored', async () => {
    const handlers: ((payload: unknown) => void)[] = [];
    const capture = new WgcCaptureProducer({
      invoke: (command, args) => fake.global.core.invoke(command, args),
      // Unlistening does not take effect: the old listener stays, as when its removal is late.
      listen: async (_event, handler) => (handlers.push(handler), () => undefined),
      log: log as unknown as Pick<Console, 'info' | 'warn' | 'error'>,
    });
    const oldEnded = vi.fn();
    const newEnded = vi.fn();
    await capture.start('sr-1', screen, profile, oldEnded);
    await capture.stop();
    await capture.start('sr-1', screen, profile, newEnded);
    handlers[0]('sr-1');
    await flush();
    expect(oldEnded).not.toHaveBeenCalled();
    expect(capture.isRunning()).toBe(true);
    handlers[1]('sr-1');
    await flush();
    expect(newEnded).toHaveBeenCalledTimes(1);
  });

  it('a start waits for a stop in flight', async () => {
    const capture = producer();
    await capture.start('sr-1', screen, profile);
    fake.scriptOnce(
      'wgc_pipeline_stop',
      delay(
        5,
        handler((args, f) => void fakeBroadcastState(f).pipelines.delete(String(args.sessionId))),
      ),
    );
    const stopping = capture.stop();
    const starting = capture.start('sr-1', screen, profile);
    await Promise.all([stopping, starting]);
    expect(commands()).toEqual([
      'wgc_pipeline_is_running',
      'wgc_pipeline_start',
      'wgc_pipeline_stop',
      'wgc_pipeline_is_running',
      'wgc_pipeline_start',
    ]);
    expect(capture.isRunning()).toBe(true);
  });

  it('a failed start forgets the session and its listener and throws the start error', async () => {
    fake.script('wgc_pipeline_start', failure('no display'));
    const capture = producer();
    await expect(capture.start('sr-1', screen, profile, () => undefined)).rejects.toBeInstanceOf(WgcCaptureStartError);
    expect(capture.isRunning()).toBe(false);
    expect(fake.listenerCount(PIPELINE_ENDED_EVENT)).toBe(0);
  });

  it('stop with a session id stops a pipeline the native side still runs, and nothing else', async () => {
    fakeBroadcastState(fake).pipelines.add('sr-5');
    const capture = producer();
    await capture.stop('sr-5');
    await capture.stop('sr-6');
    expect(fake.callsOf('wgc_pipeline_stop')).toEqual([{ sessionId: 'sr-5' }]);
  });
});
