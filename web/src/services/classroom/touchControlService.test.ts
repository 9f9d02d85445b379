// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { orvelGlobal } from '../../orvel/shell';
import { failure, installFakeOrvel, reply, type FakeOrvel } from '../../testing/fakeOrvel';
import { invoke } from '../bridge/invoke';
import { isOrvel } from '../bridge/platform';
import { createTouchControlService, DEFAULT_INPUT_BLOCKER_TEXTS, EMERGENCY_DISABLE_EVENT } from './touchControlService';

let fake: FakeOrvel;
let printed: unknown[][];

const flush = async () => {
  for (let i = 0; i < 3; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

function service() {
  return createTouchControlService({
    invoke: (command, args) => invoke(command, args),
    isOrvel,
    listen: (event, handler) => void orvelGlobal()?.event.listen(event, handler),
    warn: (...args) => void printed.push(['warn', ...args]),
    error: (...args) => void printed.push(['error', ...args]),
  });
}

const blockerCommands = () =>
  fake.calls.filter((call) => call.command.startsWith('input_blocker_')).map(({ command, args }) => [command, args]);

beforeEach(() => {
  printed = [];
  fake = installFakeOrvel();
  for (const command of [
    'input_blocker_enable',
    'input_blocker_disable',
    'input_blocker_show_notice',
    'input_blocker_show_focus_indicator',
    'input_blocker_hide_focus_indicator',
  ]) {
    fake.script(command, reply(null));
  }
});

afterEach(() => fake.uninstall());

describe('touch control', () => {
  it('lockScreen turns all three blocks on and sends the default texts and notice', async () => {
    const touch = service();
    await touch.enableBlock({ blockTouch: false, blockMouse: false, blockKeyboard: false, lockScreen: true });
    await flush();
    expect(blockerCommands()).toEqual([
      [
        'input_blocker_enable',
        {
          blockTouch: true,
          blockMouse: true,
          blockKeyboard: true,
          focusMode: false,
          lockScreen: true,
          localeTexts: DEFAULT_INPUT_BLOCKER_TEXTS,
        },
      ],
      ['input_blocker_show_notice', { message: '입력 제어가 적용되었습니다' }],
    ]);
    expect(touch.isBlocked()).toBe(true);
    expect(touch.getCurrentOptions()).toMatchObject({ blockKeyboard: true, lockScreen: true });
  });

  it("uses the caller's texts for the blocker and both notices", async () => {
    const touch = service();
    const localeTexts = { touchBlocking: 'Touch blocked', controlApplied: 'Applied', controlReleased: 'Released' };
    await touch.enableBlock({ blockTouch: true, localeTexts });
    fake.script('input_blocker_is_blocked', reply(true));
    await touch.disableBlock();
    await flush();
    expect(blockerCommands()).toEqual([
      [
        'input_blocker_enable',
        { blockTouch: true, blockMouse: false, blockKeyboard: false, focusMode: false, lockScreen: false, localeTexts },
      ],
      ['input_blocker_show_notice', { message: 'Applied' }],
      ['input_blocker_is_blocked', undefined],
      ['input_blocker_disable', undefined],
      ['input_blocker_show_notice', { message: 'Released' }],
    ]);
    expect(touch.isBlocked()).toBe(false);
  });

  it('sends no disable and no notice when the native side says it is not blocked', async () => {
    const touch = service();
    await touch.enableBlock({ blockKeyboard: true });
    fake.calls.length = 0;
    fake.script('input_blocker_is_blocked', reply(false));
    await touch.disableBlock();
    await flush();
    expect(blockerCommands().map(([command]) => command)).toEqual(['input_blocker_is_blocked']);
    expect(touch.isBlocked()).toBe(false);
    expect(touch.getCurrentOptions()).toBeNull();
  });

  it('falls back on its own flag when the native side cannot say, releasing without a notice', async () => {
    const touch = service();
    await touch.enableBlock({ blockMouse: true });
    fake.calls.length = 0;
    fake.script('input_blocker_is_blocked', failure('busy'));
    await touch.disableBlock();
    await flush();
    expect(blockerCommands().map(([command]) => command)).toEqual([
      'input_blocker_is_blocked',
      'input_blocker_disable',
    ]);
  });

  it('throws a failing enable or disable, and only warns about a failing notice', async () => {
    const touch = service();
    fake.script('input_blocker_enable', failure('no display'));
    await expect(touch.enableBlock({ blockTouch: true })).rejects.toBe('no display');
    expect(printed).toContainEqual(['error', '[TouchControlService] Orvel enableBlock failed:', 'no display']);
    expect(touch.isBlocked()).toBe(false);

    fake.script('input_blocker_enable', reply(null)).script('input_blocker_show_notice', failure('no notice'));
    await touch.enableBlock({ blockTouch: true });
    await flush();
    expect(touch.isBlocked()).toBe(true);
    expect(printed.some(([level]) => level === 'warn')).toBe(true);

    fake.script('input_blocker_is_blocked', reply(true)).script('input_blocker_disable', failure('stuck'));
    await expect(touch.disableBlock()).rejects.toBe('stuck');
  });

  it('sends the notice and focus indicator commands', async () => {
    const touch = service();
    touch.showNotice('hello');
    touch.showFocusIndicator('Focus');
    touch.hideFocusIndicator();
    await flush();
    expect(blockerCommands()).toEqual([
      ['input_blocker_show_notice', { message: 'hello' }],
      ['input_blocker_show_focus_indicator', { label: 'Focus' }],
      ['input_blocker_hide_focus_indicator', undefined],
    ]);
  });

  it('forgets its state on an emergency disable event, and refuses outside the shell', async () => {
    const touch = service();
    await touch.enableBlock({ blockTouch: true });
    await flush();
    fake.fireEvent(EMERGENCY_DISABLE_EVENT);
    expect(touch.isBlocked()).toBe(false);
    fake.uninstall();
    await expect(service().enableBlock({ blockTouch: true })).rejects.toThrow('Touch control not supported on web');
    fake = installFakeOrvel();
  });
});
