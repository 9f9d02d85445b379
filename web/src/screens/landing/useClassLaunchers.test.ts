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
    togglePause: record('togglePause'),
    openSharePanel: record('openSharePanel'),
    toggleTouchControl: record('toggleTouchControl'),
    toggleRealtimeMode: record('toggleRealtimeMode'),
    saveClassPreset: record('saveClassPreset'),
    openClassTool: record('openClassTool'),
    openGroupSettings: record('openGroupSettings'),
    ...(own ? { openBrowser: record('openBrowser') } : {}),
  } as unknown as ClassLaunchersInputs;
  const log = { warn: record('warn') };
  return { calls, press: (action: string) => floatingBarAction(action, inputs, log) };
}

describe('floating bar presses', () => {
  it.each([
    ['screenShare', 'pressShare'],
    ['pause', 'togglePause'],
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
    ['lockScreen', 'warn:[QuickBar] Unknown floating-bar action:,lockScreen'],
  ])('%s reaches %s', (action, expected) => {
    const { calls, press } = setup();
    press(action);
    expect(calls).toEqual([expected]);
  });

  it('on a screen without its own browser, browser is logged and opens nothing', () => {
    const { calls, press } = setup({ screenHasOwn: false });
    press('browser');
    expect(calls).toEqual(['warn:[QuickBar] No in-app browser on this screen']);
  });
});
