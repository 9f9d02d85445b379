// The service on a fake clock, a fake signalling client and fake peer connections, for the service's web tests.
import { vi } from 'vitest';
import { FakeTimers } from './fakeTimers';
import { FakePeerConnection } from './fakePeerConnection';
import { ExplicitCleanupGate } from '../screenshare/peers/explicitCleanupGate';
import type { SignalingCallbacks } from '../screenshare/signaling';
import {
  OrvelWebRTCService,
  type OrvelWebRTCDeps,
  type SignalingPort,
} from '../screenshare/orvel-webrtc/orvelWebRTCService';

export const flush = () => new Promise<void>((resolve) => setImmediate(resolve));

export class FakeSignaling implements SignalingPort {
  roomId: string | null = null;
  disconnected = false;
  requests: { toId: string; reason: unknown }[] = [];
  sent: { msgType: number; body: unknown }[] = [];
  sendRequestAsync = async (msgType: number, body: unknown) => {
    this.sent.push({ msgType, body });
    return {};
  };
  constructor(
    readonly clientId: string,
    readonly callbacks: SignalingCallbacks,
  ) {}
  setRoomId = (roomId: string | null) => void (this.roomId = roomId);
  isConnected = () => true;
  disconnect = () => void (this.disconnected = true);
  sendRequestOfferAsync = async (_session: string, toId: string, metadata?: Record<string, unknown> | null) => {
    this.requests.push({ toId, reason: metadata?.reason });
    return true;
  };
  sendTeacherShareOfferAsync = async () => true;
  rejections: { toId: string; reason: string }[] = [];
  sendAnswerRejected = (_session: string, toId: string, reason: string) => {
    this.rejections.push({ toId, reason });
    return true;
  };
  answers: { toId: string; sdp: string; metadata: unknown }[] = [];
  sendAnswerAsync = async (_session: string, toId: string, description: { sdp: string }, metadata?: unknown) => {
    this.answers.push({ toId, sdp: description.sdp, metadata });
    return true;
  };
  candidates: { toId: string; candidate: unknown; metadata: unknown }[] = [];
  sendTeacherShareIceCandidate = (_session: string, toId: string, candidate: unknown, metadata: unknown) => {
    this.candidates.push({ toId, candidate, metadata });
    return true;
  };
  receiveContexts: { toId: string; context: Record<string, unknown> }[] = [];
  sendTeacherReceiveContext = (_session: string, toId: string, context: Record<string, unknown>) => {
    this.receiveContexts.push({ toId, context });
    return true;
  };
  offers: { toId: string; sdp: string; metadata: unknown }[] = [];
  relayOffers = true;
  sendOfferAsync = async (_session: string, toId: string, description: { sdp: string }, metadata?: unknown) => {
    this.offers.push({ toId, sdp: description.sdp, metadata });
    return this.relayOffers;
  };
  iceCandidates: { toId: string; candidate: unknown; metadata: unknown }[] = [];
  sendIceCandidate = (_session: string, toId: string, candidate: unknown, metadata?: unknown) => {
    this.iceCandidates.push({ toId, candidate, metadata });
    return true;
  };
}

export interface Setup {
  service: OrvelWebRTCService;
  timers: FakeTimers;
  gate: ExplicitCleanupGate;
  clients: FakeSignaling[];
  log: { info: ReturnType<typeof vi.fn>; warn: ReturnType<typeof vi.fn>; error: ReturnType<typeof vi.fn> };
  room: { clientIds: string[]; hostId: string | null };
  shareStates: { isSharing: boolean; soloMode: boolean }[];
}

export function setup(overrides: Partial<OrvelWebRTCDeps> = {}): Setup {
  const timers = new FakeTimers();
  const gate = new ExplicitCleanupGate(timers.now);
  const clients: FakeSignaling[] = [];
  const log = { info: vi.fn(), warn: vi.fn(), error: vi.fn() };
  const room = { clientIds: [] as string[], hostId: 'teacher-1' as string | null };
  const shareStates: Setup['shareStates'] = [];
  OrvelWebRTCService.resetInstance();
  const service = OrvelWebRTCService.getInstance({
    timers,
    gate,
    flags: {},
    readNativeGate: async () => true,
    transportClientId: () => null,
    createSignalingClient: (_url, clientId, callbacks) => {
      const client = new FakeSignaling(clientId, callbacks);
      clients.push(client);
      return client;
    },
    signalingClientLive: () => true,
    createPeerConnection: (config) => new FakePeerConnection(config),
    defaultServerUrl: () => 'http://127.0.0.1:1',
    room: () => ({
      roomId: 7,
      currentClientId: 'teacher-1',
      clientIds: room.clientIds,
      clients: {},
      hostId: room.hostId,
    }),
    reportShareState: (state) => shareStates.push(state),
    log,
    monitoringConsent: async () => true,
    destroySocketBridges: () => undefined,
    statusLaneCarrier: { connectionTo: () => null, onOtherChannel: () => () => undefined },
    ...overrides,
  });
  return { service, timers, gate, clients, log, room, shareStates };
}
