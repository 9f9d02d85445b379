import { beforeEach, describe, expect, it } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import { FakeSocketHub, isolatedBridgeDeps, quietLog as quiet, settle } from '../../testing/fakeWebSocket';
import type { CleanupParticipant, CleanupResult } from '../contracts/cleanupOrchestrator';
import type { MonitoringEventInput } from '../monitoring/monitoringLogger';
import { ConnectionManager } from './connectionManager';
import { MsgType } from './msgTypes';
import { OrvelSocketBridge } from './orvelSocketBridge';

function harness() {
  const timers = new FakeTimers();
  const hub = new FakeSocketHub();
  const events: MonitoringEventInput[] = [];
  const adopted: OrvelSocketBridge[] = [];
  const registrations: { name: string; instance: CleanupParticipant; dependencies?: string[] }[] = [];
  const bridge = new OrvelSocketBridge(
    isolatedBridgeDeps({
      timers,
      createWebSocket: hub.create,
      socketUrl: async () => 'ws://127.0.0.1:1/api/v1/proxy/socket',
    }),
  );
  let made = 0;
  const manager = new ConnectionManager({
    makeTransport: () => (made++, bridge),
    adoptTransport: (transport) => void adopted.push(transport),
    monitor: (event) => void events.push(event),
    now: timers.now,
    log: quiet,
    cleanupRegistry: {
      register: (name, instance, dependencies) => void registrations.push({ name, instance, dependencies }),
      unregister: () => undefined,
    },
  });
  const outcome = (promise: Promise<unknown>) =>
    promise.then(
      (value) => (value === bridge ? 'bridge' : value),
      (error: Error) => `failed: ${error.message}`,
    );
  return { timers, hub, events, adopted, registrations, bridge, manager, outcome, made: () => made };
}

type Harness = ReturnType<typeof harness>;

