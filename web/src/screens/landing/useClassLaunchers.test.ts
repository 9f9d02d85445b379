import { describe, expect, it } from 'vitest';
import { floatingBarAction, type ClassLaunchersInputs } from './useClassLaunchers';

// Every input the bar can lead to, recording what it was asked.
function setup(options: { screenHasOwn?: boolean } = {}) {
  const calls: string[] = [];
  const record =
    (name: string) =>
    (...args: unknown[]) =>
      void calls.push(args.length ? `${name}:${args.join(',')}` : name);
  const own = options.screenHasOwn ?? true;
  const inputs = {
    pressShare: record('pressShare'),
    openSharePanel: record('openSharePanel'),
    toggleTouchControl: record('toggleTouchControl'),
    toggleRealtimeMode: record('toggleRealtimeMode'),
    ...(own
      ? {
          openBrowser: record('openBrowser'),
          saveClassPreset: record('saveClassPreset'),
          openClassTool: record('openClassTool'),
          openGroupSettings: record('openGroupSettings'),
        }
      : {}),
  } as unknown as ClassLaunchersInputs;
  const launchers = { openBrowser: record('launchers.openBrowser'), runClassTool: record('launchers.runClassTool') };
  return { calls, press: (action: string) => floatingBarAction(action, inputs, launchers) };
}

describe('floating bar presses', () => {
  it.each([
    ['screenShare', 'pressShare'],
    ['touchControl', 'toggleTouchControl'],
    ['realtimeMode', 'toggleRealtimeMode'],
    ['shareLauncher', 'openSharePanel:app'],
    ['remoteLaunch', 'openSharePanel:app'],
    ['fileTransfer', 'openSharePanel:file'],
    ['browser', 'openBrowser'],
    ['saveClassPreset', 'saveClassPreset'],
    ['studentPicker', 'openClassTool:studentPicker'],
    ['studentList', 'openClassTool:studentList'],
    ['groupSettings', 'openGroupSettings'],
    ['lockScreen', 'launchers.runClassTool:lockScreen'],
  ])('%s reaches %s', (action, expected) => {
    const { calls, press } = setup();
    press(action);
    expect(calls).toEqual([expected]);
  });

  it.each([
    ['browser', 'launchers.openBrowser'],
    ['saveClassPreset', 'launchers.runClassTool:saveClassPreset'],
    ['studentPicker', 'launchers.runClassTool:studentPicker'],
    ['groupSettings', 'launchers.runClassTool:groupSettings'],
  ])('on a screen without its own, %s goes to %s', (action, expected) => {
    const { calls, press } = setup({ screenHasOwn: false });
    press(action);
    expect(calls).toEqual([expected]);
  });
});
