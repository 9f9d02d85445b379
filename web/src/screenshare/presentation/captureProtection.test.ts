import { describe, expect, it } from 'vitest';
import { getMainWindowCaptureProtection, setDashboardCaptureProtection } from './captureProtection';

describe('the main window capture protection', () => {
  it('reports whether the state in force is the one asked for and announces changes only', async () => {
    const calls: unknown[] = [];
    const events: unknown[] = [];
    const bus = { emit: (name: string, detail: unknown) => events.push([name, detail]) > 0 };
    const shell = (inForce: boolean) =>
      (async (command: string, args?: Record<string, unknown>) => {
        calls.push([command, args]);
        return inForce;
      }) as <T>(command: string, args?: Record<string, unknown>) => Promise<T>;

    expect(await setDashboardCaptureProtection(true, shell(true), bus)).toBe(true);
    expect(await setDashboardCaptureProtection(true, shell(true), bus)).toBe(true);
    expect(getMainWindowCaptureProtection()).toBe(true);
    expect(await setDashboardCaptureProtection(false, shell(true), bus)).toBe(false);
    expect(await setDashboardCaptureProtection(false, shell(false), bus)).toBe(true);
    expect(calls[0]).toEqual(['window_set_capture_protection', { enabled: true, label: 'main' }]);
    expect(events).toEqual([
      ['window-capture-protection-changed', { enabled: true }],
      ['window-capture-protection-changed', { enabled: false }],
    ]);
  });
});
