// `ScreenShareService`: reports the result of starting a share, asks the service to stop one, and fans the
// service's share notifications out to the screens. Notifications that arrive before any screen listens are queued
// (at most 50) and handed to the first subscriber. Single page thread; timers are injected.
import { MsgType, type SocketEnvelope } from '../socket/msgTypes';
import { registryNeighbours, type ProjectionStreamAdapter } from '../contracts/registryNeighbours';
import { dataOf, isObject, type FeatureSocketDeps, type FeatureTransport, type Json } from './common';
import { FeatureSocket } from './featureSocket';

const TAG = '[ScreenShareService]';
const MAX_QUEUED_NOTIFICATIONS = 50;
const ACTIVE_STREAM_STAGGER_MS = 50;
const DEFAULT_STOP_MESSAGE = '화면 공유가 중단되었습니다';
const ALREADY_SHARING_SUFFIX = '님의 화면 공유가 이미 진행 중입니다';

export interface ScreenShareNotification {
  roomId: unknown;
  eventType: string;
  clientId: unknown;
  multicastIp: unknown;
  multicastPort: unknown;
  timestamp: unknown;
  activeStreams: unknown[];
  clientProfile?: unknown;
  message?: unknown;
  stopReason?: unknown;
  stopOrigin?: unknown;
}

export interface TransmitResponse {
  clientId: string;
  roomId: unknown;
  success: boolean;
  processedAt: unknown;
  multicastIp: string;
  multicastPort: unknown;
}

/** What the screen-share service reads of the room. */
interface ScreenShareRoom {
  getRoomState(): { roomId: number | null; currentClientId: string | null };
}

export interface ScreenShareServiceDeps extends FeatureSocketDeps {
  room: ScreenShareRoom;
  projectionStreams?: ProjectionStreamAdapter;
}

function notificationOf(data: Json): ScreenShareNotification {
  return {
    roomId: data.roomId,
    eventType: typeof data.eventType === 'string' ? data.eventType : '',
    clientId: data.clientId,
    multicastIp: data.multicastIp,
    multicastPort: data.multicastPort,
    timestamp: data.timestamp,
    activeStreams: Array.isArray(data.activeStreams) ? data.activeStreams : [],
    clientProfile: data.clientProfile,
    message: data.message,
    stopReason: data.stopReason,
    stopOrigin: data.stopOrigin,
  };
}

export class ScreenShareService extends FeatureSocket<ScreenShareServiceDeps> {
  private readonly notifications = this.newSubscribers<ScreenShareNotification>();
  private readonly transmitResponses = this.newSubscribers<TransmitResponse>();
  private readonly stopResponses = this.newSubscribers<SocketEnvelope>();
  private readonly queue: ScreenShareNotification[] = [];
  private lastTransmitResponse: TransmitResponse | null = null;
  private readonly staggered = new Set<unknown>();

  constructor(deps: ScreenShareServiceDeps) {
    super(deps, TAG, 'Service cleanup');
  }

  protected listen(t: FeatureTransport): (() => void)[] {
    return [
      t.onMessageType(MsgType.SCREEN_SHARE_TRANSMIT_RESULT, (e) => this.onTransmitResult(e)),
      t.onMessageType(MsgType.SCREEN_SHARE_NOTIFICATION, (e) => this.onNotification(e)),
      t.onMessageType(MsgType.SCREEN_SHARE_STOP_REQUEST, (e) => this.onStopRequest(e)),
    ];
  }

  override cleanup(): void {
    super.cleanup();
    for (const timer of this.staggered) this.deps.timers.clearTimeout(timer);
    this.staggered.clear();
    this.queue.length = 0;
  }

  private inRoom(roomId: unknown): boolean {
    const current = this.deps.room.getRoomState().roomId;
    return current !== null && String(current) === String(roomId);
  }

  reportTransmitResult(
    clientId: string,
    roomId: unknown,
    multicastIp: string,
    multicastPort: number,
    success: boolean | { state: string; sessionId: string } | null,
    errorMessage?: string | null,
  ): boolean {
    if (!this.inRoom(roomId)) {
      this.deps.log.warn(`${TAG} Cannot report transmit result: not in the specified room`);
      return false;
    }
    const body = { clientId, roomId, multicastIp, multicastPort, success, errorMessage };
    return this.send(MsgType.SCREEN_SHARE_TRANSMIT_RESULT, body);
  }

  stopScreenShare(
    clientId: string,
    roomId: unknown,
    multicastIp: string,
    multicastPort: number,
    stopReason: string,
    options: { stopOrigin?: string } = {},
  ): boolean {
    if (!this.inRoom(roomId)) {
      this.deps.log.warn(`${TAG} Cannot stop screen share: not in the specified room`);
      return false;
    }
    const body = { clientId, roomId, multicastIp, multicastPort, stopReason, stopOrigin: options.stopOrigin };
    return this.send(MsgType.SCREEN_SHARE_STOP_REQUEST, body);
  }

  private send(msgType: number, body: unknown): boolean {
    try {
      return this.deps.transport.sendMessage(msgType, body);
    } catch (error) {
      this.deps.log.error(`${TAG} Send failed:`, error);
      return false;
    }
  }

  onScreenShareNotification(callback: (notification: ScreenShareNotification) => void): () => void {
    const first = this.notifications.size === 0;
    const off = this.notifications.add(callback);
    if (first && this.queue.length > 0) this.flushQueue();
    return off;
  }