describe('ConnectionManager', () => {
  let h: Harness;
  beforeEach(() => (h = harness()));

  it('registers for the clean-ups after the storage', () => {
    expect(h.registrations).toEqual([{ name: 'ConnectionManager', instance: h.manager, dependencies: ['Storage'] }]);
  });

  it('shares one connection between callers that ask while it opens', async () => {
    const first = h.outcome(h.manager.ensureConnection('student-1', 'token-a'));
    const second = h.outcome(h.manager.ensureConnection('student-1', 'token-a'));
    expect(h.manager.getState()).toBe('CONNECTING');
    expect([await first, await second]).toEqual(['bridge', 'bridge']);
    expect(h.hub.sockets).toHaveLength(1);
    expect(h.hub.latest().sentOfType(MsgType.INIT_CONNECTION)).toHaveLength(1);
    expect(h.manager.getState()).toBe('CONNECTED');
    expect(h.manager.isConnected()).toBe(true);
    expect(h.adopted).toEqual([h.bridge]);
  });

  it('fails queued callers with other credentials and resolves the matching ones', async () => {
    const first = h.outcome(h.manager.ensureConnection('student-1', 'token-a'));
    const same = h.outcome(h.manager.ensureConnection('student-1', 'token-a'));
    const otherClient = h.outcome(h.manager.ensureConnection('student-2', 'token-a'));
    const otherToken = h.outcome(h.manager.ensureConnection('student-1', 'token-b'));
    expect([await first, await same, await otherClient, await otherToken]).toEqual([
      'bridge',
      'bridge',
      'failed: Connection established with different credentials',
      'failed: Connection established with different credentials',
    ]);
    expect(h.hub.sockets).toHaveLength(1);
  });

  it('keeps the socket through a token rotation', async () => {
    await h.manager.ensureConnection('teacher-1', 'token-a');
    await expect(h.outcome(h.manager.ensureConnection('teacher-1', 'token-b'))).resolves.toBe('bridge');
    await expect(h.outcome(h.manager.ensureConnection('teacher-1', 'token-b'))).resolves.toBe('bridge');
    expect(h.hub.sockets).toHaveLength(1);
    expect(h.hub.latest().closedWith).toBeNull();
    expect(h.events).toEqual([]);
    expect(h.adopted).toHaveLength(3);
  });

  it.each([
    ['another client', ['student-1', 'token-a'], ['student-2', 'token-a'], 'self_client_changed', true, true],
    ['a token where none was', ['student-1', ''], ['student-1', 'token-b'], 'self_auth_changed', false, true],
    ['no token where one was', ['student-1', 'token-a'], ['student-1', null], 'self_auth_changed', true, false],
  ] as const)('closes the live connection for %s', async (_, before, after, reason, hadAuthToken, hasAuthToken) => {
    await h.manager.ensureConnection(before[0], before[1]);
    const first = h.hub.latest();
    await h.manager.ensureConnection(after[0], after[1]);
    expect(first.closedWith).toEqual({ code: 1000, reason: 'Client disconnect' });
    expect(h.hub.sockets).toHaveLength(2);
    expect(h.hub.latest().sentOfType(MsgType.INIT_CONNECTION)[0].body).toMatchObject({
      clientId: after[0],
      authToken: after[1] || null,
    });
    expect(h.events).toEqual([
      {
        module: 'network',
        eventCode: 'SOCKET_DISCONNECTED',
        message: 'Live connection closed by client: credentials changed',
        context: { handled: true, tags: { failure_reason: reason }, extra: { hadAuthToken, hasAuthToken } },
      },
    ]);
    expect(h.manager.getCurrentClientId()).toBe(after[0]);
  });

  it('fails every caller of a connection that fails, and forgets the transport', async () => {
    h.hub.script.open = 'refuse';
    const first = h.outcome(h.manager.ensureConnection('student-1', 'token-a'));
    const second = h.outcome(h.manager.ensureConnection('student-1', 'token-a'));
    expect([await first, await second]).toEqual([
      'failed: WebSocket connection error',
      'failed: WebSocket connection error',
    ]);
    expect(h.manager.getState()).toBe('DISCONNECTED');
    expect(h.manager.getTransport()).toBeNull();
    expect(h.manager.getCurrentClientId()).toBeNull();
  });

  it('forgets the connection when the transport disconnects, and opens a new one on the next ask', async () => {
    await h.manager.ensureConnection('student-1', 'token-a');
    h.bridge.disconnect();
    expect(h.manager.getState()).toBe('DISCONNECTED');
    expect(h.manager.getCurrentClientId()).toBeNull();
    await h.manager.ensureConnection('student-1', 'token-a');
    expect(h.hub.sockets).toHaveLength(2);
    expect(h.manager.isConnected()).toBe(true);
  });

  it('falls back to a new connection when the transport lost its socket', async () => {
    await h.manager.ensureConnection('student-1', 'token-a');
    h.hub.script.open = 'hang';
    h.hub.latest().serverDrop(1006);
    const again = h.outcome(h.manager.ensureConnection('student-1', 'token-a'));
    await settle();
    expect(h.manager.getState()).toBe('CONNECTING');
    h.hub.latest().serverOpen();
    expect(await again).toBe('bridge');
    expect(h.manager.getState()).toBe('CONNECTED');
  });

  type Act = (manager: ConnectionManager) => Promise<CleanupResult> | null;
  it.each<[string, Act, string]>([
    ['disconnect', (m) => (m.disconnect(), null), 'Disconnecting'],
    ['cleanupForFreshAttempt', (m) => m.cleanupForFreshAttempt(), 'Fresh attempt reset'],
    ['cleanupAll', (m) => m.cleanupAll(), 'Disconnecting'],
  ])('%s fails queued callers and drops the transport', async (_, act, text) => {
    h.hub.script.init = 'none';
    void h.outcome(h.manager.ensureConnection('student-1', 'token-a'));
    const queued = h.outcome(h.manager.ensureConnection('student-1', 'token-a'));
    await settle();
    const result = await act(h.manager);
    expect(await queued).toBe(`failed: ${text}`);
    expect(h.manager.getState()).toBe('DISCONNECTED');
    expect(h.manager.getTransport()).toBeNull();
    expect(h.hub.latest().closedWith).toEqual({ code: 1000, reason: 'Client disconnect' });
    const cleanedItems = ['pendingConnections', 'connection'];
    if (result) expect(result).toEqual({ success: true, cleanedItems, failedItems: [], duration: 0 });
  });

  it('leaves a newer connection alone when an attempt that was reset ends late', async () => {
    h.hub.script.init = 'none';
    const stale = h.outcome(h.manager.ensureConnection('student-1', 'token-a'));
    await settle();
    h.manager.disconnect();
    h.hub.script.init = 'reply';
    await expect(h.outcome(h.manager.ensureConnection('student-2', 'token-b'))).resolves.toBe('bridge');
    h.timers.advance(10_000);
    await settle();
    expect(await stale).toBe('failed: Disconnecting');
    expect(h.manager.getState()).toBe('CONNECTED');
    expect(h.manager.getCurrentClientId()).toBe('student-2');
    expect(h.bridge.isConnected()).toBe(true);
  });

  it('leaves the socket alone on room exit and closes it on application start', async () => {
    await h.manager.ensureConnection('student-1', 'token-a');
    expect(await h.manager.cleanupForRoomExit()).toEqual({
      success: true,
      cleanedItems: [],
      failedItems: [],
      duration: 0,
    });
    expect(h.manager.isConnected()).toBe(true);
    expect(await h.manager.cleanupForAppInit()).toMatchObject({ success: true, cleanedItems: ['connection'] });
    expect(h.manager.isConnected()).toBe(false);
    expect(h.hub.latest().closedWith).toEqual({ code: 1000, reason: 'Client disconnect' });
  });

  it('fails callers waiting on a connection in progress on application start', async () => {
    h.hub.script.init = 'none';
    void h.outcome(h.manager.ensureConnection('student-1', 'token-a'));
    const queued = h.outcome(h.manager.ensureConnection('student-1', 'token-a'));
    await settle();
    expect(await h.manager.cleanupForAppInit()).toMatchObject({ cleanedItems: ['pendingConnections'] });
    expect(await queued).toBe('failed: App initialization cleanup');
  });
});
