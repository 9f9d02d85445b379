// Drawings between the teacher's page and a whiteboard or student travel on a "whiteboard-control" data channel
// carried by an existing peer connection of the participant: its send or receive path when one carries data, else
// the status lane's connection to it. Messages sent before the channel opens wait in a queue per channel and leave
// in order on open. Page thread.

export const WHITEBOARD_CHANNEL_LABEL = 'whiteboard-control';

export type WhiteboardDirection = 'send' | 'recv';

export interface WhiteboardChannelLike {
  label: string;
  readyState: string;
  binaryType: string;
  send(data: string): void;
  close(): void;
  addEventListener(name: 'open' | 'close', fn: () => void): void;
  addEventListener(name: 'message', fn: (event: { data: unknown }) => void): void;
}

export interface WhiteboardCarrierLike {
  connectionState?: string;
  signalingState?: string;
  localDescription?: { sdp?: string } | null;
  remoteDescription?: { sdp?: string } | null;
  sctp?: unknown;
  createDataChannel(label: string, init?: Record<string, unknown>): WhiteboardChannelLike;
}

export type DrawingMessageType = 'drawing-stroke' | 'drawing-undo' | 'drawing-clear';
export type DrawingImageMessageType = 'drawing-image-add' | 'drawing-image-update' | 'drawing-image-delete';

export interface DrawingImageMessage {
  type: DrawingImageMessageType;
  [key: string]: unknown;
}

export type DrawingListener = (senderClientId: string, payload: unknown) => void;
export type DrawingImageListener = (senderClientId: string, message: DrawingImageMessage) => void;

const IMAGE_TYPES = new Set<string>(['drawing-image-add', 'drawing-image-update', 'drawing-image-delete']);
const DRAWING_TYPES = new Set<string>(['drawing-stroke', 'drawing-undo', 'drawing-clear']);

export const whiteboardChannelKey = (direction: WhiteboardDirection, clientId: string) =>
  `whiteboard-${direction}-${clientId}`;

const usable = (channel: WhiteboardChannelLike | undefined): channel is WhiteboardChannelLike =>
  channel !== undefined && (channel.readyState === 'open' || channel.readyState === 'connecting');

function carriesData(carrier: WhiteboardCarrierLike | null | undefined): carrier is WhiteboardCarrierLike {
  if (!carrier || carrier.connectionState === 'closed' || carrier.signalingState === 'closed') return false;
  const sdp = `${carrier.localDescription?.sdp ?? ''}\n${carrier.remoteDescription?.sdp ?? ''}`;
  return sdp.includes('m=application') || Boolean(carrier.sctp);
}

function messageText(data: unknown): string | null {
  if (typeof data === 'string') return data;
  // Tagged rather than instanceof: a buffer from another realm (a frame, a worker) is still one.
  if (Object.prototype.toString.call(data) === '[object ArrayBuffer]')
    return new TextDecoder().decode(data as ArrayBuffer);
  if (ArrayBuffer.isView(data)) return new TextDecoder().decode(data);
  return null;
}

/** Messages that left on a channel and drawings that arrived on one, since the page started. */
export interface WhiteboardLaneStats {
  sent: number;
  received: number;
  channels: Record<string, string>;
}

export class WhiteboardLane {
  private readonly channels = new Map<string, WhiteboardChannelLike>();
  private readonly queues = new Map<string, string[]>();
  private sent = 0;
  private received = 0;
  private readonly listeners = {
    'drawing-stroke': new Set<DrawingListener>(),
    'drawing-undo': new Set<DrawingListener>(),
    'drawing-clear': new Set<DrawingListener>(),
    image: new Set<DrawingImageListener>(),
  };

  // `carrierOf` looks up the participant's peer connection by its key ("send-" or "recv-" + client id);
  // `laneCarrierOf` gives the status lane's connection to the participant, the carrier of last resort.
  constructor(
    private readonly carrierOf: (peerKey: string) => WhiteboardCarrierLike | null | undefined,
    private readonly laneCarrierOf: (clientId: string) => WhiteboardCarrierLike | null | undefined = () => null,
  ) {}

  isWhiteboardChannel(channel: { label?: string } | null | undefined): boolean {
    return channel?.label === WHITEBOARD_CHANNEL_LABEL;
  }

  registerDataChannel(clientId: string, channel: WhiteboardChannelLike, direction: WhiteboardDirection): void {
    const key = whiteboardChannelKey(direction, clientId);
    this.channels.set(key, channel);
    channel.binaryType = 'arraybuffer';
    channel.addEventListener('open', () => {
      if (this.channels.get(key) === channel) this.flush(key, channel);
    });
    channel.addEventListener('message', (event) => this.dispatch(clientId, event.data));
    channel.addEventListener('close', () => {
      if (this.channels.get(key) !== channel) return;
      this.channels.delete(key);
      this.queues.delete(key);
    });
    if (channel.readyState === 'open') this.flush(key, channel);
  }

  /** Takes up a drawing channel the participant opened on a connection to this page; false for other channels. */
  adoptIncomingChannel(clientId: string, channel: WhiteboardChannelLike): boolean {
    if (!this.isWhiteboardChannel(channel)) return false;
    this.registerDataChannel(clientId, channel, 'recv');
    return true;
  }

