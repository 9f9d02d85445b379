// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeOrvel, type FakeOrvel } from '../../../testing/fakeOrvel';
import { pageBridge, type PageClock } from '../pageBridge';
import { mountImageSelectMenu } from './menuPage';

const clock: PageClock = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => window.setTimeout(fn, ms),
  clearTimeout: (handle) => window.clearTimeout(handle),
  frame: (fn) => void window.setTimeout(fn, 16),
};

let fake: FakeOrvel;
const options = () => fake.emitted.filter((e) => e.name === 'drawing:imageOption').map((e) => e.payload);
const closes = () => fake.windowOperations.filter((o) => o.operation === 'close').length;
const button = (option: string) => document.querySelector<HTMLButtonElement>(`[data-option="${option}"]`)!;
const error = () => document.querySelector<HTMLElement>('.error')!;

beforeEach(() => {
  vi.useFakeTimers();
  fake = installFakeOrvel({ label: 'imageSelectMenu' });
  window.history.replaceState({}, '', '/src/orvel/ui/imageSelectMenu.html?fromFile=F&closeText=%EB%8B%AB%EA%B8%B0');
  document.body.innerHTML = '<div id="root"></div>';
  mountImageSelectMenu(document, pageBridge(), clock);
});

afterEach(() => {
  fake.uninstall();
  vi.useRealTimers();
});

describe('picture menu page', () => {
  it('names each choice, with English defaults, and leaves closing to the manager but for cancel', async () => {
    expect(document.querySelector('.title')!.textContent).toBe('Select Image');
    expect(button('file').textContent).toBe('F');
    expect(button('clipboard').textContent).toBe('Paste from clipboard');
    expect(button('cancel').getAttribute('aria-label')).toBe('닫기');
    button('file').click();
    button('clipboard').click();
    await vi.advanceTimersByTimeAsync(0);
    expect(options()).toEqual(['file', 'clipboard']);
    expect(closes()).toBe(0);
    button('cancel').click();
    await vi.advanceTimersByTimeAsync(0);
    expect(options()).toEqual(['file', 'clipboard', 'cancel']);
    expect(closes()).toBe(1);
  });

  it('Escape cancels', async () => {
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    await vi.advanceTimersByTimeAsync(0);
    expect(options()).toEqual(['cancel']);
    expect(closes()).toBe(1);
  });

  it('shows an error for 3 s, counted again from a later one', async () => {
    await vi.advanceTimersByTimeAsync(0);
    fake.fireEvent('drawing:showError', 'too large');
    expect(error().hidden).toBe(false);
    expect(error().textContent).toBe('too large');
    await vi.advanceTimersByTimeAsync(2000);
    fake.fireEvent('drawing:showError', 'no picture');
    await vi.advanceTimersByTimeAsync(2999);
    expect(error().textContent).toBe('no picture');
    expect(error().hidden).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(error().hidden).toBe(true);
  });
});
