// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import { FULLSCREEN_HINT_DELAY_MS, FULLSCREEN_HINT_MS, ReceiverFullscreen } from './receiverFullscreen';

afterEach(() => {
  document.body.innerHTML = '';
});

function harness() {
  const timers = new FakeTimers();
  const grid = document.createElement('ul');
  const before = document.createElement('li');
  const cell = document.createElement('div');
  const after = document.createElement('li');
  cell.style.cssText = 'width: 240px; height: 160px; position: relative;';
  grid.append(before, cell, after);
  document.body.append(grid);
  const windowCalls: boolean[] = [];
  const changes: boolean[] = [];
  const hints: boolean[] = [];
  const visibility: [string, string | null][] = [];
  const fullscreen = new ReceiverFullscreen(cell, {
    clientId: 's1',
    timers,
    setWindowFullscreen: async (on) => void windowCalls.push(on),
    onChange: (on) => changes.push(on),
    onHint: (shown) => hints.push(shown),
    onVisibility: (mode, selected) => visibility.push([mode, selected]),
    log: { warn: vi.fn() },
  });
  const detach = fullscreen.attach(window);
  return { timers, grid, cell, before, after, fullscreen, detach, windowCalls, changes, hints, visibility };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
const emit = (name: string, detail?: unknown) => window.dispatchEvent(new CustomEvent(name, { detail }));

describe('receiver full screen', () => {
  it('entering covers the whole window, shows the hint 100 ms later for 3 s and reports this client selected', async () => {
    const h = harness();
    h.fullscreen.enter();
    expect(h.cell.parentNode).toBe(document.body);
    expect(h.cell.style).toMatchObject({
      position: 'fixed',
      width: '100vw',
      height: '100vh',
      zIndex: '999999',
    });
    await flush();
    expect(h.windowCalls).toEqual([true]);
    expect(h.visibility).toEqual([['fullscreen', 's1']]);
    expect(h.hints).toEqual([]);
    h.timers.advance(FULLSCREEN_HINT_DELAY_MS);
    expect(h.hints).toEqual([true]);
    h.timers.advance(FULLSCREEN_HINT_MS);
    expect(h.hints).toEqual([true, false]);
  });

  it.each(['socket-disconnected', 'auth-logout-completed'])(
    '"%s" forces it off and the container comes back to its place and style',
    async (event) => {
      const h = harness();
      const style = h.cell.style.cssText;
      h.fullscreen.enter();
      emit(event);
      expect(h.fullscreen.isFullscreen()).toBe(false);
      expect([...h.grid.children]).toEqual([h.before, h.cell, h.after]);
      expect(h.cell.style.cssText).toBe(style);
      await flush();
      expect(h.windowCalls).toEqual([true, false]);
      expect(h.changes).toEqual([true, false]);
      expect(h.visibility.at(-1)).toEqual(['grid', null]);
    },
  );

  it('"triggerFullscreen" toggles only the named client; Escape leaves; after detaching nothing reaches it', () => {
    const h = harness();
    emit('triggerFullscreen', { clientId: 's2' });
    expect(h.fullscreen.isFullscreen()).toBe(false);
    emit('triggerFullscreen', { clientId: 's1' });
    expect(h.fullscreen.isFullscreen()).toBe(true);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));
    expect(h.fullscreen.isFullscreen()).toBe(true);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(h.fullscreen.isFullscreen()).toBe(false);
    emit('triggerFullscreen', 's1');
    emit('triggerFullscreen', 's1');
    expect(h.changes).toEqual([true, false, true, false]);
    h.detach();
    emit('triggerFullscreen', 's1');
    expect(h.fullscreen.isFullscreen()).toBe(false);
  });

  it('disposing while full screen leaves it and cancels the hint', async () => {
    const h = harness();
    h.fullscreen.enter();
    h.fullscreen.dispose();
    expect(h.cell.parentNode).toBe(h.grid);
    await flush();
    expect(h.windowCalls).toEqual([true, false]);
    h.timers.advance(FULLSCREEN_HINT_DELAY_MS + FULLSCREEN_HINT_MS);
    expect(h.hints).toEqual([false]);
  });
});
