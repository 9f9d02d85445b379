import { beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from '@testing-library/react';
import { FakeTimers } from '../testing/fakeTimers';
import { settle } from '../testing/fakeWebSocket';
import { DisconnectionHandler, type DisconnectionDeps } from '../services/registry/disconnectionHandler';
import type { SocketInstance } from '../services/registry/serviceManager';
import { SocketConnection, type SocketConnectionDeps } from '../services/registry/socketConnection';
import { useSocket } from './SocketProvider';

const quiet = { log: () => undefined, warn: () => undefined, error: () => undefined };

// A transport that only carries the events the provider listens to.
class EventTransport {
  private handlers = new Map<string, Set<() => void>>();
  on(event: string, handler: () => void) {
    const set = this.handlers.get(event) ?? new Set();
    set.add(handler);
    this.handlers.set(event, set);
  }
  off(event: string, handler: () => void) {
    this.handlers.get(event)?.delete(handler);
  }
  emit(event: string) {
    for (const handler of [...(this.handlers.get(event) ?? [])]) handler();
  }
}

let clock: FakeTimers;
let transport: EventTransport;
let events: { name: string; detail: unknown }[];
let appListeners: Map<string, () => void>;
let handlerSteps: string[];
let handler: DisconnectionHandler;
let connection: SocketConnection;
let freshAttemptSteps: string[];

beforeEach(() => {
  clock = new FakeTimers();
  transport = new EventTransport();
  events = [];
  appListeners = new Map();
  handlerSteps = [];
  freshAttemptSteps = [];
  const handlerDeps: DisconnectionDeps = {
    timers: clock,
    log: quiet,
    emitAppEvent: (name, detail) => void events.push({ name, detail }),
    monitor: () => undefined,
    connectionNotice: { setInRoom: () => undefined, setExplicitLeave: () => undefined },
    gate: { openAbnormalRecoverable: () => undefined },
    quickCleanup: async () => {
      handlerSteps.push('quick');
      return { success: true };
    },
    registryCleanupForDisconnect: async () => void handlerSteps.push('registry'),
    disconnectConnection: () => void handlerSteps.push('connection'),
    resetSignalingClient: () => undefined,
    clearStoredSession: async () => void handlerSteps.push('clearSession'),
    navigator: () => ({
      isReady: () => true,
      reset: () => void handlerSteps.push('navigate'),
      resetToClassSelection: () => undefined,
    }),
  };
  handler = new DisconnectionHandler(handlerDeps);
  const socket = { transport } as unknown as SocketInstance;
  const deps: SocketConnectionDeps = {
    timers: clock,
    log: quiet,
    monitor: () => undefined,
    registry: () => ({
      initializeServices: async () => undefined,
      getSocketInstance: () => socket,
      cleanupForFreshAttempt: async () => {
        freshAttemptSteps.push('registry');
        return { success: true, cleanedItems: [], failedItems: [], duration: 0 };
      },
    }),
    connectionManager: () => ({
      ensureConnection: async () => undefined,
      isConnected: () => true,
      getCurrentClientId: () => 'student-1',
      cleanupForFreshAttempt: async () => void freshAttemptSteps.push('connection'),
    }),
    handler: () => handler,
    emitAppEvent: (name, detail) => void events.push({ name, detail }),
    onAppEvent: (name, callback) => {
      appListeners.set(name, callback);
      return () => void appListeners.delete(name);
    },
    disposeSignalingClientReference: () => void freshAttemptSteps.push('signaling'),
    disposeSocketBridgeReference: () => void freshAttemptSteps.push('bridge'),
    signedIn: () => ({ profile: {}, accessToken: null }),
  };
  connection = new SocketConnection(deps);
});

async function lose(): Promise<void> {
  transport.emit('disconnected');
  await settle();
  clock.advance(100);
  await settle();
}

const names = () => events.map((e) => e.name);

it('a transport loss shows the network notice, cleans up and returns to class selection', async () => {
  await connection.connect('student-1', null);
  expect(connection.getState()).toMatchObject({ isConnected: true, isConnecting: false, error: null });
  await lose();
  expect(names()).toEqual(['socket-disconnected', 'notification-show']);
  expect(events[1].detail).toEqual({ message: '네트워크 연결이 끊어졌습니다.', type: 'error' });
  expect(handlerSteps).toEqual(['quick', 'registry', 'connection', 'navigate']);
  expect(connection.getState()).toMatchObject({ socket: null, isConnected: false });
});

describe('within 5 s after a fresh attempt started', () => {
  it('a transport loss only clears the socket state', async () => {
    await connection.connect('student-1', null);
    await connection.resetConnectionForFreshAttempt({ reason: 'join', reuseForClientId: 'student-1' });
    expect(freshAttemptSteps).toEqual(['registry', 'signaling']); // the live socket of the same client is kept
    clock.advance(4_999);
    await lose();
    expect(names()).toEqual(['socket-disconnected']);
    expect(handlerSteps).toEqual([]);
    expect(connection.getState().socket).toBeNull();
  });

  it('but a connect that succeeded ends the suppression', async () => {
    await connection.resetConnectionForFreshAttempt({ reason: 'join' });
    expect(freshAttemptSteps).toEqual(['registry', 'connection', 'signaling', 'bridge']);
    await connection.connect('student-1', null);
    await lose();
    expect(names()).toContain('notification-show');
  });
});

it('a socket closed by signing out is not reported as a network error', async () => {
  await connection.connect('student-1', null);
  appListeners.get('auth-logout-completed')!();
  clock.advance(9_000);
  await lose();
  expect(names()).toEqual(['socket-disconnected']);
  expect(handlerSteps).toEqual(['quick', 'registry', 'connection', 'clearSession']);
});

it('two transport losses in quick succession run one clean-up', async () => {
  await connection.connect('student-1', null);
  transport.emit('disconnected');
  await connection.connect('student-1', null); // watched again before the first clean-up ended
  transport.emit('disconnected');
  await settle();
  clock.advance(100);
  await settle();
  expect(names()).toEqual(['socket-disconnected', 'notification-show', 'socket-disconnected']);
  expect(handlerSteps.filter((s) => s === 'quick')).toHaveLength(1);
});

it('during an explicit leave a transport loss only reports the event', async () => {
  await connection.connect('student-1', null);
  handler.setExplicitLeaveInProgress(true);
  await lose();
  expect(names()).toEqual(['socket-disconnected']);
  expect(connection.getState().isConnected).toBe(true);
});

it('a failed connect keeps the error, runs the handler with CONNECTION_ERROR and rethrows', async () => {
  const failing = new SocketConnection({
    ...(connection as unknown as { deps: SocketConnectionDeps }).deps,
    registry: () => ({
      initializeServices: async () => undefined,
      getSocketInstance: () => null,
      cleanupForFreshAttempt: async () => ({ success: true, cleanedItems: [], failedItems: [], duration: 0 }),
    }),
  });
  await expect(failing.connect('student-1', null)).rejects.toThrow('Failed to get socket instance after connection');
  expect(failing.getState().error?.message).toBe('Failed to get socket instance after connection');
  await settle();
  expect(events.at(-1)?.detail).toEqual({ message: '서버 연결에 실패했습니다.', type: 'error' });
});

it('useSocket outside the provider throws', () => {
  const spy = vi.spyOn(console, 'error').mockImplementation(() => undefined);
  const Probe = () => {
    useSocket();
    return null;
  };
  expect(() => render(<Probe />)).toThrow('useSocket must be used within a SocketProvider');
  spy.mockRestore();
});
