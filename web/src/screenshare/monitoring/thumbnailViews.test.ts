import { describe, expect, it, vi } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import { MonitoringService } from './monitoringService';
import { committedThumbnailSources } from './thumbnailViews';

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
});
