// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeOrvel, type FakeOrvel } from '../../../testing/fakeOrvel';
import { pageBridge, type PageClock } from '../pageBridge';
import { mountTimerPage } from './timerPage';

const clock: PageClock = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => window.setTimeout(fn, ms),
  clearTimeout: (handle) => window.clearTimeout(handle),
  frame: (fn) => void window.setTimeout(fn, 16),
};

let fake: FakeOrvel;
let sound: ReturnType<typeof vi.fn<() => void>>;

async function mount(withShell = true) {
  document.body.innerHTML = '<div id="root"></div>';
  if (!withShell) fake.uninstall();
  mountTimerPage(document, { bridge: pageBridge(), clock, playSound: sound });
  await vi.advanceTimersByTimeAsync(0);
}

const allActions = () => fake.emitted.filter((e) => e.name === 'timer:action').map((e) => e.payload);
const actions = () => allActions().filter((a) => (a as { action: string }).action !== 'sync');
const press = (text: string) =>
  [...document.querySelectorAll<HTMLButtonElement>('.buttons button')].find((b) => b.textContent === text)!.click();
const buttonTexts = () => [...document.querySelectorAll('.buttons button')].map((b) => b.textContent);
const push = (state: Record<string, unknown>, event = 'timer:stateUpdate') => fake.fireEvent(event, state);
const time = () => document.querySelector('.time')!;
const screen = () => document.getElementById('root')!.dataset.screen;

function turn(wheelIndex: number, deltaY: number) {
  const viewport = document.querySelectorAll('.wheel-viewport')[wheelIndex];
  viewport.dispatchEvent(new WheelEvent('wheel', { deltaY, cancelable: true }));
}

beforeEach(() => {
  vi.useFakeTimers({ now: 0 });
  fake = installFakeOrvel({ label: 'timer' });
  sound = vi.fn<() => void>();
});

afterEach(() => {
  fake.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('timer page', () => {
  it('asks for the state once it listens, starts with 10 minutes and sends setTime then start in ms', async () => {
    await mount();
    expect(allActions()).toEqual([{ action: 'sync', data: {} }]);
    expect(screen()).toBe('SETTINGS');
    press('시작');
    expect(actions()).toEqual([
      { action: 'setTime', data: { time: 600_000 } },
      { action: 'start', data: { duration: 600_000 } },
    ]);
  });

  it('snaps three wheel notches onto the right value and only then takes it', async () => {
    await mount();
    turn(1, 100);
    turn(1, 100);
    turn(1, 100);
    await vi.advanceTimersByTimeAsync(100 + 150);
    press('시작');
    expect(actions()[0]).toEqual({ action: 'setTime', data: { time: 10 * 60_000 } });
    await vi.advanceTimersByTimeAsync(100);
    expect(document.querySelectorAll('.wheel')[1].querySelector('.selected')?.textContent).toBe('12');
    fake.emitted.length = 0;
    press('시작');
    expect(actions()[0]).toEqual({ action: 'setTime', data: { time: 12 * 60_000 } });
  });

  it('sends nothing for 0:00:00', async () => {
    await mount();
    turn(1, -400 / 0.3);
    await vi.advanceTimersByTimeAsync(400);
    expect(document.querySelectorAll('.wheel')[1].querySelector('.selected')?.textContent).toBe('00');
    press('시작');
    expect(actions()).toEqual([]);
  });

  it('shows 01:00:05 in the small font, then 59:59 in the normal one', async () => {
    await mount();
    push({ currentScreen: 'RUNNING', totalTime: 3_605_000, remainingTime: 3_605_000 });
    expect(time().textContent).toBe('01:00:05');
    expect(time().classList.contains('long')).toBe(true);
    push({ currentScreen: 'RUNNING', totalTime: 3_605_000, remainingTime: 3_599_400 });
    expect(time().textContent).toBe('59:59');
    expect(time().classList.contains('long')).toBe(false);
    expect(buttonTexts()).toEqual(['초기화', '일시 중지']);
  });

  it('ignores pushes after a reset until the manager reports SETUP, or 5 s passed', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await mount();
    push({ currentScreen: 'RUNNING', totalTime: 90_000, remainingTime: 50_000 });
    press('초기화');
    expect(actions().at(-1)).toEqual({ action: 'reset', data: {} });
    expect(screen()).toBe('SETTINGS');
    push({ currentScreen: 'RUNNING', totalTime: 30_000, remainingTime: 20_000 });
    expect(screen()).toBe('SETTINGS');
    const selected = () => [...document.querySelectorAll('.wheel .selected')].map((e) => e.textContent);
    expect(selected()).toEqual(['00', '01', '30']);
    push({ currentScreen: 'SETUP', totalTime: 90_000, remainingTime: 90_000 });
    expect(screen()).toBe('SETTINGS');
    push({ currentScreen: 'RUNNING', totalTime: 90_000, remainingTime: 80_000 });
    expect(screen()).toBe('RUNNING');

    press('초기화');
    await vi.advanceTimersByTimeAsync(5000);
    expect(console.warn).toHaveBeenCalledWith('[Timer] Block sync timeout - force unblocking');
    push({ currentScreen: 'RUNNING', totalTime: 90_000, remainingTime: 70_000 });
    expect(screen()).toBe('RUNNING');
  });

  it('plays the sound once per completion, and again after a reset and a new run', async () => {
    await mount();
    push({ currentScreen: 'COMPLETED', totalTime: 5000, remainingTime: 0 });
    push({ currentScreen: 'COMPLETED', totalTime: 5000, remainingTime: 0 });
    fake.fireEvent('timer:completed', {});
    expect(sound).toHaveBeenCalledTimes(1);
    expect(document.querySelector<HTMLElement>('.completion')!.hidden).toBe(false);
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(document.querySelector<HTMLElement>('.completion')!.hidden).toBe(true);

    press('새 타이머');
    push({ currentScreen: 'SETUP', totalTime: 5000, remainingTime: 5000 });
    push({ currentScreen: 'RUNNING', totalTime: 5000, remainingTime: 4000 });
    push({ currentScreen: 'COMPLETED', totalTime: 5000, remainingTime: 0 });
    expect(sound).toHaveBeenCalledTimes(2);
  });

  it('stays quiet for a completion the manager already announced', async () => {
    await mount();
    push({ currentScreen: 'COMPLETED', totalTime: 5000, remainingTime: 0, alreadyNotified: true }, 'timer:init');
    expect(sound).not.toHaveBeenCalled();
    expect(document.querySelector<HTMLElement>('.completion')!.hidden).toBe(true);
    expect(buttonTexts()).toEqual(['새 타이머']);
  });

  it('pauses at once, sends close, and moves its window from the header', async () => {
    await mount();
    push({ currentScreen: 'RUNNING', totalTime: 9000, remainingTime: 8000 });
    press('일시 중지');
    expect(screen()).toBe('PAUSED');
    expect(buttonTexts()).toEqual(['초기화', '다시 시작']);
    press('다시 시작');
    document.querySelector<HTMLButtonElement>('.close')!.click();
    expect(actions().map((a) => (a as { action: string }).action)).toEqual(['pause', 'resume', 'close']);
    document.querySelector('.header')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }));
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.windowOperations.map((o) => o.operation)).toContain('startDragging');
  });

  it('renders outside the shell and sends nothing', async () => {
    await mount(false);
    press('시작');
    expect(fake.emitted).toEqual([]);
    expect(screen()).toBe('SETTINGS');
  });
});
