// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeOverlayHost } from '../../testing/fakeOverlayHost';
import { askFullscreenExit, askInPage } from './fullscreenExit';
import { systemClock } from './host';

const question = {
  title: '전체 화면 종료',
  message: '그리기를 끝낼까요?\n저장됩니다.',
  checkboxLabel: '다시 묻지 않기',
  cancelText: '취소',
  confirmText: '종료',
};

let host: FakeOverlayHost;

beforeEach(() => {
  vi.useFakeTimers({ now: 42 });
  host = new FakeOverlayHost();
  host.monitor = { x: 1920, y: 0, width: 1280, height: 720, scaleFactor: 1.5 };
});

afterEach(() => vi.useRealTimers());

describe('full-screen exit question', () => {
  it('covers the current monitor and answers with its own request only, then closes', async () => {
    const answer = askFullscreenExit(host, systemClock, question, () => 0.5);
    await vi.advanceTimersByTimeAsync(0);
    const { options } = host.created[0];
    expect(options).toMatchObject({ x: 1920, y: 0, width: 1280, height: 720, title: '전체 화면 종료' });
    const url = new URL(options.url, 'http://x');
    const requestId = url.searchParams.get('requestId')!;
    expect(requestId).toMatch(/^fullscreen-exit-42-/);
    expect(url.searchParams.get('message')).toBe(question.message);
    host.fire('fullscreen-exit-confirm:result', { requestId: 'other', confirmed: true, dontShowAgain: true });
    host.fire('fullscreen-exit-confirm:result', { requestId, confirmed: true, dontShowAgain: true });
    await expect(answer).resolves.toEqual({ confirmed: true, dontShowAgain: true });
    expect(host.windows.has('fullscreenExitConfirm')).toBe(false);
  });

  it('counts a window destroyed before an answer as cancel', async () => {
    const answer = askFullscreenExit(host, systemClock, question);
    await vi.advanceTimersByTimeAsync(0);
    await host.windows.get('fullscreenExitConfirm')!.destroy();
    await expect(answer).resolves.toEqual({ confirmed: false, dontShowAgain: false });
  });

  it('fails when the window cannot be made', async () => {
    host.autoCreate = false;
    const answer = askFullscreenExit(host, systemClock, question);
    const outcome = expect(answer).rejects.toThrow('label taken');
    await vi.advanceTimersByTimeAsync(0);
    host.settleCreation('label taken');
    await outcome;
  });

  it('asks in the page outside the shell; Escape cancels, a checked confirm does not ask again', async () => {
    vi.useRealTimers();
    const cancelled = askInPage(question);
    expect(document.querySelector('[role="alertdialog"]')?.textContent).toContain('그리기를 끝낼까요?');
    (document.querySelector('input[type="checkbox"]') as HTMLInputElement).click();
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    await expect(cancelled).resolves.toEqual({ confirmed: false, dontShowAgain: false });
    expect(document.querySelector('[role="alertdialog"]')).toBeNull();

    const confirmed = askInPage(question);
    (document.querySelector('input[type="checkbox"]') as HTMLInputElement).click();
    [...document.querySelectorAll('button')].find((b) => b.textContent === '종료')!.click();
    await expect(confirmed).resolves.toEqual({ confirmed: true, dontShowAgain: true });
  });
});
