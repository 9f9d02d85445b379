// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';

import { setTransport, type Transport } from './core';
import { installPageApi } from './global';
import { orvelApi } from './index';

// The injected script's half: it takes the transport the shell's script left and installs `__ORVEL__` over it.
describe('the injected page API', () => {
  afterEach(() => setTransport(null));

  function transport(calls: [string, unknown][]): Transport {
    return {
      label: 'timer',
      invoke: async (command, args) => {
        calls.push([command, args]);
        return null;
      },
      connect: () => {},
    };
  }

  it('installs once over the transport it takes, and not at all without one', async () => {
    const calls: [string, unknown][] = [];
    const holder: Record<string, unknown> = {};
    Object.defineProperty(holder, '__ORVEL_TRANSPORT__', { value: transport(calls), configurable: true });

    expect(installPageApi(holder)).toBe(true);
    expect('__ORVEL_TRANSPORT__' in holder).toBe(false);
    expect(holder.__ORVEL__).toBe(orvelApi);
    expect(orvelApi.window.getCurrentWindow().label).toBe('timer');

    // Plain records from older callers are physical pixels; dpi classes keep their kind.
    await orvelApi.window.getCurrentWindow().setPosition({ x: 10, y: 20 });
    await orvelApi.window.getCurrentWindow().setPosition(new orvelApi.dpi.LogicalPosition(1500, 900));
    expect(calls).toEqual([
      ['plugin:window|set_position', { label: 'timer', value: { Physical: { x: 10, y: 20 } } }],
      ['plugin:window|set_position', { label: 'timer', value: { Logical: { x: 1500, y: 900 } } }],
    ]);

    Object.defineProperty(holder, '__ORVEL_TRANSPORT__', { value: transport(calls), configurable: true });
    expect(installPageApi(holder)).toBe(false);
    expect(installPageApi({})).toBe(false);
  });
});
