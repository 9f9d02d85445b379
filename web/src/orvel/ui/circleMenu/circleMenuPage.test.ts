// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { handler, installFakeOrvel, type FakeOrvel } from '../../../testing/fakeOrvel';
import { launcherShell } from '../launcherShell';
import type { PageClock } from '../pageBridge';
import { mountCircleMenuPage, type CircleMenuPage } from './circleMenuPage';

const clock: PageClock = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => window.setTimeout(fn, ms),
  clearTimeout: (handle) => window.clearTimeout(handle),
  frame: (fn) => void window.setTimeout(fn, 16),
};

let fake: FakeOrvel;
let page: CircleMenuPage;

// One 1920 x 1080 monitor; the window starts at its default place, 20 px from the right edge.
beforeEach(() => {
  vi.useFakeTimers();
  document.body.innerHTML = '<div id="root"></div>';
  fake = installFakeOrvel({ label: 'circleMenu' });
  fake.window().state.position = { x: 1620, y: 380 };
  fake.window().state.size = { width: 280, height: 320 };
  fake.script(
    'plugin:window|scale_factor',
    handler(() => 1),
  );
  fake.script(
    'plugin:window|available_monitors',
    handler(() => [{ position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 }, scaleFactor: 1 }]),
  );
  fake.script(
    'plugin:window|set_position',
    handler((args, f) => {
      f.window().state.position = { ...(args.value as { Logical: { x: number; y: number } }).Logical };
    }),
  );
  page = mountCircleMenuPage(document, launcherShell(), clock);
});

afterEach(() => {
  fake.uninstall();
  vi.useRealTimers();
});

const sent = (name?: string) => fake.emitted.filter((e) => !name || e.name === name).map((e) => e.payload);
const names = () => fake.emitted.map((e) => e.name);
const tool = (type: string) => document.querySelector<HTMLElement>(`.tool[data-type="${type}"]`)!;
const centre = () => document.querySelector<HTMLElement>('.centre')!;
const menu = () => document.querySelector<HTMLElement>('.circle-menu')!;
const mouse = (type: string, target: Element, x = 0, y = 0, button = 0) =>
  target.dispatchEvent(new MouseEvent(type, { bubbles: true, button, screenX: x, screenY: y }));
const wait = (ms: number) => vi.advanceTimersByTimeAsync(ms);

describe('circle menu buttons', () => {
  it('opens after 300 ms with six buttons around the centre, each with its tooltip and colour', async () => {
    await wait(299);
    expect(page.isOpen()).toBe(false);
    await wait(1);
    expect(page.isOpen()).toBe(true);
    const buttons = [...document.querySelectorAll<HTMLElement>('.tool')];
    expect(buttons.map((b) => [b.dataset.type, b.title, b.style.background])).toEqual([
      ['apps', '앱 실행', 'rgb(251, 191, 36)'],
      ['upload', '파일 전송', 'rgb(236, 73, 153)'],
      ['share', 'URL 공유', 'rgb(245, 158, 11)'],
      ['timer', '타이머', 'rgb(6, 182, 212)'],
      ['stopwatch', '스톱워치', 'rgb(16, 185, 129)'],
      ['notebook', '판서 도구', 'rgb(99, 102, 241)'],
    ]);
    // Radius 80 clockwise from the top around the window's centre (140, 160).
    expect([tool('apps').style.left, tool('apps').style.top]).toEqual(['140px', '80px']);
    expect([parseFloat(tool('timer').style.left), parseFloat(tool('timer').style.top)]).toEqual([140, 240]);
    expect(parseFloat(tool('share').style.left)).toBeCloseTo(140 + 80 * Math.sin(Math.PI * (2 / 3)));
  });

  it.each([
    ['apps', 'circleMenu:openRemoteModal', { tab: 'app' }],
    ['upload', 'circleMenu:openFileModal', {}],
    ['share', 'circleMenu:openRemoteModal', { tab: 'url' }],
    ['timer', 'circleMenu:action', 'timer'],
    ['stopwatch', 'circleMenu:action', 'stopwatch'],
    ['notebook', 'circleMenu:action', 'notebook'],
  ])('%s: a release within 500 ms sends its event once and keeps the menu open', async (type, event, payload) => {
    await wait(300);
    mouse('mousedown', tool(type));
    await wait(500);
    mouse('mouseup', tool(type));
    tool(type).click();
    await wait(0);
    expect(fake.emitted).toEqual([{ name: event, payload, target: null }]);
    expect(page.isOpen()).toBe(true);
  });

  it('sends nothing for a tool button released after 600 ms, nor for the browser click alone', async () => {
    await wait(300);
    mouse('mousedown', tool('timer'));
    await wait(600);
    mouse('mouseup', tool('timer'));
    tool('stopwatch').click();
    await wait(0);
    expect(fake.emitted).toEqual([]);
  });
});

