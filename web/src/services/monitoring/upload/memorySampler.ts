// The page's memory, sampled every minute with the registered gauges. A breach of the heap thresholds is
// uploaded when it starts and every 5 minutes while it lasts; its end is reported once.
import type { Timers } from '../../http/timers';
import type { MonitoringEventInput } from '../monitoringLogger';

export const MEMORY_SAMPLE_MS = 60_000;
const BACKSTOP_MS = 300_000;
const USED_LIMIT_MB = 1_024;
const RATIO_LIMIT = 0.7;
const MB = 1_048_576;

export interface HeapFigures {
  usedJSHeapSize: number;
  totalJSHeapSize: number;
  jsHeapSizeLimit: number;
}

type Gauge = () => Record<string, number>;
const gauges = new Map<string, Gauge>();

export function registerRendererMemoryGauge(name: string, provider: Gauge): () => void {
  gauges.set(name, provider);
  return () => {
    if (gauges.get(name) === provider) gauges.delete(name);
  };
}

export interface MemorySamplerDeps {
  timers: Timers;
  heap(): HeapFigures | null;
  log(severity: 'info' | 'warn', event: MonitoringEventInput): void;
  gauges?: Map<string, Gauge>;
}

const mb = (bytes: number) => Math.round((bytes / MB) * 10) / 10;

export function createMemorySampler(deps: MemorySamplerDeps) {
  const registered = deps.gauges ?? gauges;
  let started = false;
  let stopped = false;
  let breachedSince: number | null = null;
  let lastDelivered = 0;

  function sample(): boolean {
    const reading: Record<string, number> = {};
    const heap = deps.heap();
    if (heap) {
      reading.jsHeapUsedMb = mb(heap.usedJSHeapSize);
      reading.jsHeapTotalMb = mb(heap.totalJSHeapSize);
      reading.jsHeapLimitMb = mb(heap.jsHeapSizeLimit);
    }
    let gaugeNumbers = 0;
    for (const [name, provider] of registered) {
      try {
        for (const [key, value] of Object.entries(provider() ?? {})) {
          if (typeof value !== 'number') continue;
          reading[`${name}.${key}`] = value;
          gaugeNumbers++;
        }
      } catch {
        deps.log('warn', {
          module: 'RendererMemorySampler',
          eventCode: 'RENDERER_MEMORY_GAUGE_FAILED',
          message: `gauge provider failed: ${name}`,
          context: { extra: { gauge: name } },
        });
      }
    }
    if (!heap && gaugeNumbers === 0) {
      deps.log('warn', {
        module: 'RendererMemorySampler',
        eventCode: 'RENDERER_MEMORY_SAMPLE_UNAVAILABLE',
        message: `no heap or gauge reading (gaugeProviders=${registered.size})`,
        context: { extra: { hasPerformanceMemory: false, gaugeProviders: registered.size } },
      });
      return false;
    }
    const ratio =
      heap && reading.jsHeapLimitMb > 0
        ? Math.round((reading.jsHeapUsedMb / reading.jsHeapLimitMb) * 1000) / 1000
        : null;
    let breachReason: string | null = null;
    if (heap && reading.jsHeapUsedMb >= USED_LIMIT_MB) breachReason = 'js_heap_used_mb';
    else if (ratio !== null && ratio >= RATIO_LIMIT) breachReason = 'js_heap_limit_ratio';

    const now = deps.timers.now();
    let delivery: 'breached' | 'recovered' | null = null;
    let breachedForMs = 0;
    if (breachReason) {
      if (breachedSince === null) {
        breachedSince = now;
        lastDelivered = now;
        delivery = 'breached';
      } else if (now - lastDelivered >= BACKSTOP_MS) {
        lastDelivered = now;
        delivery = 'breached';
        breachedForMs = now - breachedSince;
      }
    } else if (breachedSince !== null) {
      delivery = 'recovered';
      breachedForMs = now - breachedSince;
      breachedSince = null;
    }
    const extra: Record<string, unknown> = { reading, jsHeapUsedRatio: ratio, breachReason };
    if (delivery === 'breached') extra.breachedForMs = breachedForMs;
    deps.log('warn', {
      module: 'RendererMemorySampler',
      eventCode: 'RENDERER_MEMORY_SAMPLE',
      message: JSON.stringify(reading),
      sinks: { backend: delivery === 'breached' ? 'log' : 'none' },
      context: { tags: breachReason ? { sample_degraded: true } : undefined, extra },
    });
    if (delivery === 'recovered') {
      deps.log('info', {
        module: 'RendererMemorySampler',
        eventCode: 'RENDERER_MEMORY_RECOVERED',
        message: `renderer memory back under threshold after ${Math.round(breachedForMs / 1000)}s`,
        sinks: { backend: 'log' },
        context: { extra: { breachedForMs } },
      });
    }
    return true;
  }

  function tick(): void {
    if (stopped) return;
    if (!sample()) return;
    deps.timers.setTimeout(tick, MEMORY_SAMPLE_MS);
  }

  return {
    start(): void {
      if (started) return;
      started = true;
      tick();
    },
    stop(): void {
      stopped = true;
    },
  };
}
