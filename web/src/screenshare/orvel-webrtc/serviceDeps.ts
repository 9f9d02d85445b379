// What the page's WebRTC service is built from: its signalling client's port and the dependencies the page (or a
// test) hands in, with the page's defaults. Page thread.
import { getMonitoringConsent } from '../../services/monitoring/consent';
import { registerRendererMemoryGauge } from '../../services/monitoring/upload';
import { invoke } from '../../services/bridge/invoke';
import { isOrvel } from '../../services/bridge/platform';
import {
  registerTeacherNetworkContext,
  type TeacherNetworkContextProvider,
} from '../../services/contracts/teacherNetworkContext';
import { realTimers, type Timers } from '../../services/http/timers';
import type { OfferSignaling, RoomView } from '../native-broadcast';
import { explicitCleanupGate, type ExplicitCleanupGate } from '../peers/explicitCleanupGate';
import type { IceConfiguration } from '../peers/iceConfiguration';
import type { SignalingCallbacks } from '../signaling';
import { BaselineLifecycleOrchestrator, type ReceiveContextSignaling } from '../receive-context';
import {
  noIncomingNegotiation,
  noProjection,
  noReceivePaths,
  noSurveillanceUplink,
  type BaselineLifecycle,
  type HoldAwareCleanup,
  type IncomingNegotiation,
  type ProjectionResidue,
  type ReceiveEvidence,
  type ReceivePaths,
  type SurveillanceUplink,
  type ThumbnailAdapter,
} from './laterParts';
import {
  getMonitoringService,
  pageHoldAwareCleanup,
  pageThumbnailLiveness,
  projectionStreamAdapter,
} from '../monitoring/instance';
import type { ActiveStreamPort } from '../teacher-share/projectionPublishing';
import { getSessionVisibilityManager } from '../visibility/instance';
import type { ThumbnailHandoff } from './receive/thumbnailReception';
import type { ThumbnailLivenessWatchdog } from '../monitoring/thumbnailLiveness';
import { getPageScreenShareAdapter, serviceThumbnailPort } from '../adapter';
import { createPageRealtimeSession } from '../realtime';
import type { WhiteboardCarrierLike, WhiteboardChannelLike } from '../lanes/whiteboardLane';
import { pageStatusLane } from '../statusLane/pageStatusLane';
import type { RealtimeSessionPort } from './studentRealtime';
import type { NegotiationSignaling } from './negotiation/ports';
import type { PeerConnectionLike } from './pathTables';
import {
  createSignalingClient,
  destroySocketBridgeInstances,
  getSocketBridgeInstanceClientId,
  isPageSignalingClient,
} from './signalingPort';
import { readNativeGate, type BuildFlags } from './switches';
import type { TeacherSideOptions } from './teacher';
import { dispatchPageWindowEvent } from './teacherShareEnd';

// What the service needs of its signalling client: the negotiation's messages, the native broadcast's offers and
// the teacher share's own records and the receive-context handshakes, with the client's room binding and life.
export interface SignalingPort extends NegotiationSignaling, ReceiveContextSignaling {
  sendTeacherShareOfferAsync: OfferSignaling['sendTeacherShareOfferAsync'] &
    NegotiationSignaling['sendTeacherShareOfferAsync'];
  sendIceCandidate(
    sessionId: string,
    toId: string,
    candidate: { candidate?: string; sdpMid?: string | null; sdpMLineIndex?: number | null },
    metadata?: Record<string, unknown> | null,
  ): unknown;
  setRoomId(roomId: string | null): void;
  isConnected(): boolean;
  disconnect(): void;
  sendRequestAsync(msgType: number, body: unknown): Promise<unknown>;
}

