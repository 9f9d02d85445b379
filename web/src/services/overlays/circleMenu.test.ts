import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeHostWindow, FakeOverlayHost } from '../../testing/fakeOverlayHost';
import { CircleMenuManager, detectEdge } from './circleMenu';
import { systemClock } from './host';
import { TrashManager } from './trash';

let host: FakeOverlayHost;
let trash: TrashManager;
let menu: CircleMenuManager;
const toggles = { timer: vi.fn(), stopwatch: vi.fn() };

beforeEach(() => {
  vi.useFakeTimers({ now: 0 });
  host = new FakeOverlayHost();
  trash = new TrashManager(host, systemClock);
  toggles.timer.mockReset();
  toggles.stopwatch.mockReset();
  menu = new CircleMenuManager({
    host,
    clock: systemClock,
    trash,
    toggleTimer: toggles.timer,
    toggleStopwatch: toggles.stopwatch,
  });
});

afterEach(() => vi.useRealTimers());

describe('edge detection', () => {
  const monitor = { x: 1920, width: 1920 };
  it.each([
    [2, 1, 1920],
    [3, 1, 1920],
    [4, 0, 1924],
  ])('%i px from the left edge: edge %i, x %i', (gap, edge, x) => {
    expect(detectEdge(monitor.x + gap, monitor)).toEqual({ edge, x });
  });
  it.each([
    [2, 2, 3560],
    [3, 2, 3560],
    [4, 0, 3556],
  ])('%i px from the right edge: edge %i, x %i', (gap, edge, x) => {
    expect(detectEdge(monitor.x + monitor.width - 280 - gap, monitor)).toEqual({ edge, x });
  });
});

describe('circle menu', () => {
  it('opens at the right of the monitor, vertically centred, and docks where a drag leaves it near an edge', async () => {
    expect(await menu.show()).toBe('SUCCESS');
    expect(host.created[0].options).toMatchObject({ x: 1620, y: 380, width: 280, height: 320 });
    await vi.advanceTimersByTimeAsync(100);
    expect(host.emittedOf('circleMenu:startMonitor')).toEqual([
      { x: 0, y: 0, width: 1920, height: 1080, scaleFactor: 1 },
    ]);
    expect(host.emittedOf('circleMenu:edgeUpdate')).toEqual([]);
    await host.windows.get('circleMenu')!.setLogicalPosition({ x: 1638, y: 200 });
    host.fire('circleMenu:dragEnd');
    await vi.advanceTimersByTimeAsync(300);
    expect(host.emittedOf('circleMenu:edgeUpdate')).toEqual([{ edgePosition: 2, isAtEdge: true }]);
    expect(host.windows.get('circleMenu')?.position).toEqual({ x: 1640, y: 200 });
    await menu.hide();
    await menu.show();
    await vi.advanceTimersByTimeAsync(100);
    expect(host.emittedOf('circleMenu:edgeUpdate').at(-1)).toEqual({ edgePosition: 2, isAtEdge: true });
    expect(host.created[1].options).toMatchObject({ x: 1640, y: 200 });
  });

  it('forgets a remembered position that is off the monitor', async () => {
    await menu.show();
    await host.windows.get('circleMenu')!.setLogicalPosition({ x: 500, y: 300 });
    await menu.hide();
    await menu.show();
    expect(host.created[1].options).toMatchObject({ x: 500, y: 300 });
    await menu.hide();
    host.monitor = { x: 0, y: 0, width: 700, height: 600, scaleFactor: 1 };
    await menu.show();
    expect(host.created[2].options).toMatchObject({ x: 400, y: 140 });
  });

  it('answers BUSY during a toggle and CLOSED when the toggle hid it', async () => {
    const first = menu.toggle();
    expect(await menu.toggle()).toBe('BUSY');
    expect(await first).toBe('SUCCESS');
    expect(await menu.toggle()).toBe('CLOSED');
    expect(menu.getState().isVisible).toBe(false);
  });

  it('routes its items and destroys a leftover window before creating its own', async () => {
    host.windows.set('circleMenu', new FakeHostWindow('circleMenu', host, { x: 0, y: 0 }));
    const clicked = vi.fn();
    menu.onClicked(clicked);
    await menu.show();
    expect(host.operations).toContain('circleMenu.destroy');
    host.fire('circleMenu:action', 'timer');
    host.fire('circleMenu:action', 'stopwatch');
    host.fire('circleMenu:action', 'quiz');
    expect(toggles.timer).toHaveBeenCalledTimes(1);
    expect(toggles.stopwatch).toHaveBeenCalledTimes(1);
    expect(clicked).toHaveBeenCalledWith({ action: 'item-clicked', data: { id: 'quiz' } });
  });

  it('lights the trash only when the proximity answer changes, and a drop forgets the place', async () => {
    await trash.preCreate();
    await menu.show();
    host.fire('circleMenu:dragStart');
    await vi.advanceTimersByTimeAsync(0);
    // The trash sits at 885, 830 on a 1920 × 1080 monitor: its centre is 960, 905.
    host.fire('circleMenu:checkTrashProximity', { x: 960 - 140, y: 905 - 160 - 120 });
    await vi.advanceTimersByTimeAsync(0);
    host.fire('circleMenu:checkTrashProximity', { x: 960 - 140, y: 905 - 160 - 100 });
    await vi.advanceTimersByTimeAsync(0);
    host.fire('circleMenu:checkTrashProximity', { x: 960 - 140 + 130, y: 905 - 160 });
    await vi.advanceTimersByTimeAsync(0);
    expect(host.emittedOf('circleMenu:dragOverTrash')).toEqual([true, false]);
    expect(host.emittedOf('trash:setActive')).toEqual([true, false]);
    host.fire('circleMenu:dropToTrash');
    await vi.advanceTimersByTimeAsync(400);
    expect(menu.getState()).toMatchObject({ isVisible: false, position: null });
    expect(host.windows.get('trash')?.visible).toBe(false);
  });
});
