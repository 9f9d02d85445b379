// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeOrvel, type FakeOrvel } from '../../testing/fakeOrvel';
import { mountExitConfirmPage } from './exitConfirm/exitConfirmPage';
import { pageBridge } from './pageBridge';
import { mountStopwatchPage } from './stopwatch/stopwatchPage';
import { mountTrashPage } from './trash/trashPage';

let fake: FakeOrvel;

beforeEach(() => {
  document.body.innerHTML = '<div id="root"></div>';
  fake = installFakeOrvel({ label: 'page' });
});

afterEach(() => fake.uninstall());

const settle = () => new Promise((done) => setTimeout(done, 0));
const sent = (event: string) => fake.emitted.filter((e) => e.name === event).map((e) => e.payload);
const buttons = () => [...document.querySelectorAll<HTMLButtonElement>('.buttons button')];
const press = (text: string) =>
  buttons()
    .find((b) => b.textContent === text)!
    .click();

describe('stopwatch page', () => {
  it('shows 00:00 ready, then follows the pushed state with its buttons and arc', async () => {
    mountStopwatchPage(document, pageBridge());
    await settle();
    const time = document.querySelector('.time')!;
    const arc = document.querySelector<SVGElement>('.arc')!;
    expect(time.textContent).toBe('00:00');
    expect(arc.style.display).toBe('none');
    expect(sent('stopwatch:action')).toEqual(['sync']);
    press('시작');
    expect(sent('stopwatch:action')).toEqual(['sync', 'start']);
    expect(buttons().map((b) => b.textContent)).toEqual(['시작']);

    fake.fireEvent('stopwatch:stateUpdate', { elapsedTime: 2500, isRunning: true, isPaused: false });
    expect(time.textContent).toBe('00:02');
    expect(arc.style.display).toBe('');
    expect(arc.getAttribute('transform')).toBe('rotate(30 100 100)');
    expect(buttons().map((b) => b.textContent)).toEqual(['재설정', '일시 중지']);

    fake.fireEvent('stopwatch:stateUpdate', { elapsedTime: 3_725_000, isRunning: true, isPaused: true });
    expect(time.textContent).toBe('01:02:05');
    expect(time.classList.contains('long')).toBe(true);
    expect(arc.style.opacity).toBe('0.3');
    press('다시 시작');
    document.querySelector<HTMLButtonElement>('.close')!.click();
    expect(sent('stopwatch:action')).toEqual(['sync', 'start', 'resume', 'close']);
  });
});

describe('trash page', () => {
  it('turns red with its hint while active, and stops listening when the page unloads', async () => {
    mountTrashPage(document, pageBridge());
    await settle();
    const trash = document.querySelector('.trash')!;
    expect(document.querySelector('.hint')?.textContent).toBe('놓으면 닫기');
    fake.fireEvent('trash:setActive', true);
    expect(trash.classList.contains('active')).toBe(true);
    fake.fireEvent('trash:setActive', false);
    expect(trash.classList.contains('active')).toBe(false);
    window.dispatchEvent(new Event('unload'));
    expect(fake.listenerCount('trash:setActive')).toBe(0);
  });
});

describe('full-screen exit page', () => {
  const search =
    '?requestId=fullscreen-exit-1-ab&title=%EC%A2%85%EB%A3%8C&message=a%0Ab&checkboxLabel=again&cancelText=no&confirmText=yes';
  const click = (selector: string) => document.querySelector<HTMLElement>(selector)!.click();

  it('shows its texts with the cancel button focused', () => {
    mountExitConfirmPage(document, pageBridge(), '?requestId=r1&message=x');
    expect(document.querySelector('.message')?.textContent).toBe('x');
    expect(document.querySelector('.title')?.textContent).toBe('');
    mountExitConfirmPage(document, pageBridge(), search);
    expect(document.querySelector('.message')?.textContent).toBe('a\nb');
    expect(document.activeElement).toBe(document.querySelector('.cancel'));
  });

  it.each([
    ['cancel, then confirm', ['.check input', '.cancel', '.confirm'], false, false],
    ['a checked confirm', ['.check input', '.confirm', '.cancel'], true, true],
    ['an unchecked confirm', ['.confirm'], true, false],
  ])('sends only the first answer: %s', (_name, clicks, confirmed, dontShowAgain) => {
    mountExitConfirmPage(document, pageBridge(), search);
    clicks.forEach(click);
    expect(sent('fullscreen-exit-confirm:result')).toEqual([
      { requestId: 'fullscreen-exit-1-ab', confirmed, dontShowAgain },
    ]);
  });

  it('answers cancel on Escape', () => {
    mountExitConfirmPage(document, pageBridge(), search);
    click('.check input');
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(sent('fullscreen-exit-confirm:result')).toEqual([
      { requestId: 'fullscreen-exit-1-ab', confirmed: false, dontShowAgain: false },
    ]);
  });
});
