// The types the room service shares with its callers: the transport and peer services it talks to, its
// dependencies, the join records and the errors its operations end with.
import type { Timers } from '../http/timers';
import type { SocketEnvelope } from '../socket/msgTypes';

/** The socket as the room service uses it (the service socket bridge). */
export interface RoomTransport {
  isConnected(): boolean;
  connectToProxy(clientId: string, authToken: string | null): Promise<unknown>;
  disconnect(): void;
  sendMessage(msgType: number, body: unknown): boolean;
  onMessageType(msgType: number, handler: (envelope: SocketEnvelope) => void): () => void;
  setCurrentRoomCode(code: string | null): void;
  on?(event: 'open' | 'reconnected' | 'disconnected' | 'close', handler: () => void): void;
  off?(event: 'open' | 'reconnected' | 'disconnected' | 'close', handler: () => void): void;
}

/** The WebRTC and screen-share services the room service tells about membership; members not set are skipped. */
export interface RoomPeers {
  initialize?(
    clientId: string,
    roomId: number | null,
    isTeacher: boolean,
    networkMode: string,
    serverUrl: string,
  ): Promise<unknown> | unknown;
  notifyParticipantJoined?(clientId: string): void;
  notifyParticipantLeft?(clientId: string): void;
  handleActiveStreamsOnJoin?(activeStreams: unknown[]): void;
  updateActiveStreamsFromRoomState?(activeStreams: unknown[]): void;
  scheduleSurveillanceLaneRebuildAfterRejoin?(reason: string): void;
  dispatchTeacherRejoinContextForStudents?(studentIds: string[], source: string): Promise<unknown> | unknown;
  recoverTeacherShareAfterOwnRejoin?(source: string): Promise<unknown> | unknown;
}

/** The screen-share socket service: it takes the active streams a join reply lists. */
export interface RoomScreenShareService {
  handleActiveStreamsOnJoin(activeStreams: unknown[]): void;
}

/** The connection manager of the socket layer: one authenticated socket for the current client. */
export interface RoomConnectionManager {
  ensureConnection(clientId: string, authToken: string | null): Promise<RoomTransport>;
  getTransport(): RoomTransport | null;
}

/** The connection notice of the socket layer, as the room service feeds it. */
interface RoomConnectionNotice {
  setInRoom(inRoom: boolean): void;
  setRoomRecovering(recovering: boolean): void;
}

/** The log store's room scope and verbose diagnostics window. */
export interface RoomLogStore {
  setRoomScope(scope: { roomId: number | string; role: string } | null): void;
  /** Arms the window until the given time (null disarms); the effective end, or null when refused. */
  setVerboseUntil(until: number | null): number | null;
  isVerboseArmed(): boolean;
}

export interface RoomMonitorEvent {
  level: 'info' | 'warn' | 'error';
  eventCode: string;
  message: string;
  context?: Record<string, unknown>;
}

export interface RoomServiceDeps {
  transport: RoomTransport;
  timers: Timers;
  random(): number;
  log: Pick<Console, 'log' | 'warn' | 'error'>;
  monitor(event: RoomMonitorEvent): void;
  peers: RoomPeers;
  /** The stored network mode ("webrtc_p2p" when it cannot be read). */
  networkMode(): string;
  /** The preferred LAN address; a failure leaves localIP out. */
  localIp(): Promise<string>;
  /** The telemetry consent; null or a throw leaves it out. */
  diagnosticsConsent(): boolean | null;
  emitAppEvent(name: string, data: unknown): void;
  /** A teacher's fresh access token for a rejoin (null when none came). */
  freshAuthToken?(timeoutMs: number): Promise<string | null>;
  /** The log store's count of problem events so far. */
  problemEventCount?(): number;
  /** Room entry connects through it when given; else through the transport itself. */
  connectionManager?: RoomConnectionManager;
  connectionNotice?: RoomConnectionNotice;
  logStore?: RoomLogStore;
  /** Replaces the stored network mode (a join reply of another host names the room's). */
  setNetworkMode?(mode: string): void;
}

/** The class service as the room service tells it about a class end it learnt from the room state. */
export interface RoomClassService {
  notifyClassEndedFromRoomState(endedBy: string | undefined, endedAt: string | null | undefined): void;
}

export interface JoinParams {
  clientId: string;
  roomCode: string;
  authToken: string | null;
  profile: Record<string, unknown>;
}

export class JoinRoomError extends Error {
  constructor(
    message: string,
    readonly code: string,
    readonly serverBusy = false,
    readonly retryAfterMs: number | null = null,
  ) {
    super(message);
  }
}

export class RoomRecoveryRejectedError extends Error {
  constructor(readonly reason: string) {
    super(`Room recovery rejected: ${reason}`);
  }
}

export interface JoinOptions {
  waitForRecreatedRoom?: boolean;
}

export type RoomRecoveryOutcome = 'done' | 'failed' | 'room_exists';

export class CreateRoomBlockedError extends Error {
  constructor(
    readonly code: string,
    readonly currentIP: unknown,
    message?: string,
  ) {
    super(message || `Create room blocked: ${code}`);
  }
}
