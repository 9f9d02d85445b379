// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { handler, installFakeOrvel, type FakeOrvel } from '../../../testing/fakeOrvel';
import { launcherShell } from '../launcherShell';
import type { PageClock } from '../pageBridge';
import { hitRegionsOf } from './hitRegions';
import { mountFloatingBarPage, type FloatingBarPage } from './floatingBarPage';

const clock: PageClock = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => window.setTimeout(fn, ms),
  clearTimeout: (handle) => window.clearTimeout(handle),
  frame: (fn) => void window.setTimeout(fn, 16),
};

let fake: FakeOrvel;
let page: FloatingBarPage;

// The bar's 650 x 500 window in the bottom-right of a 1920 x 1080 monitor, at scale 1.
beforeEach(async () => {
  vi.useFakeTimers();
  document.body.innerHTML = '<div id="root"></div>';
  fake = installFakeOrvel({ label: 'floatingBar' });
  fake.window().state.position = { x: 1250, y: 570 };
  fake.window().state.size = { width: 650, height: 500 };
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
    handler(() => [{ position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 }, scaleFactor: 1 }]),
  );
  fake.script(
    'plugin:window|set_position',
    handler((args, f) => {
      f.window().state.position = { ...(args.value as { Logical: { x: number; y: number } }).Logical };
    }),
  );
  page = mountFloatingBarPage(document, Promise.resolve(launcherShell()), clock);
  await vi.advanceTimersByTimeAsync(0);
});

afterEach(() => {
  fake.uninstall();
  vi.useRealTimers();
});

const wait = (ms: number) => vi.advanceTimersByTimeAsync(ms);
const sent = (name: string) => fake.emitted.filter((e) => e.name === name).map((e) => e.payload);
const regionCalls = () => fake.callsOf('floatingbar_set_hit_regions');
const item = (key: string) => document.querySelector<HTMLElement>(`[data-key="${key}"]`);
const keys = (selector: string) => [...document.querySelectorAll<HTMLElement>(selector)].map((b) => b.dataset.key);
const app = () => document.querySelector<HTMLElement>('.app')!;
const mouse = (type: string, target: EventTarget, x: number, y: number) =>
  target.dispatchEvent(new MouseEvent(type, { bubbles: true, button: 0, screenX: x, screenY: y }));
const clickApp = async () => {
  mouse('mousedown', app(), 1866, 1036);
  mouse('mouseup', app(), 1866, 1036);
  await wait(0);
};

