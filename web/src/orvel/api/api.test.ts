import { afterEach, describe, expect, it } from 'vitest';

import { emitTo, listen } from './event';
import { LogicalPosition, LogicalSize } from './dpi';
import { clearMocks, mockIPC, type MockedShell } from './mocks';
import { WebviewWindow } from './webviewWindow';
import { Window } from './window';

interface Registration {
  id: number;
  event: string;
  target: string | null;
  handler: number;
}

// The shell's side as the router plays it: listener registrations with targets, windows by label, creation
// announced to that label's listeners.
function fakeShell() {
  const registrations: Registration[] = [];
  const windows = new Set(['main']);
  const calls: [string, Record<string, unknown>][] = [];
  let nextId = 1;
  let shell: MockedShell;
  const deliver = (event: string, target: string | null, payload: unknown) => {
    for (const r of registrations) {
      if (r.event !== event) continue;
      if (target !== null && r.target !== null && r.target !== target) continue;
      shell.deliver(r.handler, event, payload);
    }
  };
  shell = mockIPC((command, args) => {
    calls.push([command, args]);
    switch (command) {
      case 'plugin:event|listen':
        registrations.push({
          id: nextId,
          event: args.event as string,
          target: (args.target as string | null) ?? null,
          handler: args.handler as number,
        });
        return nextId++;
      case 'plugin:event|unlisten': {
        const at = registrations.findIndex((r) => r.id === args.eventId);
        if (at >= 0) registrations.splice(at, 1);
        return null;
      }
      case 'plugin:event|emit_to':
        deliver(args.event as string, args.target as string, args.payload);
        return null;
      case 'plugin:webview|create_webview_window': {
        const label = args.label as string;
        if (windows.has(label)) {
          const text = `a window with label \`${label}\` already exists`;
          deliver('orvel://error', label, text);
          throw text;
        }
        windows.add(label);
        deliver('orvel://created', label, null);
        return null;
      }
      default:
        return null;
    }
  });
  return { registrations, calls, deliver };
}

afterEach(() => clearMocks());

describe('WebviewWindow', () => {
  it('settles on created and then stops listening', async () => {
    const shell = fakeShell();
    const timer = new WebviewWindow('timer', { url: 'src/orvel/ui/timer.html?mode=a', alwaysOnTop: true });
    await expect(timer.created).resolves.toBeUndefined();
    await new Promise((r) => setTimeout(r, 0));
    expect(shell.registrations).toEqual([]);
    const create = shell.calls.find(([c]) => c === 'plugin:webview|create_webview_window');
    expect(create?.[1]).toEqual({
      label: 'timer',
      options: { url: 'src/orvel/ui/timer.html?mode=a', alwaysOnTop: true },
    });
  });

  it('settles on error with the shell text, so callers can adopt the existing window', async () => {
    fakeShell();
    await new WebviewWindow('timer').created;
    const again = new WebviewWindow('timer');
    await expect(again.created).rejects.toBe('a window with label `timer` already exists');
    expect(again.label).toBe('timer');
  });
});

describe('targeted listeners', () => {
  it('hear events to everyone and to their own label only', async () => {
    const shell = fakeShell();
    const heard: string[] = [];
    await new Window('timer').listen<number>('tick', (e) => heard.push(`timer:${e.payload}`));
    await new Window('main').listen<number>('tick', (e) => heard.push(`main:${e.payload}`));
    const offAny = await listen<number>('tick', (e) => heard.push(`any:${e.payload}`));
    await emitTo('timer', 'tick', 5);
    expect(heard).toEqual(['timer:5', 'any:5']);

    offAny();
    shell.deliver('tick', null, 6);
    expect(heard.slice(2)).toEqual(['timer:6', 'main:6']);
  });

  it('holds a close for the page: destroyed unless the handler prevented it', async () => {
    const shell = fakeShell();
    const win = new Window('browser-window');
    let prevent = true;
    await win.onCloseRequested((e) => {
      if (prevent) e.preventDefault();
    });
    shell.deliver('orvel://close-requested', 'browser-window', null);
    await new Promise((r) => setTimeout(r, 0));
    expect(shell.calls.some(([c]) => c === 'plugin:window|destroy')).toBe(false);
    prevent = false;
    shell.deliver('orvel://close-requested', 'browser-window', null);
    await new Promise((r) => setTimeout(r, 0));
    expect(shell.calls.filter(([c]) => c === 'plugin:window|destroy')).toEqual([
      ['plugin:window|destroy', { label: 'browser-window' }],
    ]);
  });
});

describe('dpi', () => {
  it('turns logical values into physical ones at the scale, half away from zero', async () => {
    expect(new LogicalPosition(1500, 900).toPhysical(1.5)).toMatchObject({ x: 2250, y: 1350 });
    expect(new LogicalPosition(-0.5, 0.5).toPhysical(1)).toMatchObject({ x: -1, y: 1 });
    expect(new LogicalSize(201, 3).toPhysical(1.5)).toMatchObject({ width: 302, height: 5 });
    const shell = fakeShell();
    await new Window('timer').setPosition(new LogicalPosition(1500, 900));
    expect(shell.calls.at(-1)).toEqual([
      'plugin:window|set_position',
      { label: 'timer', value: { Logical: { x: 1500, y: 900 } } },
    ]);
  });
});
