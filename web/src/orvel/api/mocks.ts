// Replaces the shell's transport in tests: commands go to `handler`, and `deliver` plays the shell's side of
// event delivery.

import { setTransport, type InvokeOptions } from './core';

export type MockHandler = (command: string, args: Record<string, unknown>, options?: InvokeOptions) => unknown;

export interface MockedShell {
  // Sends an event to the callback number `callback`, as the shell does for a registered listener.
  deliver(callback: number, event: string, payload: unknown): void;
}

export function mockIPC(handler: MockHandler, label = 'main'): MockedShell {
  let sink: ((callback: number, event: string, payloadJson: string) => void) | null = null;
  setTransport({
    label,
    invoke: async (command, args, options) => handler(command, (args ?? {}) as Record<string, unknown>, options),
    connect: (s) => {
      sink = s;
    },
  });
  return {
    deliver: (callback, event, payload) => sink?.(callback, event, JSON.stringify(payload ?? null)),
  };
}

export function clearMocks(): void {
  setTransport(null);
}
