// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { failure, handler, installFakeOrvel, type FakeOrvel } from '../../../testing/fakeOrvel';
import { launcherShell } from '../launcherShell';
import type { PageClock } from '../pageBridge';
import { mountStudentOverlayPage, overlayPlacement, type StudentOverlayPage } from './studentOverlayPage';

const clock: PageClock = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => window.setTimeout(fn, ms),
  clearTimeout: (handle) => window.clearTimeout(handle),
  frame: (fn) => void window.setTimeout(fn, 16),
};

const FULL_HD = { position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 }, scaleFactor: 1 };
const RIGHT = { position: { x: 1920, y: 0 }, size: { width: 2560, height: 1440 }, scaleFactor: 1 };

let fake: FakeOrvel;
let page: StudentOverlayPage;
let monitors: unknown[];

// The overlay's 400 x 120 window and the student's main window; two monitors side by side at scale 1.
function install(): void {
  fake = installFakeOrvel({ label: 'student-overlay', windows: ['main'] });
  fake.window().state.size = { width: 400, height: 120 };
  fake.window().state.position = { x: 0, y: 0 };
  fake.window('main').state.position = { x: 100, y: 80 };
  fake.window('main').state.size = { width: 1280, height: 862 };
  monitors = [FULL_HD, RIGHT];
  fake.script(
    'plugin:window|scale_factor',
    handler(() => 1),
  );
  fake.script(
    'floatingbar_set_hit_regions',
    handler(() => null),
  );
  fake.script(
    'plugin:window|available_monitors',
    handler(() => monitors),
  );
  fake.script(
    'plugin:window|primary_monitor',
    handler(() => FULL_HD),
  );
  fake.script(
    'plugin:window|outer_position',
    handler((args, f) => ({ ...f.window(String(args.label)).state.position })),
  );
  fake.script(
    'plugin:window|outer_size',
    handler((args, f) => ({ ...f.window(String(args.label)).state.size })),
  );
  fake.script(
    'plugin:window|set_position',
    handler((args, f) => {
      f.window().state.position = { ...(args.value as { Logical: { x: number; y: number } }).Logical };
    }),
  );
}

const wait = (ms: number) => vi.advanceTimersByTimeAsync(ms);
const mount = async () => {
  page = mountStudentOverlayPage(document, Promise.resolve(launcherShell()), clock);
  await wait(20);
};

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-03-02T09:00:00Z'));
  document.body.innerHTML = '<div id="root"></div>';
  install();
});