describe('floating bar start-up and state', () => {
  it('applies the first hit regions, then reports that it has loaded', () => {
    const order = fake.calls.map((c) => c.command).filter((c) => c === 'floatingbar_set_hit_regions');
    expect(order).toEqual(['floatingbar_set_hit_regions']);
    expect(regionCalls()[0]).toEqual({ label: 'floatingBar', regions: [{ left: 2, top: 2, right: 20, bottom: 20 }] });
    const loaded = fake.emitted.findIndex((e) => e.name === 'floatingBar:htmlLoaded');
    expect(loaded).toBeGreaterThanOrEqual(0);
    expect(typeof (fake.emitted[loaded].payload as { timestamp: number }).timestamp).toBe('number');
    expect(page.isOpen()).toBe(false);
  });

  it('shows the main items with their defaults, and the pushed labels and sharing state', async () => {
    await clickApp();
    expect(keys('.bubble [data-key]')).toEqual(['restoreApp', 'screenShare', 'shareLauncher', 'extra']);
    expect(item('screenShare')!.textContent).toBe('Share');
    expect(item('screenShare')!.querySelector<HTMLElement>('.icon')!.getAttribute('style')).toContain(
      '/assets/icon/28-teachermonitor.svg',
    );
    fake.fireEvent('floatingBar:updateState', {
      isScreenSharing: true,
      labels: { stopShare: '공유 중지', restoreApp: '앱으로', menu: '메뉴', bogus: 'x' },
      theme: { cosmicTeal: '#102030', warmMoonlight: '#eeeeee' },
    });
    expect(item('screenShare')!.textContent).toBe('공유 중지');
    expect(item('screenShare')!.classList.contains('highlighted')).toBe(true);
    expect(item('screenShare')!.querySelector<HTMLElement>('.icon')!.getAttribute('style')).toContain(
      '28-share-stop-d.svg',
    );
    expect(item('restoreApp')!.textContent).toBe('앱으로');
    expect(document.querySelector('.app')!.getAttribute('aria-label')).toBe('메뉴');
    const style = document.documentElement.style;
    expect(style.getPropertyValue('--cosmic-teal-e6')).toBe('#102030E6');
    expect(style.getPropertyValue('--warm-moonlight')).toBe('#eeeeee');
    // The same state again renders nothing.
    expect(page.render()).toBe(false);
  });

  it('offers pause only while sharing; frozen, the same item resumes', async () => {
    fake.fireEvent('floatingBar:updateState', { isFrozen: true, labels: { pause: '일시 정지', resume: '다시 시작' } });
    await clickApp();
    expect(item('pause')).toBeNull();
    fake.fireEvent('floatingBar:updateState', {
      isScreenSharing: true,
      labels: { pause: '일시 정지', resume: '다시 시작' },
    });
    expect(keys('.bubble [data-key]')).toEqual(['restoreApp', 'screenShare', 'pause', 'shareLauncher', 'extra']);
    expect(item('pause')!.textContent).toBe('일시 정지');
    expect(item('pause')!.classList.contains('highlighted')).toBe(false);
    fake.fireEvent('floatingBar:updateState', {
      isScreenSharing: true,
      isFrozen: true,
      labels: { pause: '일시 정지', resume: '다시 시작' },
    });
    expect(item('pause')!.textContent).toBe('다시 시작');
    expect(item('pause')!.classList.contains('highlighted')).toBe(true);
    item('pause')!.click();
    await wait(0);
    expect(sent('floatingBar:action')).toEqual([{ action: 'pause' }]);
    expect(page.isOpen()).toBe(false);
  });

  it.each([
    ['no students, no group flag', { hasStudents: false }, { studentPicker: true, groupSettings: true }],
    [
      'students, no group flag',
      { hasStudents: true, hasGroupParticipants: null },
      { studentPicker: false, groupSettings: false },
    ],
    [
      'students, no group members',
      { hasStudents: true, hasGroupParticipants: false },
      { studentPicker: false, groupSettings: true },
    ],
    [
      'no students, group members',
      { hasStudents: false, hasGroupParticipants: true },
      { studentPicker: true, groupSettings: false },
    ],
  ])('%s: dims the picker and the group settings accordingly', async (_name, pushed, dimmed) => {
    fake.fireEvent('floatingBar:updateState', pushed);
    await clickApp();
    item('extra')!.click();
    expect(item('studentPicker')!.classList.contains('dimmed')).toBe(dimmed.studentPicker);
    expect(item('groupSettings')!.classList.contains('dimmed')).toBe(dimmed.groupSettings);
    expect(item('realtimeMode')!.classList.contains('dimmed')).toBe(dimmed.studentPicker);
    // Dimmed items still send their action.
    item('studentPicker')!.click();
    expect(sent('floatingBar:action')).toEqual([{ action: 'studentPicker' }]);
  });
});

describe('floating bar menu', () => {
  it('"more" opens the pop-over without an action; its timer sends {action "timer"} and closes everything', async () => {
    fake.fireEvent('floatingBar:updateState', { hasStudents: true, isTimerVisible: true });
    await clickApp();
    expect(page.isOpen()).toBe(true);
    item('extra')!.click();
    expect(sent('floatingBar:action')).toEqual([]);
    expect(item('extra')!.classList.contains('highlighted')).toBe(true);
    expect(keys('.popover.shown [data-key]')).toEqual([
      'realtimeMode',
      'studentPicker',
      'studentList',
      'touchControl',
      'timer',
      'stopwatch',
      'groupSettings',
      'drawing',
      'browser',
    ]);
    expect(item('timer')!.classList.contains('highlighted')).toBe(true);
    item('timer')!.click();
    await wait(0);
    expect(sent('floatingBar:action')).toEqual([{ action: 'timer' }]);
    expect(page.isOpen()).toBe(false);
    expect(document.querySelector('.popover.shown')).toBeNull();
    // "more" again closes the pop-over and keeps the menu.
    await clickApp();
    item('extra')!.click();
    item('extra')!.click();
    expect(document.querySelector('.popover.shown')).toBeNull();
    expect(page.isOpen()).toBe(true);
    item('restoreApp')!.click();
    expect(sent('floatingBar:action')).toEqual([{ action: 'timer' }, { action: 'restoreApp' }]);
  });

  it('falls back to the coloured initial when the logo does not load', () => {
    document.querySelector('img')!.dispatchEvent(new Event('error'));
    expect(app().classList.contains('no-logo')).toBe(true);
    expect(app().querySelector('.initial')!.textContent).toBe('T');
  });
});

