import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeOverlayHost } from '../../testing/fakeOverlayHost';
import { FloatingBarManager } from './floatingBar';
import { systemClock } from './host';
import { TrashManager } from './trash';

let host: FakeOverlayHost;
let bar: FloatingBarManager;

beforeEach(() => {
  vi.useFakeTimers({ now: 0 });
  host = new FakeOverlayHost();
  host.commands.get_work_area = () => ({ x: 0, y: 0, width: 3840, height: 2080 });
  host.commands.floatingbar_set_hit_regions = () => null;
  host.scale = 2;
  bar = new FloatingBarManager({ host, clock: systemClock, trash: new TrashManager(host, systemClock) });
});

afterEach(() => vi.useRealTimers());

describe('floating bar', () => {
  it('opens hidden in the logical work area and shows only after its page has loaded', async () => {
    await bar.updateState({ tool: 'pen' });
    expect(await bar.show()).toBe('SUCCESS');
    expect(host.created[0].options).toMatchObject({ x: 1920 - 670, y: 1040 - 510, visible: false, focus: false });
    const window = host.windows.get('floatingBar')!;
    expect(window.visible).toBe(false);
    host.fire('floatingBar:htmlLoaded');
    await vi.advanceTimersByTimeAsync(0);
    expect(window.visible).toBe(true);
    expect(host.emitted.map((e) => e.event)).toEqual([
      'floatingBar:updateState',
      'floatingBar:updateState',
      'floatingBar:shown',
    ]);
  });

  it('answers BLOCKED after forceHide until allowShow', async () => {
    await bar.show();
    await bar.forceHide();
    expect(host.windows.has('floatingBar')).toBe(false);
    expect(await bar.show()).toBe('BLOCKED');
    expect(bar.getState()).toEqual({ isVisible: false, lastSentState: null });
    bar.allowShow();
    expect(await bar.show()).toBe('SUCCESS');
  });

  it('passes the content regions on as hit regions and the actions to every callback', async () => {
    const first = vi.fn(() => {
      throw new Error('broken');
    });
    const second = vi.fn();
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    bar.onAction(first);
    bar.onAction(second);
    await bar.show();
    const regions = [{ x: 0, y: 0, width: 100, height: 40 }];
    host.fire('floatingBar:contentRegions', { regions });
    host.fire('floatingBar:action', { action: 'pen' });
    await vi.advanceTimersByTimeAsync(0);
    expect(host.invoked.at(-1)).toEqual({
      command: 'floatingbar_set_hit_regions',
      args: { label: 'floatingBar', regions },
    });
    expect(second).toHaveBeenCalledWith('pen');
  });

  it('gives up on a window that is never created', async () => {
    host.autoCreate = false;
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const shown = bar.show();
    const outcome = expect(shown).rejects.toThrow('FloatingBar window creation timeout');
    await vi.advanceTimersByTimeAsync(5000);
    await outcome;
  });

  it('refuses automation', async () => {
    await expect(bar.triggerActionForAutomation()).rejects.toThrow('FloatingBar automation action is dev-only');
  });
});