describe('circle menu drag', () => {
  it('toggles on a 4 px wobble of the centre and still reports the end of the drag', async () => {
    await wait(300);
    mouse('mousedown', centre(), 1760, 540);
    await wait(0);
    mouse('mousemove', centre(), 1763, 543);
    mouse('mouseup', centre(), 1764, 540);
    await wait(0);
    expect(names()).toEqual(['circleMenu:dragStart', 'circleMenu:checkTrashProximity', 'circleMenu:dragEnd']);
    expect(sent('circleMenu:dragEnd')).toEqual([{ edgePosition: 0 }]);
    expect(page.isOpen()).toBe(false);
    // A press on the free area moves but never toggles.
    mouse('mousedown', menu(), 1700, 500);
    await wait(0);
    mouse('mouseup', menu(), 1700, 500);
    await wait(0);
    expect(page.isOpen()).toBe(false);
  });

  it('ends a drag whose release came before the start was through', async () => {
    fake.window().delayMs = 30;
    mouse('mousedown', centre(), 100, 100);
    mouse('mouseup', centre(), 100, 100);
    await wait(100);
    expect(names()).toEqual(['circleMenu:dragStart', 'circleMenu:dragEnd']);
    expect(menu().classList.contains('dragging')).toBe(false);
  });

  it('snaps within 3 px of the right limit, folds into the half circle and unfolds when dragged out', async () => {
    await wait(300);
    mouse('mousedown', centre(), 1760, 540);
    await wait(0);
    expect(menu().classList.contains('dragging')).toBe(true);
    // The limit is 1920 - 280 = 1640; 1637 is 3 px from it.
    mouse('mousemove', centre(), 1777, 540);
    await wait(0);
    expect(fake.window().state.position).toEqual({ x: 1640, y: 380 });
    expect(page.edge()).toBe(2);
    expect(menu().classList.contains('edge-right')).toBe(true);
    await wait(400);
    // Radius 110 around a point 130 px to the right of the centre; the timer at 196 degrees from the right.
    expect(parseFloat(tool('timer').style.left)).toBeCloseTo(270 + 110 * Math.cos((196 * Math.PI) / 180));
    expect(parseFloat(tool('timer').style.top)).toBeCloseTo(160 + 110 * Math.sin((196 * Math.PI) / 180));
    expect(centre().style.width).toBe('30px');

    mouse('mousemove', centre(), 1700, 2000);
    await wait(0);
    expect(fake.window().state.position).toEqual({ x: 1560, y: 760 });
    expect(page.edge()).toBe(0);
    await wait(200);
    const halfway = parseFloat(tool('timer').style.left);
    expect(halfway).toBeGreaterThan(145);
    expect(halfway).toBeLessThan(160);
    await wait(250);
    expect(parseFloat(tool('timer').style.left)).toBeCloseTo(140);
    mouse('mouseup', centre(), 1700, 2000);
    await wait(0);
    expect(sent('circleMenu:dragEnd')).toEqual([{ edgePosition: 0 }]);
    expect(page.isOpen()).toBe(true);
  });

  it('docks at the left edge and reports its position at most every 50 ms', async () => {
    mouse('mousedown', centre(), 1760, 540);
    await wait(0);
    for (let step = 1; step <= 10; step += 1) {
      mouse('mousemove', centre(), 1760 - step * 200, 540);
      await wait(10);
    }
    await wait(100);
    expect(fake.window().state.position).toEqual({ x: 0, y: 380 });
    expect(page.edge()).toBe(1);
    const reports = sent('circleMenu:checkTrashProximity');
    expect(reports.length).toBeGreaterThanOrEqual(2);
    expect(reports.length).toBeLessThanOrEqual(3);
    expect(reports.at(-1)).toEqual({ x: 0, y: 380 });
  });

  it('forgets a drag whose release it never saw once focus comes back', async () => {
    mouse('mousedown', centre(), 1760, 540);
    await wait(0);
    fake.fireEvent('orvel://focus');
    expect(menu().classList.contains('dragging')).toBe(true);
    fake.fireEvent('orvel://blur');
    fake.fireEvent('orvel://focus');
    expect(menu().classList.contains('dragging')).toBe(false);
    mouse('mouseup', centre(), 1760, 540);
    await wait(0);
    expect(names()).toEqual(['circleMenu:dragStart']);
  });

  it('takes the edge the manager sends', async () => {
    fake.fireEvent('circleMenu:edgeUpdate', { edgePosition: 1 });
    expect(menu().classList.contains('edge-left')).toBe(true);
    fake.fireEvent('circleMenu:edgeUpdate', { edgePosition: 5 });
    expect(page.edge()).toBe(0);
  });
});

describe('closing the circle menu', () => {
  it('drops on the trash: hides the trash at once, then hands the close to the manager after 400 ms', async () => {
    mouse('mousedown', centre(), 1760, 540);
    await wait(0);
    mouse('mousemove', centre(), 900, 900);
    fake.fireEvent('circleMenu:dragOverTrash', true);
    expect(menu().classList.contains('over-trash')).toBe(true);
    mouse('mouseup', centre(), 900, 900);
    await wait(399);
    expect(names().slice(-1)).toEqual(['circleMenu:hideTrashImmediately']);
    await wait(1);
    expect(names().slice(-1)).toEqual(['circleMenu:dropToTrash']);
    expect(fake.windows.has('circleMenu')).toBe(true);
  });

  it.each([
    ['Escape', () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))],
    ['right click', () => mouse('contextmenu', centre(), 0, 0, 2)],
  ])('%s saves the position first, then the page closes its window', async (_name, act) => {
    await wait(300);
    act();
    expect(page.isOpen()).toBe(false);
    await wait(299);
    expect(fake.emitted).toEqual([]);
    await wait(1);
    expect(names()).toEqual(['circleMenu:savePositionAndClose']);
    expect(fake.windows.has('circleMenu')).toBe(false);
  });

  it('never shows the context menu', () => {
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    centre().dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
  });
});