describe('floating bar hit regions', () => {
  const button = { left: 592, top: 442, right: 640, bottom: 490 };
  const row = { left: 200, top: 430, right: 640, bottom: 490 };
  const popover = { left: 244, top: 250, right: 584, bottom: 422 };
  const size = { width: 650, height: 500 };

  it.each([
    ['closed', { button, row, popover: null, open: false }, [{ left: 572, top: 422, right: 648, bottom: 498 }]],
    ['open', { button, row, popover: null, open: true }, [{ left: 180, top: 410, right: 648, bottom: 498 }]],
    [
      'open with the pop-over',
      { button, row, popover, open: true },
      [
        { left: 180, top: 410, right: 648, bottom: 498 },
        { left: 224, top: 230, right: 604, bottom: 434 },
      ],
    ],
    [
      'clamped to the window minus 2 px',
      { button: { left: 0, top: 0, right: 650, bottom: 500 }, row: null, popover: null, open: false },
      [{ left: 2, top: 2, right: 648, bottom: 498 }],
    ],
  ])('%s', (_name, parts, expected) => {
    expect(hitRegionsOf(parts, size)).toEqual(expected);
  });

  it('applies only the newest request, on the next frame, and again when the window is shown', async () => {
    const before = regionCalls().length;
    fake.fireEvent('floatingBar:updateState', { hasStudents: true });
    await clickApp();
    item('extra')!.click();
    expect(regionCalls().length).toBe(before);
    await wait(16);
    expect(regionCalls().length).toBe(before + 1);
    fake.fireEvent('floatingBar:shown');
    await wait(16);
    expect(regionCalls().length).toBe(before + 2);
  });
});

describe('floating bar drag', () => {
  it('drags after 5 px, reports the button centre once per frame and drops on the trash', async () => {
    mouse('mousedown', app(), 1866, 1036);
    await wait(0);
    mouse('mousemove', document, 1871, 1036);
    await wait(0);
    expect(sent('floatingBar:dragStart')).toEqual([]);
    mouse('mousemove', document, 1866, 1042);
    await wait(0);
    expect(sent('floatingBar:dragStart')).toEqual([
      { monitorInfo: { x: 0, y: 0, width: 1920, height: 1080, scaleFactor: 1 } },
    ]);
    expect(fake.window().state.position).toEqual({ x: 1250, y: 576 });
    mouse('mousemove', document, 1000, 900);
    mouse('mousemove', document, 900, 880);
    await wait(16);
    expect(sent('floatingBar:checkTrashProximity')).toEqual([
      { cx: 900 - 616 + 650 - 34 + 0, cy: 570 - 156 + 500 - 34 },
    ]);
    fake.fireEvent('floatingBar:dragOverTrash', true);
    expect(app().classList.contains('danger')).toBe(true);
    mouse('mouseup', document, 900, 880);
    await wait(0);
    expect(fake.emitted.map((e) => e.name).slice(-2)).toEqual([
      'floatingBar:hideTrashImmediately',
      'floatingBar:dropToTrash',
    ]);
    expect(app().classList.contains('danger')).toBe(false);
    expect(page.isOpen()).toBe(false);
  });

  it('ends a drag on release away from the trash, and on losing focus', async () => {
    for (const end of [() => mouse('mouseup', document, 1700, 900), () => fake.fireEvent('orvel://blur')]) {
      mouse('mousedown', app(), 1866, 1036);
      await wait(0);
      mouse('mousemove', document, 1700, 900);
      end();
      await wait(0);
    }
    expect(sent('floatingBar:dragEnd')).toEqual([{}, {}]);
    expect(sent('floatingBar:dropToTrash')).toEqual([]);
    expect(page.isOpen()).toBe(false);
  });
});
