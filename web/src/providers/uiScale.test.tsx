// The interface scale: what a stored value applies, the rollback of a failed save, the page zoom it becomes and the
// settings stepper that changes it.
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { UiScaleRow } from '../screens/settings/UiScaleRow';
import { applyPageZoom, toWindowPixels } from '../services/shell/pageZoom';
import { getUiScale } from '../theme/scaling';
import { appAlert } from '../ui/appAlert';
import { createUiScale, snapUiScale, UiScaleProvider } from './UiScaleProvider';

afterEach(async () => {
  cleanup();
  vi.restoreAllMocks();
  await applyPageZoom(1, { setZoom: async () => undefined });
});

const memoryStore = (values: Record<string, unknown> = {}, { failSave = false, failRead = false } = {}) => ({
  values,
  getItem: async (key: string) => {
    if (failRead) throw new Error('storage unreadable');
    return values[key] ?? null;
  },
  setItem: async (key: string, value: unknown) => {
    if (failSave) return false;
    values[key] = value;
    return true;
  },
});

describe('interface scale', () => {
  it.each([
    [1.23, 1.25],
    [3, 2],
    [0.1, 0.5],
    [1.02, 1],
    ['x', 1],
    [null, 1],
    [Number.NaN, 1],
  ])('a stored %s applies %s', async (stored, applied) => {
    expect(snapUiScale(stored)).toBe(applied);
    const layout: number[] = [];
    const scale = createUiScale(memoryStore({ ui_scale: stored }), (value) => layout.push(value));
    expect(await scale.load()).toBe(applied);
    expect(layout).toEqual([applied]);
  });

  it('a read failure applies 1', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const layout: number[] = [];
    const scale = createUiScale(memoryStore({ ui_scale: 1.5 }, { failRead: true }), (value) => layout.push(value));
    expect(await scale.load()).toBe(1);
    expect(layout).toEqual([1]);
    expect(error.mock.calls[0][0]).toBe('[UiScale] Failed to load scale:');
  });

  it('a failed save puts the previous scale back and raises', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const layout: number[] = [];
    const scale = createUiScale(memoryStore({ ui_scale: 1.5 }, { failSave: true }), (value) => layout.push(value));
    await scale.load();
    await expect(scale.set(0.8)).rejects.toThrow();
    expect(scale.get()).toBe(1.5);
    expect(layout).toEqual([1.5, 0.8, 1.5]);
    expect(String(vi.mocked(console.error).mock.calls[0][0])).toBe('[UiScale] Failed to save scale, rolling back:');
  });
});

describe('page zoom', () => {
  it('converts the page rectangles handed to the shell by the zoom in force', async () => {
    const zoomed: number[] = [];
    await applyPageZoom(1.25, { setZoom: async (factor) => void zoomed.push(factor) });
    expect(zoomed).toEqual([1.25]);
    expect(toWindowPixels({ x: 8, y: 40, width: 640, height: 360 })).toEqual({ x: 10, y: 50, width: 800, height: 450 });
  });

  it('takes a loaded or stepped scale by default, and so does the layout scale of the sizing helpers', async () => {
    const scale = createUiScale(memoryStore({ ui_scale: 1.25 }));
    await scale.load();
    expect(getUiScale()).toBe(1.25);
    await scale.set(0.9);
    expect(getUiScale()).toBe(0.9);
    await scale.set(1);
    expect(getUiScale()).toBe(1);
  });

  it('keeps the old factor when the shell refuses the zoom', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await applyPageZoom(1.5, { setZoom: async () => undefined });
    await applyPageZoom(2, { setZoom: async () => Promise.reject('zoom out of range: 2') });
    expect(toWindowPixels({ x: 2, y: 2, width: 10, height: 10 })).toEqual({ x: 3, y: 3, width: 15, height: 15 });
  });
});

describe('display size stepper', () => {
  async function stepper(stored: number, options: { failSave?: boolean } = {}) {
    const store = memoryStore({ ui_scale: stored }, options);
    const layout: number[] = [];
    const scale = createUiScale(store, (value) => layout.push(value));
    const view = render(
      <UiScaleProvider scale={scale}>
        <UiScaleRow row={(control) => control} />
      </UiScaleProvider>,
    );
    await act(async () => undefined);
    const shown = () => view.getByTestId('settings-ui-scale').textContent;
    const up = view.getByTestId('settings-ui-scale-up') as HTMLButtonElement;
    const down = view.getByTestId('settings-ui-scale-down') as HTMLButtonElement;
    return { store, layout, shown, up, down };
  }

  it('shows the stored percentage and stores each step of 5 %', async () => {
    const { store, layout, shown, up, down } = await stepper(1.25);
    expect(shown()).toBe('125%');
    await act(async () => void fireEvent.click(up));
    expect(shown()).toBe('130%');
    expect(store.values.ui_scale).toBe(1.3);
    await act(async () => void fireEvent.click(down));
    await act(async () => void fireEvent.click(down));
    expect(shown()).toBe('120%');
    expect(layout).toEqual([1.25, 1.3, 1.25, 1.2]);
  });

  it.each([
    [0.5, 'down'],
    [2, 'up'],
  ] as const)('at %s the %s step is off', async (stored, end) => {
    const { up, down } = await stepper(stored);
    expect((end === 'up' ? up : down).disabled).toBe(true);
    expect((end === 'up' ? down : up).disabled).toBe(false);
  });

  it('goes back and says so when the save fails', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const alert = vi.spyOn(appAlert, 'alert').mockImplementation(() => undefined);
    const { layout, shown, up } = await stepper(1, { failSave: true });
    await act(async () => void fireEvent.click(up));
    expect(shown()).toBe('100%');
    expect(layout).toEqual([1, 1.05, 1]);
    expect(alert).toHaveBeenCalledWith('settings.general.uiScale.title', 'common.failure');
  });
});
