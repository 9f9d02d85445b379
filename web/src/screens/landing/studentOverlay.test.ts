import { beforeEach, describe, expect, it } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import { advance, fakeOwnHand } from '../../testing/landingFakes';
import {
  createStudentOverlay,
  type HandRaiseError,
  type OverlayChannel,
  type OverlayMainWindow,
  type OwnHand,
} from './studentOverlay';

type Unlisten = () => void;

const MONITOR = { position: { x: 0, y: 0 }, size: { width: 2880, height: 1620 }, scaleFactor: 1.5 };

// The main window and the shell as the overlay logic sees them: state to set, events to fire, calls recorded.
class FakeShell {
  minimized = false;
  pendingSettings = false;
  readonly calls: [string, unknown][] = [];
  readonly emitted: [string, unknown][] = [];
  private readonly listeners = new Map<string, Set<(payload: unknown) => void>>();

  private on(name: string, fn: (payload: unknown) => void): Unlisten {
    if (!this.listeners.has(name)) this.listeners.set(name, new Set());
    this.listeners.get(name)!.add(fn);
    return () => void this.listeners.get(name)?.delete(fn);
  }

  fire(name: string, payload: unknown = null): void {
    for (const fn of [...(this.listeners.get(name) ?? [])]) fn(payload);
  }

  count(name: string): number {
    return this.listeners.get(name)?.size ?? 0;
  }

  commands = (name: string) => this.calls.filter(([c]) => c === name).map(([, args]) => args);
  events = (name: string) => this.emitted.filter(([e]) => e === name).map(([, payload]) => payload);

  main: OverlayMainWindow = {
    isMinimized: async () => this.minimized,
    monitor: async () => MONITOR,
    onFocusChanged: async (fn) => this.on('main:focus', (focused) => fn(focused === true)),
    onResized: async (fn) => this.on('main:resized', () => fn()),
    onMoved: async (fn) => this.on('main:moved', () => fn()),
  };

  channel: OverlayChannel = {
    invoke: async (command, args) => {
      this.calls.push([command, args]);
      if (command !== 'check_pending_open_settings') return null;
      const pending = this.pendingSettings;
      this.pendingSettings = false;
      return pending;
    },
    emit: async (event, payload) => void this.emitted.push([event, payload]),
    listen: async (event, fn) => this.on(event, fn as (payload: unknown) => void),
    onPageEvent: (name, fn) => this.on(`page:${name}`, fn),
  };
}

// The hand-raise service's surface with its error and teacher callbacks reachable.
function serviceHand() {
  const own = fakeOwnHand();
  // The seam ignores a repeated raise by itself: the calls show whether the screen acted twice.
  const calls: string[] = [];
  const errors = new Set<(error: HandRaiseError) => void>();
  const lowered = new Set<() => void>();
  const hand: OwnHand = {
    ...own,
    raise: () => (calls.push('raise'), own.raise()),
    lower: () => (calls.push('lower'), own.lower()),
    onError: (fn) => (errors.add(fn), () => void errors.delete(fn)),
    onLoweredByTeacher: (fn) => (lowered.add(fn), () => void lowered.delete(fn)),
  };
  return {
    hand,
    own,
    calls,
    fail: (error: HandRaiseError) => errors.forEach((fn) => fn(error)),
    lowerByTeacher: () => lowered.forEach((fn) => fn()),
  };
}

const KO: Record<string, string> = {
  'monitoring.restoreApp': '앱으로 돌아가기',
  'handRaise.button.raise': '손들기',
  'handRaise.button.lower': '손내리기',
  'monitoring.settings': '설정',
  'common.menu': '메뉴',
};

let timers: FakeTimers;
let shell: FakeShell;
let hand: ReturnType<typeof serviceHand>;
let settingsOpened: number;
let toasts: [string, string][];
let overlay: ReturnType<typeof createStudentOverlay>;

beforeEach(async () => {
  timers = new FakeTimers();
  shell = new FakeShell();
  hand = serviceHand();
  settingsOpened = 0;
  toasts = [];
  overlay = createStudentOverlay({
    main: shell.main,
    channel: shell.channel,
    hand: hand.hand,
    timers,
    info: () => ({ name: '가나', studentId: '7', avatarUrl: null }),
    theme: () => ({ cosmicTeal: '#1A293A' }),
    t: (key) => KO[key] ?? key,
    openSettings: () => void (settingsOpened += 1),
    toast: (type, message) => void toasts.push([type, message]),
    log: { warn: () => undefined },
  });
  overlay.start();
  await advance(timers, 400);
});

