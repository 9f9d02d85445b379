import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeOverlayHost } from '../../testing/fakeOverlayHost';
import { systemClock } from './host';
import { TrashManager } from './trash';

let host: FakeOverlayHost;
let trash: TrashManager;

beforeEach(() => {
  vi.useFakeTimers({ now: 0 });
  host = new FakeOverlayHost();
  trash = new TrashManager(host, systemClock);
});

afterEach(() => vi.useRealTimers());

describe('trash', () => {
  it('is made hidden and click-through at the bottom centre of the primary monitor', async () => {
    host.primary = null;
    await trash.preCreate();
    expect(host.created[0].options).toMatchObject({ x: 1365, y: 1550, width: 150, height: 150, visible: false });
    expect(host.windows.get('trash')?.ignoresCursor).toBe(true);
  });

  it('stays at least 300 ms and hides itself after 10 s', async () => {
    await trash.preCreate();
    const window = host.windows.get('trash')!;
    await trash.show();
    expect(window.visible).toBe(true);
    const hidden = trash.hide();
    await vi.advanceTimersByTimeAsync(299);
    expect(window.visible).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    await hidden;
    expect(window.visible).toBe(false);
    await trash.show();
    await vi.advanceTimersByTimeAsync(9999);
    expect(window.visible).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(window.visible).toBe(false);
  });

  it('moves to the target monitor and counts points within 120 px of its centre', async () => {
    trash.setTargetMonitor({ x: 1920, y: 0, width: 1920, height: 1080, scaleFactor: 1 });
    await trash.show();
    expect(host.windows.get('trash')?.position).toEqual({ x: 2805, y: 830 });
    expect(await trash.isOver(2880 + 120, 905)).toBe(true);
    expect(await trash.isOver(2880 + 85, 905 + 85)).toBe(false);
  });

  it('reuses a window left from before', async () => {
    await trash.preCreate();
    const second = new TrashManager(host, systemClock);
    await second.preCreate();
    expect(host.created).toHaveLength(1);
  });
});