afterEach(() => {
  fake.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const sent = (name: string) => fake.emitted.filter((e) => e.name === name).map((e) => e.payload);
const position = () => fake.window().state.position;
const item = (key: string) => document.querySelector<HTMLElement>(`[data-key="${key}"]`)!;
const captions = () => [...document.querySelectorAll('.bubble .caption')].map((c) => c.textContent);
const app = () => document.querySelector<HTMLElement>('.app')!;
const bubbleOpen = () => document.querySelector('.bubble')!.classList.contains('open');
const mouse = (type: string, target: EventTarget, x: number, y: number) =>
  target.dispatchEvent(new MouseEvent(type, { bubbles: true, button: 0, screenX: x, screenY: y }));
const clickApp = async () => {
  mouse('mousedown', app(), 1866, 1036);
  mouse('mouseup', app(), 1866, 1036);
  await wait(20);
};

describe('student overlay start-up', () => {
  it('listens, applies its regions, places itself and asks for the state, in that order', async () => {
    await mount();
    for (const event of [
      'student-overlay:hand-raise-state',
      'student-overlay:update-theme',
      'student-overlay:update-labels',
      'student-overlay:shown',
      'student-overlay:target-monitor',
    ])
      expect(fake.listenerCount(event)).toBe(1);
    const order = fake.calls
      .map((c) => c.command)
      .filter((c) => c === 'floatingbar_set_hit_regions' || c === 'plugin:window|set_position');
    expect(order).toEqual(['floatingbar_set_hit_regions', 'plugin:window|set_position']);
    // The main window's centre (740, 511) lies on the first monitor: its corner, inset.
    expect(position()).toEqual({ x: 1500, y: 900 });
    expect(sent('studentOverlay:requestInfo')).toEqual([{}]);
    expect(captions()).toEqual(['Back to App', 'Raise Hand', 'Settings']);

    fake.fireEvent('orvel://focus');
    expect(sent('studentOverlay:requestInfo')).toHaveLength(2);
  });

  it('places itself on the monitor holding the main window, else (or without one) on the primary one', async () => {
    fake.window('main').state.position = { x: 2500, y: 200 };
    await mount();
    expect(position()).toEqual({ x: 1920 + 2560 - 420, y: 1440 - 180 });

    document.body.innerHTML = '<div id="root"></div>';
    fake.window('main').state.position = { x: 9000, y: 9000 };
    await mount();
    expect(position()).toEqual({ x: 1500, y: 900 });

    document.body.innerHTML = '<div id="root"></div>';
    fake.window().state.position = { x: 0, y: 0 };
    fake.removeWindow('main');
    await mount();
    expect(position()).toEqual({ x: 1500, y: 900 });
  });

  it('stays inert without the shell, and keeps its place when placement fails', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    mountStudentOverlayPage(document, Promise.resolve(null), clock);
    await wait(20);
    expect(warn).toHaveBeenCalledWith('[StudentOverlay] __ORVEL__ not available');
    await clickApp();
    item('handRaise').click();
    expect(fake.emitted).toEqual([]);

    document.body.innerHTML = '<div id="root"></div>';
    fake.script('plugin:window|set_position', failure('no window'));
    fake.script('floatingbar_set_hit_regions', failure('no shape'));
    await mount();
    expect(position()).toEqual({ x: 0, y: 0 });
    expect(warn).toHaveBeenCalledWith('[StudentOverlay] Hit regions are not supported:', 'no shape');
    expect(warn).toHaveBeenCalledWith('[StudentOverlay] Placement failed:', 'no window');
    await clickApp();
    expect(warn).toHaveBeenCalledWith('[StudentOverlay] Failed to apply hit regions:', 'no shape');
  });
});

describe('student overlay menu', () => {
  beforeEach(mount);

  it('sends one toggle for presses 200 ms apart and two, with fresh nonces, for presses 400 ms apart', async () => {
    await clickApp();
    item('handRaise').click();
    expect(page.isOpen()).toBe(false);
    await wait(200);
    await clickApp();
    item('handRaise').click();
    // The ignored press leaves the menu open.
    expect(page.isOpen()).toBe(true);
    expect(sent('studentOverlay:handRaiseToggled')).toEqual([
      { isRaised: true, nonce: `ov-${Date.parse('2026-03-02T09:00:00Z') + 40}-1` },
    ]);
    expect(item('handRaise').textContent).toBe('Lower Hand');
    expect(item('handRaise').classList.contains('highlighted')).toBe(true);

    await wait(200);
    item('handRaise').click();
    const toggles = sent('studentOverlay:handRaiseToggled') as { isRaised: boolean; nonce: string }[];
    expect(toggles.map((t) => t.isRaised)).toEqual([true, false]);
    expect(toggles[1].nonce).toMatch(/^ov-\d+-2$/);
    expect(toggles[1].nonce).not.toBe(toggles[0].nonce);
  });

  it.each([
    ['restoreApp', 'studentOverlay:restoreApp'],
    ['settings', 'studentOverlay:openSettings'],
  ])('%s sends %s and closes the menu', async (key, event) => {
    await clickApp();
    item(key).click();
    expect(sent(event)).toEqual([{}]);
    expect(bubbleOpen()).toBe(false);
  });

  it('follows the pushed hand state, labels and theme; the same labels rebuild nothing', async () => {
    fake.fireEvent('student-overlay:update-labels', {
      raiseHand: '손들기',
      lowerHand: '손내리기',
      menu: '메뉴',
      bogus: 'x',
    });
    fake.fireEvent('student-overlay:hand-raise-state', true);
    await clickApp();
    expect(captions()).toEqual(['Back to App', '손내리기', 'Settings']);
    expect(document.querySelector('.app')!.getAttribute('aria-label')).toBe('메뉴');
    const before = item('handRaise');
    fake.fireEvent('student-overlay:update-labels', { raiseHand: '손들기' });
    expect(item('handRaise')).toBe(before);
    fake.fireEvent('student-overlay:hand-raise-state', false);
    expect(item('handRaise').textContent).toBe('손들기');
    expect(item('handRaise').classList.contains('highlighted')).toBe(false);

    fake.fireEvent('student-overlay:update-theme', { cosmicTeal: '#102030', headerMenuActive: '#00ff00' });
    const style = document.documentElement.style;
    expect(style.getPropertyValue('--cosmic-teal-e6')).toBe('#102030E6');
    expect(style.getPropertyValue('--header-menu-active')).toBe('#00ff00');
  });

  it('falls back to the initial when the logo does not load', () => {
    document.querySelector('img')!.dispatchEvent(new Event('error'));
    expect(app().classList.contains('no-logo')).toBe(true);
  });
});

describe('student overlay button and window', () => {
  beforeEach(mount);

  const press = async (from: { x: number; y: number }, moves: { x: number; y: number }[]) => {
    mouse('mousedown', app(), from.x, from.y);
    await wait(0);
    for (const m of moves) mouse('mousemove', document, m.x, m.y);
    mouse('mouseup', document, moves.at(-1)!.x, moves.at(-1)!.y);
    await wait(20);
  };

  it('toggles the menu on a 4 px wobble and moves the window on a 6 px drag', async () => {
    await press({ x: 1866, y: 1036 }, [
      { x: 1870, y: 1036 },
      { x: 1866, y: 1032 },
    ]);
    expect(page.isOpen()).toBe(true);
    expect(position()).toEqual({ x: 1500, y: 900 });

    await press({ x: 1866, y: 1036 }, [
      { x: 1869, y: 1036 },
      { x: 1872, y: 1036 },
      { x: 1860, y: 1000 },
    ]);
    expect(page.isOpen()).toBe(true);
    expect(position()).toEqual({ x: 1494, y: 864 });
  });

  it('ends a drag without a toggle when the window loses the focus', async () => {
    mouse('mousedown', app(), 100, 100);
    await wait(0);
    fake.fireEvent('orvel://blur');
    mouse('mouseup', document, 100, 100);
    await wait(20);
    expect(page.isOpen()).toBe(false);
  });

  it('moves only for another monitor or a forced placement once the user dragged it', async () => {
    fake.fireEvent('student-overlay:target-monitor', FULL_HD);
    await wait(20);
    expect(fake.callsOf('plugin:window|set_position')).toHaveLength(1);

    await press({ x: 1866, y: 1036 }, [{ x: 1766, y: 936 }]);
    expect(position()).toEqual({ x: 1400, y: 800 });
    fake.fireEvent('student-overlay:target-monitor', { ...FULL_HD });
    await wait(20);
    expect(position()).toEqual({ x: 1400, y: 800 });

    fake.fireEvent('student-overlay:target-monitor', RIGHT);
    await wait(20);
    expect(position()).toEqual({ x: 4060, y: 1260 });
    fake.fireEvent('student-overlay:target-monitor', FULL_HD);
    await wait(20);
    expect(position()).toEqual({ x: 1500, y: 900 });
  });

  // The row takes 64 px per item and the 48 px button, 10 px from the window's bottom-right corner.
  it('takes clicks on the button grown by 20 px when closed, on the whole row when open, inside the window', async () => {
    vi.spyOn(window, 'innerWidth', 'get').mockReturnValue(400);
    vi.spyOn(window, 'innerHeight', 'get').mockReturnValue(120);
    const rect = (left: number, top: number, right: number, bottom: number) =>
      ({ left, top, right, bottom, width: right - left, height: bottom - top }) as DOMRect;
    vi.spyOn(app(), 'getBoundingClientRect').mockReturnValue(rect(342, 62, 390, 110));
    vi.spyOn(document.querySelector('.row')!, 'getBoundingClientRect').mockReturnValue(rect(142, 52, 390, 110));
    const regions = () => (fake.callsOf('floatingbar_set_hit_regions').at(-1) as { regions: unknown }).regions;

    fake.fireEvent('student-overlay:shown');
    await wait(20);
    expect(fake.callsOf('floatingbar_set_hit_regions').at(-1)).toEqual({
      label: 'student-overlay',
      regions: [{ left: 322, top: 42, right: 398, bottom: 118 }],
    });
    await clickApp();
    expect(regions()).toEqual([{ left: 122, top: 32, right: 398, bottom: 118 }]);
  });

  it('applies only the newest of several region requests', async () => {
    const before = fake.callsOf('floatingbar_set_hit_regions').length;
    fake.fireEvent('student-overlay:shown');
    fake.fireEvent('student-overlay:shown');
    await clickApp();
    expect(fake.callsOf('floatingbar_set_hit_regions')).toHaveLength(before + 1);
  });
});

describe('overlay placement', () => {
  it.each([
    [
      'a 150 % monitor of 2880 x 1620',
      { position: { x: 0, y: 0 }, size: { width: 2880, height: 1620 }, scaleFactor: 1.5 },
      { x: 1500, y: 900 },
    ],
    [
      'a monitor right of it at 125 %',
      { position: { x: 2880, y: 0 }, size: { width: 1600, height: 900 }, scaleFactor: 1.25 },
      { x: 2304 + 1280 - 420, y: 720 - 180 },
    ],
    ['a monitor without size or scale', { position: { x: 0, y: 0 } }, { x: 1500, y: 900 }],
  ])('%s', (_name, monitor, expected) => {
    expect(overlayPlacement(monitor)).toEqual(expected);
  });
});
