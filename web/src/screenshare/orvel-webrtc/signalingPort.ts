// The default signalling client and transport id of the service: the page's one signalling client, built by the
// socket factory over the service socket. Page thread.
import * as socketFactory from '../../services/socket/socketFactory';
import { installSignalingClientFactory, type SignalingCallbacks } from '../signaling';
import type { SignalingPort } from './serviceDeps';

// The factory is installed with the first module that builds the page's signalling client, so signalling is loaded
// with the WebRTC service (ahead of a room the last run left, or after "app-ready") and not by the page's entry.
installSignalingClientFactory();

export function createSignalingClient(
  serverUrl: string,
  clientId: string,
  callbacks: SignalingCallbacks,
): SignalingPort {
  return socketFactory.createSignalingClient<SignalingPort & socketFactory.SignalingClientHandle>(serverUrl, clientId, {
    callbacks,
  });
}

// False once the page's client was destroyed or replaced (a disconnection resets it): a service holding it must build
// a new one.
export function isPageSignalingClient(client: unknown): boolean {
  return socketFactory.getSignalingClient() === client;
}

export function getSocketBridgeInstanceClientId(): string | null {
  return socketFactory.createSocketBridge().getCurrentClientId();
}

// Ends the page's signalling client and service socket (a destroy that does not keep the socket bridge).
export function destroySocketBridgeInstances(): void {
  socketFactory.destroySignalingClient();
  socketFactory.destroySocketBridgeInstance();
}