  // A send channel the participant's connection was rebuilt with takes the place of the old one.
  reattachSendChannel(clientId: string, channel: WhiteboardChannelLike): void {
    const key = whiteboardChannelKey('send', clientId);
    const previous = this.channels.get(key);
    if (previous === channel) return;
    this.registerDataChannel(clientId, channel, 'send');
    if (previous && previous.readyState !== 'closed') previous.close();
  }

  /** True when a channel of either direction to the participant is open now. */
  hasOpenChannel(clientId: string): boolean {
    return (['send', 'recv'] as const).some(
      (direction) => this.channels.get(whiteboardChannelKey(direction, clientId))?.readyState === 'open',
    );
  }

  // An open or connecting channel of either direction, else a new one on a connection that carries data.
  ensureDataChannel(clientId: string): WhiteboardChannelLike | null {
    for (const direction of ['send', 'recv'] as const) {
      const channel = this.channels.get(whiteboardChannelKey(direction, clientId));
      if (usable(channel)) return channel;
    }
    const carrier = [
      this.carrierOf(`send-${clientId}`),
      this.carrierOf(`recv-${clientId}`),
      this.laneCarrierOf(clientId),
    ].find(carriesData);
    if (!carrier) {
      console.warn('[WhiteboardLane] No connection that carries data for the whiteboard channel', { clientId });
      return null;
    }
    const channel = carrier.createDataChannel(WHITEBOARD_CHANNEL_LABEL);
    this.registerDataChannel(clientId, channel, 'send');
    return channel;
  }

  sendStrokeMessage(clientId: string, payload: unknown): boolean {
    return this.send(clientId, { type: 'drawing-stroke', payload });
  }

  sendUndoMessage(clientId: string, payload: unknown): boolean {
    return this.send(clientId, { type: 'drawing-undo', payload });
  }

  sendClearMessage(clientId: string, payload: unknown): boolean {
    return this.send(clientId, { type: 'drawing-clear', payload });
  }

  sendImageMessage(clientId: string, message: DrawingImageMessage): boolean {
    return this.send(clientId, message);
  }

  // True when sent or queued for a channel that is still opening.
  private send(clientId: string, message: unknown): boolean {
    const channel = this.ensureDataChannel(clientId);
    if (!channel) return false;
    const text = JSON.stringify(message);
    if (channel.readyState === 'open') {
      try {
        channel.send(text);
        this.sent += 1;
        return true;
      } catch (error) {
        console.warn('[WhiteboardLane] Send failed', { clientId, error });
        return false;
      }
    }
    const key = this.keyOf(channel);
    if (!key) return false;
    const queue = this.queues.get(key) ?? [];
    queue.push(text);
    this.queues.set(key, queue);
    return true;
  }

  private keyOf(channel: WhiteboardChannelLike): string | null {
    for (const [key, known] of this.channels) if (known === channel) return key;
    return null;
  }

  private flush(key: string, channel: WhiteboardChannelLike): void {
    const queue = this.queues.get(key);
    this.queues.delete(key);
    for (const text of queue ?? []) {
      try {
        channel.send(text);
        this.sent += 1;
      } catch (error) {
        console.warn('[WhiteboardLane] Queued send failed', { key, error });
      }
    }
  }

  private dispatch(senderClientId: string, data: unknown): void {
    const text = messageText(data);
    if (text === null) return;
    let message: unknown;
    try {
      message = JSON.parse(text);
    } catch {
      return;
    }
    if (!message || typeof message !== 'object') return;
    const type = (message as { type?: unknown }).type;
    if (typeof type !== 'string') return;
    if (DRAWING_TYPES.has(type) || IMAGE_TYPES.has(type)) this.received += 1;
    if (DRAWING_TYPES.has(type)) {
      const payload = (message as { payload?: unknown }).payload;
      for (const listener of this.listeners[type as DrawingMessageType]) listener(senderClientId, payload);
    } else if (IMAGE_TYPES.has(type)) {
      for (const listener of this.listeners.image) listener(senderClientId, message as DrawingImageMessage);
    }
  }

  private subscribe<T>(set: Set<T>, listener: T): () => void {
    set.add(listener);
    return () => void set.delete(listener);
  }

  onStroke(listener: DrawingListener): () => void {
    return this.subscribe(this.listeners['drawing-stroke'], listener);
  }

  onUndo(listener: DrawingListener): () => void {
    return this.subscribe(this.listeners['drawing-undo'], listener);
  }

  onClear(listener: DrawingListener): () => void {
    return this.subscribe(this.listeners['drawing-clear'], listener);
  }

  onImage(listener: DrawingImageListener): () => void {
    return this.subscribe(this.listeners.image, listener);
  }

  closeForParticipant(clientId: string, direction: WhiteboardDirection | 'both' = 'both'): void {
    const directions: WhiteboardDirection[] = direction === 'both' ? ['send', 'recv'] : [direction];
    for (const each of directions) {
      const key = whiteboardChannelKey(each, clientId);
      const channel = this.channels.get(key);
      this.channels.delete(key);
      this.queues.delete(key);
      if (channel && channel.readyState !== 'closed') channel.close();
    }
  }

  closeAll(): void {
    for (const [key, channel] of [...this.channels]) {
      this.channels.delete(key);
      if (channel.readyState !== 'closed') channel.close();
    }
    this.queues.clear();
  }

  getChannelCount(): number {
    return this.channels.size;
  }

  stats(): WhiteboardLaneStats {
    const channels: Record<string, string> = {};
    for (const [key, channel] of this.channels) channels[key] = channel.readyState;
    return { sent: this.sent, received: this.received, channels };
  }
}
