// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { quietLog as quiet } from '../../testing/fakeWebSocket';
import {
  adoptSocketBridgeInstance,
  createSignalingClient,
  createSocketBridge,
  destroySignalingClient,
  destroySocketBridgeInstance,
  disposeSignalingClientReference,
  disposeSocketBridgeReference,
  getSignalingClient,
  registerSignalingClientConstructor,
} from './socketFactory';
import { MsgType } from './msgTypes';
import { OrvelSocketBridge } from './orvelSocketBridge';

class RecordingClient {
  disconnects = 0;
  constructor(
    readonly bridge: OrvelSocketBridge,
    readonly serverUrl: string,
    readonly clientId: string,
    readonly options: unknown,
  ) {}
  disconnect() {
    this.disconnects += 1;
  }
}

describe('socket factory', () => {
  const unregister: (() => void)[] = [];
  afterEach(() => {
    unregister.splice(0).forEach((take) => take());
    disposeSignalingClientReference();
    disposeSocketBridgeReference();
    delete window.__ORVEL__;
  });

  it('hands out one bridge until it is destroyed, and cleans it up on destroy', () => {
    const bridge = createSocketBridge();
    expect(createSocketBridge()).toBe(bridge);
    const heard: unknown[] = [];
    bridge.onMessageType(MsgType.HAND_RAISE, (envelope) => heard.push(envelope));
    destroySocketBridgeInstance();
    const next = createSocketBridge();
    expect(next).not.toBe(bridge);
    expect(bridge.getConnectionState()).toBe('disconnected');

    const adopted = new OrvelSocketBridge({ log: quiet });
    adoptSocketBridgeInstance(adopted);
    expect(createSocketBridge()).toBe(adopted);
    disposeSocketBridgeReference();
    expect(createSocketBridge()).not.toBe(adopted);
  });

  it('builds one signalling client at a time over the page bridge', () => {
    expect(() => createSignalingClient('wss://x', 'teacher-1')).toThrow('Signaling client is not available');
    unregister.push(
      registerSignalingClientConstructor(
        (bridge, serverUrl, clientId, options) => new RecordingClient(bridge, serverUrl, clientId, options),
      ),
    );
    const first = createSignalingClient<RecordingClient>('', 'teacher-1', { role: 'teacher' });
    expect(first.bridge).toBe(createSocketBridge());
    expect([first.serverUrl, first.clientId, first.options]).toEqual(['', 'teacher-1', { role: 'teacher' }]);
    const second = createSignalingClient<RecordingClient>('', 'teacher-1');
    expect(first.disconnects).toBe(1);
    expect(getSignalingClient()).toBe(second);
    disposeSignalingClientReference();
    expect(getSignalingClient()).toBeNull();
    expect(second.disconnects).toBe(0);
    const third = createSignalingClient<RecordingClient>('', 'teacher-1');
    destroySignalingClient();
    expect(third.disconnects).toBe(1);
    expect(getSignalingClient()).toBeNull();
  });
});
