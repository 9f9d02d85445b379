import { describe, expect, it, vi } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import { MonitoringService } from './monitoringService';
import { committedThumbnailSources, monitoringThumbnailCache } from './thumbnailViews';

function service() {
  const timers = new FakeTimers();
  const log = { log: vi.fn(), info: vi.fn(), warn: vi.fn(), error: vi.fn() };
  const svc = new MonitoringService({ timers, log });
  const send = (clientId: string, timestamp: number, imageBase64 = `b64-${timestamp}`) =>
    svc.handleDataChannelThumbnail({ clientId, timestamp, imageBase64 });
  return { svc, send, timers };
}

describe('thumbnail views', () => {
  it("a receiver tile reads its student's committed picture as a data URL and hears only its student", () => {
    const { svc, send } = service();
    const sources = committedThumbnailSources(svc);
    const heard = vi.fn();
    const off = sources.subscribeThumbnails('s1', heard);
    expect(sources.committedThumbnail('s1')).toBeNull();
    send('s1', 1);
    send('s2', 1);
    send('s1', 2, 'data:image/png;base64,AAAA');
    expect(heard).toHaveBeenCalledTimes(2);
    expect(sources.committedThumbnail('s1')).toBe('data:image/png;base64,AAAA');
    expect(sources.committedThumbnail('s2')).toBe('data:image/jpeg;base64,b64-1');
    off();
    send('s1', 3);
    expect(heard).toHaveBeenCalledTimes(2);
  });

  it('the grid cache keeps the carry-over picture during a return and forgets dropped students', () => {
    const { svc, send, timers } = service();
    const cache = monitoringThumbnailCache(svc);
    svc.updateMonitoringState({ isMonitoring: true, activeStreams: [{ clientId: 's1' }, { clientId: 's2' }] });
    send('s1', 1);
    send('s2', 1);
    const committedAt = timers.now();
    timers.advance(1_000);
    svc.updateMonitoringState({ isRealtimeMode: true });
    svc.updateMonitoringState({ isRealtimeMode: false });
    expect(svc.getCommittedCurrentSurveillanceFrame('s1')).toBeNull();
    expect(cache.get('s1')).toEqual({ thumbnail: 'data:image/jpeg;base64,b64-1', lastUpdate: committedAt });
    cache.delete('s1');
    expect(cache.get('s1')).toBeNull();
    expect(cache.get('s2')).not.toBeNull();
    cache.clear();
    expect(cache.get('s2')).toBeNull();
  });
});