export interface OrvelWebRTCDeps {
  timers: Timers;
  gate: ExplicitCleanupGate;
  flags: BuildFlags;
  readNativeGate(): Promise<boolean>;
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  // The client id the service socket is currently authenticated as, if any.
  transportClientId(): string | null;
  createSignalingClient(serverUrl: string, clientId: string, callbacks: SignalingCallbacks): SignalingPort;
  // Whether a client this service made is still the page's signalling client.
  signalingClientLive(client: SignalingPort): boolean;
  createPeerConnection(config: IceConfiguration): PeerConnectionLike;
  defaultServerUrl(): string;
  room(): RoomView;
  // Tells the global screen-share manager about the teacher's share.
  reportShareState(state: { isSharing: boolean; soloMode: boolean }): void;
  // Registers what the network debug reporter reads of the teacher's connections.
  registerNetworkContext(provider: TeacherNetworkContextProvider): void;
  // Registers a named reading of the page's memory sampler.
  registerMemoryGauge(name: string, provider: () => Record<string, number>): void;
  platform(): string;
  // The page's window events ("orvel-screen-share-stopped").
  dispatchWindowEvent(name: string, detail: Record<string, unknown>): void;
  log: Pick<Console, 'info' | 'warn' | 'error'>;
  // Whether the user consented to monitoring: a student's path-failure reports need it.
  monitoringConsent(): Promise<boolean>;
  incoming: IncomingNegotiation;
  receivePaths: ReceivePaths;
  holdAwareCleanup: HoldAwareCleanup;
  baseline: BaselineLifecycle;
  projection: ProjectionResidue;
  // The teacher's active-stream list: the share's own entries there follow its canonical identity and scope.
  activeStreams: ActiveStreamPort;
  evidence: ReceiveEvidence;
  thumbnailAdapter: ThumbnailAdapter;
  surveillanceUplink: SurveillanceUplink;
  // Where a teacher's received thumbnails go: the monitoring service, and the visibility manager's surveillance
  // session of the student (its producer alive, the teacher's consumer bound).
  thumbnails: ThumbnailSink;
  // A student's native realtime session (capture pipeline plus a native broadcast peer of its own).
  createRealtimeSession(): RealtimeSessionPort;
  // The teacher's watch over the students' thumbnails, whose rounds the service drives.
  liveness: Pick<ThumbnailLivenessWatchdog, 'runRound'> &
    Partial<Pick<ThumbnailLivenessWatchdog, 'noteShareTransitionGrace'>>;
  destroySocketBridges(): void;
  statusLaneCarrier: StatusLaneCarrier;
  // The teacher road's collaborators that tests or later areas replace.
  teacherSide?: Partial<TeacherSideOptions>;
}

// The status lane's connection to a participant once it is up (a drawing channel rides on it when no other
// connection carries data), and the other channels a partner opens on it.
export interface StatusLaneCarrier {
  connectionTo(clientId: string): WhiteboardCarrierLike | null;
  onOtherChannel(take: (clientId: string, channel: WhiteboardChannelLike) => void): () => void;
}

const pageStatusLaneCarrier: StatusLaneCarrier = {
  connectionTo: (clientId) => pageStatusLane().connectionTo(clientId) as unknown as WhiteboardCarrierLike | null,
  onOtherChannel: (take) =>
    pageStatusLane().onOtherChannel((clientId, channel) => take(clientId, channel as unknown as WhiteboardChannelLike)),
};

export interface ThumbnailSink {
  handleDataChannelThumbnail(input: ThumbnailHandoff): unknown;
  noteVisibility(clientId: string, update: { runtimeSessionKey: string; at: number }): void;
}

const pageThumbnailSink: ThumbnailSink = {
  handleDataChannelThumbnail: (input) => getMonitoringService().handleDataChannelThumbnail(input),
  noteVisibility: (clientId, update) =>
    void getSessionVisibilityManager().updateSurveillanceSession(clientId, {
      clientId,
      producerAlive: true,
      consumerBound: true,
      lastThumbnailAt: update.at,
      runtimeSessionKey: update.runtimeSessionKey,
    }),
};

// Everything but the receive evidence, which the service builds over itself.
export function defaultDeps(): Omit<OrvelWebRTCDeps, 'evidence'> {
  const env = import.meta.env as Record<string, string | undefined>;
  return {
    timers: realTimers,
    gate: explicitCleanupGate,
    flags: env,
    readNativeGate: () => readNativeGate(),
    invoke: (command, args) => invoke(command, args),
    transportClientId: getSocketBridgeInstanceClientId,
    createSignalingClient,
    signalingClientLive: isPageSignalingClient,
    createPeerConnection: (config) =>
      new RTCPeerConnection(config as unknown as RTCConfiguration) as unknown as PeerConnectionLike,
    defaultServerUrl: () => env.VORDA_APP_SERVER_URL ?? '',
    room: () => ({ roomId: null, currentClientId: null, clientIds: [], clients: {} }),
    reportShareState: () => undefined,
    dispatchWindowEvent: dispatchPageWindowEvent,
    registerNetworkContext: (provider) => void registerTeacherNetworkContext(provider),
    registerMemoryGauge: (name, provider) => void registerRendererMemoryGauge(name, provider),
    platform: () => (isOrvel() ? 'orvel-renderer' : 'web'),
    log: console,
    monitoringConsent: getMonitoringConsent,
    incoming: noIncomingNegotiation,
    receivePaths: noReceivePaths,
    holdAwareCleanup: pageHoldAwareCleanup,
    baseline: new BaselineLifecycleOrchestrator({ now: realTimers.now, log: console }),
    projection: noProjection,
    activeStreams: {
      getActiveStreams: () => projectionStreamAdapter.getActiveStreams(),
      commitActiveStreams: (list, reason) => void projectionStreamAdapter.commitActiveStreams(list, reason),
    },
    thumbnailAdapter: serviceThumbnailPort(getPageScreenShareAdapter),
    surveillanceUplink: noSurveillanceUplink,
    thumbnails: pageThumbnailSink,
    createRealtimeSession: () => createPageRealtimeSession(),
    liveness: pageThumbnailLiveness,
    destroySocketBridges: destroySocketBridgeInstances,
    statusLaneCarrier: pageStatusLaneCarrier,
  };
}