  onScreenShareTransmitResponse(callback: (response: TransmitResponse) => void): () => void {
    const off = this.transmitResponses.add(callback);
    if (this.lastTransmitResponse) {
      try {
        callback(this.lastTransmitResponse);
      } catch (error) {
        this.deps.log.error(`${TAG} Subscriber callback failed:`, error);
      }
    }
    return off;
  }

  onScreenShareStopResponse(callback: (envelope: SocketEnvelope) => void): () => void {
    return this.stopResponses.add(callback);
  }

  private flushQueue(): void {
    const queued = this.queue.splice(0);
    const current = this.deps.room.getRoomState().roomId;
    const kept =
      current === null
        ? queued
        : queued.filter((entry) => entry.roomId == null || String(entry.roomId) === String(current));
    if (kept.length < queued.length) {
      this.deps.log.warn(`${TAG} Dropping stale queued notifications from a different room session`, {
        dropped: queued.length - kept.length,
        currentRoomId: current,
      });
    }
    if (kept.length === 0) return;
    this.deps.log.log(`${TAG} Flushing ${kept.length} queued screen-share notifications to late subscriber`);
    for (const notification of kept) this.notifications.emit(notification);
  }

  private deliver(notification: ScreenShareNotification): void {
    if (this.notifications.size > 0) {
      this.notifications.emit(notification);
      return;
    }
    this.queue.push(notification);
    if (this.queue.length > MAX_QUEUED_NOTIFICATIONS) this.queue.shift();
    this.deps.log.log(`${TAG} SCREEN_SHARE_NOTIFICATION_QUEUED_NO_SUBSCRIBER`, {
      eventType: notification.eventType,
      queued: this.queue.length,
    });
  }

  private onTransmitResult(envelope: SocketEnvelope): void {
    const body = isObject(envelope.body) ? envelope.body : {};
    const status = envelope.status ?? body.status;
    const data = dataOf(envelope) ?? body;
    const response: TransmitResponse = {
      clientId: typeof data.clientId === 'string' ? data.clientId : '',
      roomId: data.roomId ?? 0,
      success: typeof data.success === 'boolean' ? data.success : status === 'success',
      processedAt: data.processedAt ?? data.timestamp ?? this.deps.timers.now(),
      multicastIp: typeof data.multicastIp === 'string' ? data.multicastIp : '',
      multicastPort: data.multicastPort ?? 0,
    };
    this.lastTransmitResponse = response;
    this.transmitResponses.emit(response);
  }

  private onNotification(envelope: SocketEnvelope): void {
    const data = dataOf(envelope);
    if (envelope.status !== 'success' || !data) {
      this.deps.log.warn(`${TAG} Notification status is not success:`, envelope.status);
      return;
    }
    this.deliver(notificationOf(data));
  }

  private onStopRequest(envelope: SocketEnvelope): void {
    this.stopResponses.emit(envelope);
    const data = dataOf(envelope) ?? (isObject(envelope.body) ? envelope.body : {});
    const notification: ScreenShareNotification = {
      roomId: data.roomId,
      eventType: 'stop',
      clientId: data.clientId,
      multicastIp: data.multicastIp,
      multicastPort: data.multicastPort,
      timestamp: data.timestamp ?? this.deps.timers.now(),
      activeStreams: Array.isArray(data.activeStreams) ? data.activeStreams : [],
      message: typeof data.message === 'string' && data.message ? data.message : DEFAULT_STOP_MESSAGE,
      stopReason: data.stopReason ?? data.reason,
      stopOrigin: data.stopOrigin,
    };
    this.deliver(notification);
  }

  /** After this client joined a room: the streams already running there, as "start" notifications. */
  handleActiveStreamsOnJoin(activeStreams: unknown[]): void {
    const streams = Array.isArray(activeStreams) ? activeStreams : [];
    const projection = this.deps.projectionStreams ?? registryNeighbours().projectionStreams;
    try {
      projection.commitActiveStreams(streams, 'ScreenShareService.handleActiveStreamsOnJoin');
    } catch (error) {
      this.deps.log.warn(`${TAG} Active stream commit failed:`, error);
    }
    const { roomId, currentClientId } = this.deps.room.getRoomState();
    streams.forEach((stream, index) => {
      if (!isObject(stream) || stream.clientId === currentClientId) return;
      const profile = isObject(stream.clientProfile) ? stream.clientProfile : {};
      const name = [profile.userName, profile.UserName, stream.userName].find((v) => typeof v === 'string' && v);
      const notification: ScreenShareNotification = {
        roomId,
        eventType: 'start',
        clientId: stream.clientId,
        multicastIp: stream.multicastIp ?? '',
        multicastPort: stream.multicastPort ?? 0,
        timestamp: stream.startTime ?? stream.startedAt ?? stream.timestamp,
        activeStreams: streams,
        clientProfile: stream.clientProfile,
        message: `${String(name ?? stream.clientId)}${ALREADY_SHARING_SUFFIX}`,
      };
      const timer = this.deps.timers.setTimeout(() => {
        this.staggered.delete(timer);
        this.deliver(notification);
      }, ACTIVE_STREAM_STAGGER_MS * index);
      this.staggered.add(timer);
    });
  }
}
