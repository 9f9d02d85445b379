// The credential bridge between the browser window and the main window over a fake event channel on fake time.
import { describe, expect, test, vi } from 'vitest';
import { FakeOverlayHost } from '../../testing/fakeOverlayHost';
import { FakeTimers, runOnFakeTime } from '../../testing/fakeTimers';
import {
  AutoLoginBridgeClient,
  BRIDGE_REQUEST,
  BRIDGE_RESPONSE,
  installBridgeHost,
  type BridgeRequest,
  type BridgeVault,
} from './autoLoginBridge';

function fakeVault(overrides: Partial<Record<keyof BridgeVault, (...args: never[]) => unknown>> = {}) {
  return {
    getCredentialForUrl: vi.fn(async (url: string) => ({ url })),
    saveCredential: vi.fn(async () => true),
    saveActionBasedCredential: vi.fn(async () => true),
    isPinSet: vi.fn(async () => true),
    isSessionUnlocked: vi.fn(() => false),
    getSessionPin: vi.fn(() => null),
    setPin: vi.fn(async () => true),
    verifyPin: vi.fn(async (pin: string) => ({ success: pin === '123456' })),
    decryptPassword: vi.fn(async () => 'secret'),
    decryptActionSession: vi.fn(async () => null),
    lockSession: vi.fn(async () => undefined),
    ...overrides,
  } as unknown as BridgeVault & Record<string, ReturnType<typeof vi.fn>>;
}

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

describe('the credential bridge', () => {
  test('calls reach the vault with their arguments in order and come back with the result', async () => {
    const bus = new FakeOverlayHost();
    const timers = new FakeTimers();
    const vault = fakeVault();
    const error = vi.fn();
    await installBridgeHost(bus, vault, { error });
    const client = new AutoLoginBridgeClient(bus, timers);

    await expect(client.verifyPin('123456')).resolves.toEqual({ success: true });
    await expect(client.isSessionUnlocked()).resolves.toBe(false);
    await expect(client.lockSession()).resolves.toBeUndefined();
    // Extra arguments beyond a method's own are not handed on.
    await client.saveActionBasedCredential('https://a.test/login', {} as never, null, '111111');
    expect(vault.saveActionBasedCredential).toHaveBeenCalledWith('https://a.test/login', {}, null, '111111');
    await client.call('isPinSet', ['extra']);
    expect(vault.isPinSet).toHaveBeenCalledWith();
    expect(bus.emittedOf(BRIDGE_RESPONSE).find((r) => (r as { result?: unknown }).result === true)).toBeDefined();

    const ids = (bus.emittedOf(BRIDGE_REQUEST) as BridgeRequest[]).map((r) => r.requestId);
    expect(ids[0]).toBe(`bridge-${timers.now()}-1`);
    expect(ids).toHaveLength(5);
    expect(error).not.toHaveBeenCalled();
  });

  test('an unknown method and a throwing vault answer with their error text', async () => {
    const bus = new FakeOverlayHost();
    const error = vi.fn();
    await installBridgeHost(
      bus,
      fakeVault({
        setPin: async () => {
          throw new Error('store refused');
        },
      }),
      { error },
    );
    const client = new AutoLoginBridgeClient(bus, new FakeTimers());

    await expect(client.call('deleteEverything' as never, [])).rejects.toThrow('Unknown method: deleteEverything');
    await expect(client.setPin('123456')).rejects.toThrow('store refused');
    expect(error).toHaveBeenCalledWith('[AutoLoginBridge:Host] Error handling setPin:', expect.any(Error));
  });

  test('overlapping calls each meet their own answer', async () => {
    const bus = new FakeOverlayHost();
    const releases: Array<() => void> = [];
    await installBridgeHost(
      bus,
      fakeVault({
        getCredentialForUrl: (url: string) => new Promise((resolve) => releases.push(() => resolve({ url }))),
      }),
    );
    const client = new AutoLoginBridgeClient(bus, new FakeTimers());
    const first = client.getCredentialForUrl('https://first.test/');
    const second = client.getCredentialForUrl('https://second.test/');
    await flush();
    expect(releases).toHaveLength(2);
    releases[1]();
    await expect(second).resolves.toEqual({ url: 'https://second.test/' });
    releases[0]();
    await expect(first).resolves.toEqual({ url: 'https://first.test/' });
  });

  test('an unanswered call fails after ten seconds; clean-up fails the waiting ones; no events fail at once', async () => {
    const bus = new FakeOverlayHost();
    const timers = new FakeTimers();
    const client = new AutoLoginBridgeClient(bus, timers);
    const unanswered = client.isPinSet();
    const failed = expect(unanswered).rejects.toThrow('[AutoLoginBridge] Timeout waiting for isPinSet response');
    await flush();
    timers.advance(9_999);
    await flush();
    let settled = false;
    void unanswered.catch(() => (settled = true));
    await flush();
    expect(settled).toBe(false);
    await runOnFakeTime(timers, failed);

    const waiting = client.getSessionPin();
    await flush();
    client.cleanup();
    await expect(waiting).rejects.toThrow('Client cleanup');
    expect(bus.listenerCount(BRIDGE_RESPONSE)).toBe(0);

    await expect(new AutoLoginBridgeClient(null, timers).isPinSet()).rejects.toThrow(
      '[AutoLoginBridge] Orvel events not available',
    );
  });

  test('the domain is worked out locally', () => {
    const client = new AutoLoginBridgeClient(null, new FakeTimers());
    expect(client.extractDomain('https://www.school.test:8080/login?x=1')).toBe('www.school.test');
    expect(client.extractDomain('www.school.test/login')).toBe('school.test');
  });
});
