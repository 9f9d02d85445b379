import { describe, expect, it } from 'vitest';
import type { MonitoringEventInput } from '../monitoring/monitoringLogger';
import { setupFetchInterceptor } from './fetchInterceptor';

describe('fetch interceptor', () => {
  it('records slow calls, server errors and failures once installed, and leaves telemetry alone', async () => {
    let now = 0;
    const answers: Record<string, () => Promise<Response>> = {
      '/slow': async () => ((now += 5_001), new Response('ok')),
      '/fast': async () => ((now += 4_999), new Response('ok')),
      '/down': async () => new Response('no', { status: 502, statusText: 'Bad Gateway' }),
      '/gone': async () => Promise.reject(new TypeError('Failed to fetch')),
      '/api/v1/admin/monitoring/ingest': async () => Promise.reject(new TypeError('Failed to fetch')),
    };
    const target = { fetch: ((input: string) => answers[new URL(input).pathname]()) as typeof fetch };
    const recorded: [string, MonitoringEventInput][] = [];
    const deps = { target, now: () => now, record: (s: string, e: MonitoringEventInput) => void recorded.push([s, e]) };
    setupFetchInterceptor(deps);
    setupFetchInterceptor(deps); // once only
    const host = 'https://svc.example.org';
    await target.fetch(`${host}/slow`, { method: 'POST' });
    await target.fetch(`${host}/fast`);
    await target.fetch(`${host}/down`);
    await expect(target.fetch(`${host}/gone`)).rejects.toThrow('Failed to fetch');
    await expect(target.fetch(`${host}/api/v1/admin/monitoring/ingest`)).rejects.toThrow('Failed to fetch');
    expect(recorded.map(([severity, event]) => [severity, event.eventCode, event.message])).toEqual([
      ['info', 'NETWORK_SLOW_REQUEST', `Slow request detected: ${host}/slow`],
      ['error', 'NETWORK_FETCH_5XX', 'Server error: 502 Bad Gateway'],
      ['error', 'NETWORK_FETCH_FAILED', `Fetch failed: ${host}/gone`],
    ]);
    expect(recorded[0][1].context?.extra).toEqual({
      url: `${host}/slow`,
      method: 'POST',
      duration: 5_001,
      status: 200,
    });
  });
});
