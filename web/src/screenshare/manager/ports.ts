// What the global screen-share manager reaches around it, as narrow interfaces: the native-path WebRTC service, the
// room's screen-share socket service, the room state, the platform screen-share adapter and the projection stream
// adapter. Tests hand in fakes; the page wires the real services. Page thread.
import type { ActiveStreamRecord } from './activeStreams';

export type TransmissionState = 'STARTING' | 'ACTIVE' | 'STOPPING' | 'ERROR';

/** The native-path WebRTC service as the manager drives it. */
export interface ShareServicePort {
  isInitialized(): boolean;
  getIsTeacher(): boolean;
  initialize(
    clientId: string,
    roomId: number | null,
    isTeacher: boolean,
    networkMode: string,
    serverUrl: string,
  ): Promise<void>;
  setTargetClientIds(ids: string[]): void;
  /** Resolves whether sharing started; a failure may also throw (its code or message names it). */
  startScreenShare(): Promise<boolean>;
  stopScreenShare(): Promise<boolean>;
  freezeScreenShare?(): Promise<boolean> | boolean;
  unfreezeScreenShare?(): Promise<boolean> | boolean;
  getClientId(): string | null;
  getSessionId?(): string | null;
  getCurrentShareMode?(): string | null;
  cleanupPeer?(clientId: string, reason: string, options?: Record<string, unknown>): unknown;
  destroy(reason?: string, options?: { clearBaseline?: boolean; clearProjection?: boolean }): Promise<void>;
  cleanupConnections(
    reason?: string,
    clearBaseline?: boolean,
    clearProjection?: boolean,
    semantic?: string,
  ): Promise<void>;
  resetForRestart?(): Promise<void> | void;
}

/** The room's screen-share socket service. */
export interface ShareSocketPort {
  onScreenShareNotification(callback: (notification: ShareNotification) => void): () => void;
  onScreenShareStopResponse(callback: (envelope: { data?: unknown; body?: unknown }) => void): () => void;
  reportTransmitResult(
    clientId: string,
    roomId: unknown,
    multicastIp: string,
    multicastPort: number,
    success: { state: TransmissionState; sessionId: string } | null,
    errorMessage?: string | null,
  ): boolean;
  stopScreenShare(
    clientId: string,
    roomId: unknown,
    multicastIp: string,
    multicastPort: number,
    stopReason: string,
    options: { stopOrigin: string },
  ): boolean | Promise<boolean>;
  reinitializeListeners?(): void;
  cleanup?(): void;
}

export interface ShareNotification {
  roomId?: unknown;
  eventType: string;
  clientId?: unknown;
  activeStreams?: unknown[];
  stopReason?: unknown;
  stopOrigin?: unknown;
  [field: string]: unknown;
}

/** The room state as the manager reads it. */
export interface RoomStatePort {
  getState(): {
    roomId: number | null;
    currentClientId: string | null;
    clients?: Record<string, unknown>;
    clientIds?: string[];
  };
}

/** The platform screen-share adapter (capture sessions of the shell). */
export interface ScreenShareAdapterPort {
  destroySession(sessionId: string): Promise<void>;
  onStreamStoppedExternally(callback: (reason: string) => void): () => void;
}

/** The manager as the projection stream adapter reads and writes it. */
export interface ManagerBridge {
  getActiveStreams(): ActiveStreamRecord[];
  setActiveStreams(list: ActiveStreamRecord[], reason: string): void;
}

/** The monitoring layer's projection stream adapter. */
export interface ProjectionStreamsPort {
  registerManagerBridge(bridge: ManagerBridge): () => void;
  canonicalize(list: ActiveStreamRecord[]): ActiveStreamRecord[];
  /** When the last surveillance frame of the client was committed, if any. */
  lastCommittedFrameAt(clientId: string): number | null;
}

export interface SessionMetricsPort {
  recordShareStarted(now: number): void;
  recordShareStopped(durationMs: number): void;
}

/** The screen-source picker's current presentation source, told when the share stopped. */
export interface PresentationSourcePort {
  onShareStopped(): void;
}
