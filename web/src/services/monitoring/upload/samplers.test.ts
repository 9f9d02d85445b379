import { describe, expect, it } from 'vitest';
import { FakeTimers } from '../../../testing/fakeTimers';
import type { MonitoringEventInput } from '../monitoringLogger';
import { createMemorySampler, MEMORY_SAMPLE_MS, type HeapFigures } from './memorySampler';
import { installNavigationLoopMonitor } from './navigationLoop';
import { byteLength, RECORD_LIMIT_BYTES, serializeRecord } from './serialize';

describe('serialising an ingest record', () => {
  const deep = (levels: number): Record<string, unknown> => (levels === 0 ? { end: true } : { next: deep(levels - 1) });
  const circular: Record<string, unknown> = { name: 'loop' };
  circular.self = circular;
  const shared = { x: 1 };

  it.each([
    {
      name: 'scalars',
      extra: { a: null, b: true, c: 1.5, d: NaN, e: Infinity, f: 10n, g: () => 1, h: undefined },
      want: { a: null, b: true, c: 1.5, d: 'NaN', e: 'Infinity', f: '10' },
    },
    {
      name: 'dates and errors',
      extra: { at: new Date(0), error: new TypeError('bad') },
      want: { at: '1970-01-01T00:00:00.000Z', error: { name: 'TypeError', message: 'bad' } },
    },
    {
      name: 'circular',
      extra: { loop: circular, twice: [shared, shared] },
      want: { loop: { name: 'loop', self: '[Circular]' }, twice: [{ x: 1 }, { x: 1 }] },
    },
    {
      name: 'paths',
      extra: {
        posix: '/home/min/docs/report.pdf',
        win: 'C:\\Users\\min\\a.txt',
        unc: '\\\\srv\\share\\b.txt',
        file: 'file:///tmp/c.png',
        url: 'https://example.org/a/b',
        word: 'a/b',
      },
      want: {
        posix: '…/report.pdf',
        win: '…/a.txt',
        unc: '…/b.txt',
        file: '…/c.png',
        url: 'https://example.org/a/b',
        word: 'a/b',
      },
    },
  ])('$name', ({ extra, want }) => {
    const json = serializeRecord({ eventCode: 'E', message: '/not/a/path/in/message', extra });
    expect(JSON.parse(json!)).toEqual({ eventCode: 'E', message: '/not/a/path/in/message', extra: want });
  });

  it('stops at depth 16 and cuts long texts to 4,000 characters', () => {
    const json = JSON.parse(serializeRecord({ eventCode: 'E', message: 'm'.repeat(5_000), extra: deep(20) })!);
    let node = json.extra;
    let levels = 1;
    while (typeof node.next === 'object') {
      node = node.next;
      levels++;
    }
    expect(levels).toBe(15);
    expect(node.next).toBe('[MaxDepth]');
    expect(json.message).toHaveLength(4_000);
    expect(json.message.endsWith('m...[truncated]')).toBe(true);
  });

  it('falls back to a truncated extra, then to no tags and stack, within 65,536 bytes', () => {
    const big = Object.fromEntries(Array.from({ length: 20 }, (_, i) => [`k${i}`, 'x'.repeat(3_900)]));
    const first = serializeRecord({ eventCode: 'E', message: 'm', tags: { a: 1 }, extra: big, stack: 's' })!;
    expect(JSON.parse(first)).toEqual({
      eventCode: 'E',
      message: 'm',
      tags: { a: 1 },
      extra: { extra_truncated: true },
      stack: 's',
    });
    const second = serializeRecord({ eventCode: 'E', message: 'm', tags: big, extra: big, stack: 's' })!;
    expect(JSON.parse(second)).toEqual({ eventCode: 'E', message: 'm', extra: { extra_truncated: true } });
    expect(byteLength(second)).toBeLessThanOrEqual(RECORD_LIMIT_BYTES);
    const hopeless = Object.fromEntries(Array.from({ length: 20 }, (_, i) => [`k${i}`, 'x'.repeat(3_900)]));
    expect(serializeRecord({ eventCode: 'E', message: 'm', module: hopeless })).toBeNull();
  });
});

describe('memory sampler', () => {
  it('breaches at 700 of 1,000 MB, repeats after 5 minutes, then recovers', () => {
    const timers = new FakeTimers();
    const logged: { severity: string; event: MonitoringEventInput }[] = [];
    let heap: HeapFigures = {
      usedJSHeapSize: 700 * 1_048_576,
      totalJSHeapSize: 800 * 1_048_576,
      jsHeapSizeLimit: 1_000 * 1_048_576,
    };
    const gauges = new Map([['webrtc', () => ({ peers: 3 })]]);
    createMemorySampler({
      timers,
      heap: () => heap,
      log: (severity, event) => void logged.push({ severity, event }),
      gauges,
    }).start();
    const uploaded = () => logged.filter(({ event }) => event.sinks?.backend === 'log');
    expect(uploaded()).toHaveLength(1);
    expect(logged[0].event.context?.extra).toMatchObject({
      reading: { jsHeapUsedMb: 700, jsHeapTotalMb: 800, jsHeapLimitMb: 1000, 'webrtc.peers': 3 },
      jsHeapUsedRatio: 0.7,
      breachReason: 'js_heap_limit_ratio',
      breachedForMs: 0,
    });
    timers.advance(4 * MEMORY_SAMPLE_MS);
    expect(uploaded()).toHaveLength(1);
    timers.advance(MEMORY_SAMPLE_MS);
    expect(uploaded()).toHaveLength(2);
    expect(uploaded()[1].event.context?.extra?.breachedForMs).toBe(300_000);
    heap = { ...heap, usedJSHeapSize: 100 * 1_048_576 };
    timers.advance(MEMORY_SAMPLE_MS);
    const recovered = uploaded()[2].event;
    expect(recovered.eventCode).toBe('RENDERER_MEMORY_RECOVERED');
    expect(recovered.message).toBe('renderer memory back under threshold after 360s');
    expect(logged).toHaveLength(8); // seven samples and the recovery
  });

  it('stops when there is nothing to read', () => {
    const timers = new FakeTimers();
    const logged: MonitoringEventInput[] = [];
    createMemorySampler({
      timers,
      heap: () => null,
      log: (_s, event) => void logged.push(event),
      gauges: new Map(),
    }).start();
    expect(logged.map((event) => event.message)).toEqual(['no heap or gauge reading (gaugeProviders=0)']);
    expect(timers.count()).toBe(0);
  });
});

describe('navigation loop monitor', () => {
  it('reports the third repeat within 100 ms once, and a slower repeat resets the count', () => {
    const timers = new FakeTimers();
    const logged: MonitoringEventInput[] = [];
    let listener: (state: unknown) => void = () => undefined;
    installNavigationLoopMonitor(
      { onStateChange: (fn) => ((listener = fn), () => undefined), getRootState: () => ({ routes: [] }) },
      { now: timers.now, log: (_s, event) => void logged.push(event) },
    );
    const state = { index: 0, routes: [{ name: 'Landing' }] };
    const change = (ms: number, next: unknown = state) => {
      timers.advance(ms);
      listener(JSON.parse(JSON.stringify(next)));
    };
    change(0);
    change(30);
    change(30);
    change(150); // too slow: starts again
    change(30);
    change(30);
    expect(logged).toEqual([]);
    change(30);
    expect(logged.map((event) => event.eventCode)).toEqual(['NAVIGATION_LOOP_DETECTED']);
    change(30, { index: 1 });
    change(30);
    expect(logged).toHaveLength(1);
  });
});
