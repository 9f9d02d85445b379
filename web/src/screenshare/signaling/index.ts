// Signalling of the page's WebRTC services.
//
// - `SignalingClient` carries offers, answers, candidates, offer requests, teacher-share and status records and
//   receive-context handshakes over the service socket; build it through the socket factory
//   (`createSignalingClient(serverUrl, clientId, { callbacks })` once `installSignalingClientFactory()` ran).
// - records.ts: message numbers, the teacher-share routing, metadata flattening and session scopes.
import { registerSignalingClientConstructor } from '../../services/socket/socketFactory';
import { SignalingClient, type SignalingCallbacks, type SignalingClientDeps } from './signalingClient';

export * from './records';
export type { SignalingRecord } from './normalizeRecord';
export * from './signalingClient';

export interface SignalingClientOptions {
  callbacks?: SignalingCallbacks;
  deps?: Partial<SignalingClientDeps>;
}

// Lets the socket factory build the page's signalling client; returns the function that takes it back.
export function installSignalingClientFactory(): () => void {
  return registerSignalingClientConstructor<SignalingClientOptions | undefined, SignalingClient>(
    (bridge, serverUrl, clientId, options) =>
      new SignalingClient(serverUrl, clientId, options?.callbacks ?? {}, bridge, options?.deps),
  );
}