const minimize = async () => {
  shell.minimized = true;
  shell.fire('main:focus', false);
  await advance(timers, 200);
};
const restore = async () => {
  shell.minimized = false;
  shell.fire('main:focus', true);
  await advance(timers, 200);
};

describe('student overlay on the class screen', () => {
  it('shows on minimize with the monitor, info, theme, captions and hand, and hides on restore', async () => {
    expect(shell.commands('show_student_overlay')).toEqual([]);
    await minimize();
    expect(overlay.isShown()).toBe(true);
    expect(shell.emitted.map(([e]) => e)).toEqual([
      'student-overlay:target-monitor',
      'student-overlay:update-info',
      'student-overlay:update-theme',
      'student-overlay:update-labels',
    ]);
    expect(shell.events('student-overlay:target-monitor')).toEqual([MONITOR]);
    expect(shell.commands('show_student_overlay')).toEqual([
      { info: { name: '가나', studentId: '7', avatarUrl: null } },
    ]);
    expect(shell.events('student-overlay:update-labels')).toEqual([
      { menu: '메뉴', restoreApp: '앱으로 돌아가기', raiseHand: '손들기', lowerHand: '손내리기', settings: '설정' },
    ]);
    expect(shell.commands('update_hand_raise_state')).toEqual([{ isRaised: false }]);

    // Every move of the main window names its monitor again; a request for the state is answered.
    shell.fire('main:moved');
    shell.fire('studentOverlay:requestInfo', {});
    await advance(timers, 10);
    expect(shell.events('student-overlay:target-monitor')).toHaveLength(2);
    expect(shell.events('student-overlay:update-labels')).toHaveLength(2);

    await restore();
    expect(shell.commands('hide_student_overlay')).toHaveLength(1);
    expect(overlay.isShown()).toBe(false);
    expect(settingsOpened).toBe(0);
  });

  it('opens the settings once when the overlay asked for them, on the restore or any later focus', async () => {
    await minimize();
    shell.pendingSettings = true;
    await restore();
    expect(settingsOpened).toBe(1);
    shell.fire('main:focus', true);
    await advance(timers, 200);
    expect(settingsOpened).toBe(1);
    shell.pendingSettings = true;
    shell.fire('main:focus', true);
    await advance(timers, 10);
    expect(settingsOpened).toBe(2);
  });

  it('acts once on a toggle heard on both channels, and pushes the new hand state back', async () => {
    await minimize();
    const toggle = { isRaised: true, nonce: 'ov-1-1' };
    shell.fire('studentOverlay:handRaiseToggled', toggle);
    shell.fire('page:halv-overlay-hand-raise', toggle);
    await advance(timers, 10);
    expect(hand.calls).toEqual(['raise']);
    expect(shell.commands('update_hand_raise_state').at(-1)).toEqual({ isRaised: true });

    // The relay's copy may come first; a lower with its own nonce acts.
    const lower = { isRaised: false, nonce: 'ov-1-2' };
    shell.fire('page:halv-overlay-hand-raise', lower);
    shell.fire('studentOverlay:handRaiseToggled', lower);
    await advance(timers, 10);
    expect(hand.calls).toEqual(['raise', 'lower']);
    expect(hand.own.history()).toEqual([true, false]);
    expect(shell.commands('update_hand_raise_state').at(-1)).toEqual({ isRaised: false });
  });

  it('shows the hand-raise toasts', () => {
    hand.fail('server_unsupported');
    hand.fail('rate_limited');
    hand.lowerByTeacher();
    expect(toasts).toEqual([
      ['error', 'handRaise.toast.serverUnsupported'],
      ['error', 'handRaise.toast.rateLimited'],
      ['info', 'handRaise.toast.loweredByTeacher'],
    ]);
  });

  it('hides the overlay and stops listening when the screen goes', async () => {
    await minimize();
    overlay.stop();
    await advance(timers, 10);
    expect(shell.commands('hide_student_overlay')).toHaveLength(1);
    for (const name of ['studentOverlay:handRaiseToggled', 'page:halv-overlay-hand-raise', 'main:focus', 'main:moved'])
      expect(shell.count(name)).toBe(0);
    hand.own.raise();
    await advance(timers, 400);
    expect(shell.commands('update_hand_raise_state')).toHaveLength(1);
    expect(toasts).toEqual([]);
  });
});
