// Drawing together, one session per partner: the teacher on a student's screen, or a student on the
// teacher's. Session actions travel over the socket (DRAWING_START); strokes, clears, undos and pictures go over the
// peer data channel when it is open and are relayed over the socket otherwise. A session opens the drawing overlay
// in two-way mode for its partner; the last one closing hides it.
import type { SyncCallbacks } from '../../../services/overlays/drawingTypes';
import { MsgType } from '../../../services/socket/msgTypes';
import { mapImage, mapStroke, type Rect, type Viewport } from './drawingCoordinates';
import { fromRoomHost } from '../../../services/room/hostOnly';

export type DrawingScenario = 'student-screen' | 'teacher-screen';
export type SessionAction =
  'request-permission' | 'grant-permission' | 'deny-permission' | 'start' | 'stop' | 'revoke-permission';

export interface DrawingSession {
  partnerClientId: string;
  scenario: DrawingScenario;
  screenOwnerClientId: string;
  screenAspectRatio: number | null;
}

export type ImageKind = 'drawing-image-add' | 'drawing-image-update' | 'drawing-image-delete';
export type DrawingKind = 'stroke' | 'clear' | 'undo' | ImageKind;

/** The drawing overlay's two-way face, as the page's overlay set hands it out. */
export interface DrawingOverlayPort {
  show(): Promise<unknown>;
  hide(): Promise<unknown>;
  setSyncCallbacks(callbacks: SyncCallbacks): void;
  clearSyncCallbacks(): void;
  setBidirectionalMode(enabled: boolean, partnerId?: string): void;
  receiveRemoteStroke(stroke: unknown): void;
  receiveRemoteImageAdd(data: Record<string, unknown>): void;
  receiveRemoteImageUpdate(data: Record<string, unknown>): void;
  receiveRemoteImageDelete(imageId: string): void;
  receiveRemoteClear(): void;
  receiveRemoteUndo(strokeId: unknown): void;
}

/** The peer data channel to a partner. */
export interface DrawingChannel {
  isOpen(partnerId: string): boolean;
  /** Starts opening the channel to the partner when there is none; drawings take the socket until it is open. */
  prepare(partnerId: string): void;
  /** False when the message could not be handed to the channel. */
  send(partnerId: string, kind: DrawingKind, payload: Record<string, unknown>): boolean;
}

export interface DrawingSessionDeps {
  selfId(): string | null;
  isHost(): boolean;
  /** The room's current host: the only one that may draw on this student's own screen. */
  hostId(): string | null;
  nameOf(clientId: string): string;
  overlay(): DrawingOverlayPort | null;
  socketReady(): boolean;
  sendSocket(msgType: number, body: Record<string, unknown>): boolean;
  channel: DrawingChannel;
  /** The own screen's width / height. */
  ownAspectRatio(): number;
  /** This window's size, the overlay's viewport. */
  viewport(): Viewport;
  /** Where the owner's screen is shown in this window, or null when it is not. */
  receiverRect(ownerId: string, screenAspectRatio: number | null): Rect | null;
  /** The focused student, and focusing one (host). */
  focusedId(): string | null;
  focus(clientId: string): void;
  ask(title: string, message: string): Promise<boolean>;
  toast(type: 'info' | 'error', message: string): void;
  now(): number;
  t(key: string, params?: Record<string, unknown>): string;
  log: Pick<Console, 'warn'>;
}

export const FOCUS_REQUEST_KEEP_MS = 8_000;
const TAG = '[Default]';
const IMAGE_KINDS = new Set<string>(['drawing-image-add', 'drawing-image-update', 'drawing-image-delete']);
const FALLBACK_NAMES: Record<DrawingKind, string> = {
  stroke: 'stroke',
  clear: 'clear',
  undo: 'undo',
  'drawing-image-add': 'image add',
  'drawing-image-update': 'image update',
  'drawing-image-delete': 'image delete',
};

const text = (value: unknown) => (typeof value === 'string' && value !== '' ? value : null);
const isScenario = (value: unknown): value is DrawingScenario =>
  value === 'student-screen' || value === 'teacher-screen';

export class DrawingSessions {
  private readonly sessions = new Map<string, DrawingSession>();
  private readonly requested = new Map<string, DrawingSession>();
  private pendingFocus: { clientId: string; at: number } | null = null;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly deps: DrawingSessionDeps) {}

  has(partnerId: string): boolean {
    return this.sessions.has(partnerId);
  }

  list(): DrawingSession[] {
    return [...this.sessions.values()];
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** The tile menu or the focused view asks to draw with a partner; a second ask ends the session. */
  start(partnerId: string): void {
    const { deps } = this;
    if (this.sessions.has(partnerId)) {
      this.sendAction('stop', this.sessions.get(partnerId)!);
      this.close(partnerId, 'drawing.sessionEnded');
      return;
    }
    if (this.requested.has(partnerId)) {
      deps.toast('info', deps.t('drawing.active'));
      return;
    }
    if (!deps.overlay() || !deps.socketReady()) {
      deps.toast('error', deps.t('drawing.disconnected'));
      return;
    }
    if (deps.isHost() && deps.focusedId() !== partnerId) {
      this.pendingFocus = { clientId: partnerId, at: deps.now() };
      deps.focus(partnerId);
      return;
    }
    this.request(partnerId);
  }

  /** The focused view changed; a start kept for this student is carried out now. */
  focusChanged(clientId: string | null): void {
    const pending = this.pendingFocus;
    if (!pending || clientId !== pending.clientId) return;
    this.pendingFocus = null;
    if (this.deps.now() - pending.at > FOCUS_REQUEST_KEEP_MS) return;
    if (this.sessions.has(clientId) || this.requested.has(clientId)) {
      this.deps.toast('info', this.deps.t('drawing.active'));
      return;
    }
    this.request(clientId);
  }

  private request(partnerId: string): void {
    const session: DrawingSession = {
      partnerClientId: partnerId,
      scenario: this.deps.isHost() ? 'student-screen' : 'teacher-screen',
      screenOwnerClientId: partnerId,
      screenAspectRatio: null,
    };
    this.requested.set(partnerId, session);
    this.sendAction('request-permission', session);
    this.deps.toast('info', this.deps.t('drawing.requestSent'));
  }

  /** A DRAWING_START from the socket. */
  async onAction(data: Record<string, unknown>): Promise<void> {
    const self = this.deps.selfId();
    const sender = text(data.senderClientId);
    if (!sender || sender === self || text(data.targetClientId) !== self) return;
    const ratio =
      typeof data.screenAspectRatio === 'number' && data.screenAspectRatio > 0 ? data.screenAspectRatio : null;
    switch (data.action) {
      case 'request-permission': {
        const owner = text(data.screenOwnerClientId);
        if (!isScenario(data.scenario) || !owner) return;
        const session: DrawingSession = {
          partnerClientId: sender,
          scenario: data.scenario,
          screenOwnerClientId: owner,
          screenAspectRatio: null,
        };
        // The host drawing on this student's own screen needs no consent; nobody else may ask for it.
        const teacherOnOwnScreen = data.scenario === 'student-screen' && owner === self && !this.deps.isHost();
        if (teacherOnOwnScreen && !fromRoomHost(this.deps, 'Drawing request', data, 'senderClientId')) return;
        const granted =
          teacherOnOwnScreen ||
          (await this.deps.ask(
            this.deps.t('drawing.requestTitle'),
            this.deps.t('drawing.requestMessage', { name: this.deps.nameOf(sender) }),
          ));
        if (!granted) {
          this.sendAction('deny-permission', session);
          return;
        }
        if (owner === self) session.screenAspectRatio = this.deps.ownAspectRatio();
        await this.open(session);
        this.sendAction('grant-permission', session);
        this.sendAction('start', session);
        return;
      }
      case 'grant-permission': {
        const asked = this.requested.get(sender);
        if (!asked) return;
        this.requested.delete(sender);
        const session = { ...asked, screenAspectRatio: ratio ?? asked.screenAspectRatio };
        await this.open(session);
        this.sendAction('start', session);
        return;
      }
      case 'deny-permission':
        if (this.requested.delete(sender)) this.deps.toast('info', this.deps.t('drawing.requestRejected'));
        return;
      case 'start': {
        const known = this.sessions.get(sender) ?? this.requested.get(sender);
        if (!known) return;
        this.requested.delete(sender);
        await this.open({ ...known, screenAspectRatio: ratio ?? known.screenAspectRatio });
        return;
      }
      case 'stop':
        this.requested.delete(sender);
        this.close(sender, 'drawing.sessionEnded');
        return;
      case 'revoke-permission':
        this.requested.delete(sender);
        this.close(sender, 'drawing.permissionRevoked');
        return;
    }
  }

  /** Drawing input from a partner, over the channel or the socket relay. */
  onRemote(sender: string, kind: DrawingKind, payload: Record<string, unknown>): void {
    const session = this.sessions.get(sender);
    const overlay = this.deps.overlay();
    if (!session || !overlay) return;
    const rect = this.rectFor(session);
    if (kind === 'stroke') {
      if (rect === undefined)
        return this.deps.log.warn('[DrawingCoordinates] Remote stroke skipped: receiver layout unavailable');
      overlay.receiveRemoteStroke(rect ? mapStroke(payload, this.deps.viewport(), rect, 'in') : payload);
    } else if (kind === 'clear') {
      overlay.receiveRemoteClear();
    } else if (kind === 'undo') {
      overlay.receiveRemoteUndo(payload.strokeId);
    } else if (kind === 'drawing-image-delete') {
      overlay.receiveRemoteImageDelete(String(payload.imageId ?? ''));
    } else {
      if (rect === undefined)
        return this.deps.log.warn('[DrawingCoordinates] Remote image skipped: receiver layout unavailable');
      const image = rect ? mapImage(payload, this.deps.viewport(), rect, 'in') : payload;
      if (kind === 'drawing-image-add') overlay.receiveRemoteImageAdd(image);
      else overlay.receiveRemoteImageUpdate(image);
    }
  }

  /** The socket is gone: every session ends. */
  socketLost(): void {
    if (this.sessions.size === 0 && this.requested.size === 0) return;
    this.requested.clear();
    const had = this.sessions.size > 0;
    for (const id of [...this.sessions.keys()]) this.close(id, null);
    if (had) this.deps.toast('error', this.deps.t('drawing.disconnected'));
  }

  /** Sessions whose partner left the room end. */
  roomMembers(clientIds: ReadonlySet<string>): void {
    for (const id of [...this.requested.keys()]) if (!clientIds.has(id)) this.requested.delete(id);
    for (const id of [...this.sessions.keys()]) if (!clientIds.has(id)) this.close(id, 'drawing.sessionEnded');
  }

  /** Ends a session from this side. */
  stop(partnerId: string): void {
    const session = this.sessions.get(partnerId);
    if (!session) return;
    this.sendAction('stop', session);
    this.close(partnerId, null);
  }

  /** The screen goes away: sessions end without notices. */
  dispose(): void {
    for (const session of [...this.sessions.values()]) this.stop(session.partnerClientId);
    this.requested.clear();
    this.pendingFocus = null;
  }

  // undefined: the partner's screen is not shown here; null: the own screen, nothing to map.
  private rectFor(session: DrawingSession): Rect | null | undefined {
    if (session.screenOwnerClientId === this.deps.selfId()) return null;
    return this.deps.receiverRect(session.screenOwnerClientId, session.screenAspectRatio) ?? undefined;
  }

  private async open(session: DrawingSession): Promise<void> {
    const overlay = this.deps.overlay();
    if (!overlay) {
      this.deps.toast('error', this.deps.t('drawing.disconnected'));
      return;
    }
    const fresh = !this.sessions.has(session.partnerClientId);
    this.sessions.set(session.partnerClientId, session);
    if (!fresh) return;
    this.deps.channel.prepare(session.partnerClientId);
    this.installCallbacks(overlay);
    overlay.setBidirectionalMode(true, session.partnerClientId);
    this.changed();
    try {
      await overlay.show();
    } catch (error) {
      this.deps.log.warn(`${TAG} Drawing overlay failed to open`, error);
    }
  }

  private close(partnerId: string, notice: string | null): void {
    if (!this.sessions.delete(partnerId)) return;
    const overlay = this.deps.overlay();
    overlay?.setBidirectionalMode(false, partnerId);
    if (this.sessions.size === 0 && overlay) {
      overlay.clearSyncCallbacks();
      void overlay.hide().catch((error: unknown) => this.deps.log.warn(`${TAG} Drawing overlay failed to hide`, error));
    }
    if (notice) this.deps.toast('info', this.deps.t(notice));
    this.changed();
  }

  private installCallbacks(overlay: DrawingOverlayPort): void {
    const each = (kind: DrawingKind, payload: Record<string, unknown>) => {
      for (const session of [...this.sessions.values()]) this.sendDrawing(session, kind, payload);
    };
    const record = (value: unknown) => (value && typeof value === 'object' ? (value as Record<string, unknown>) : {});
    overlay.setSyncCallbacks({
      onStroke: (stroke) => each('stroke', record(stroke)),
      onClear: () => each('clear', { clearType: 'all' }),
      onUndo: (strokeId) => each('undo', { strokeId }),
      onImageAdd: (image) => each('drawing-image-add', record(image)),
      onImageUpdate: (image) => each('drawing-image-update', record(image)),
      onImageDelete: (imageId) => each('drawing-image-delete', { imageId }),
    });
  }

  private sendDrawing(session: DrawingSession, kind: DrawingKind, raw: Record<string, unknown>): void {
    const { deps } = this;
    const partner = session.partnerClientId;
    let payload = raw;
    if (kind === 'stroke' || kind === 'drawing-image-add' || kind === 'drawing-image-update') {
      const rect = this.rectFor(session);
      if (rect === undefined) {
        const what = kind === 'stroke' ? 'Stroke' : kind === 'drawing-image-add' ? 'Image add' : 'Image update';
        deps.log.warn(`[DrawingCoordinates] ${what} skipped: receiver layout unavailable`);
        return;
      }
      if (rect)
        payload =
          kind === 'stroke'
            ? mapStroke(raw, deps.viewport(), rect, 'out')
            : mapImage(raw, deps.viewport(), rect, 'out');
    }
    if (deps.channel.isOpen(partner)) {
      if (deps.channel.send(partner, kind, payload)) return;
      deps.log.warn(`${TAG} Whiteboard ${FALLBACK_NAMES[kind]} DataChannel send failed, falling back to socket relay`);
    } else deps.channel.prepare(partner);
    const ids = { senderClientId: deps.selfId(), targetClientId: partner };
    if (kind === 'stroke') deps.sendSocket(MsgType.DRAWING_STROKE, { ...payload, ...ids });
    else if (kind === 'clear')
      deps.sendSocket(MsgType.DRAWING_CLEAR, { ...ids, clearType: payload.clearType ?? 'all' });
    else if (kind === 'undo') deps.sendSocket(MsgType.DRAWING_UNDO, { ...ids, strokeId: payload.strokeId });
    else deps.sendSocket(MsgType.DRAWING_STROKE, { ...payload, type: kind, ...ids });
  }

  private sendAction(action: SessionAction, session: DrawingSession): void {
    this.deps.sendSocket(MsgType.DRAWING_START, {
      action,
      scenario: session.scenario,
      senderClientId: this.deps.selfId(),
      targetClientId: session.partnerClientId,
      screenOwnerClientId: session.screenOwnerClientId,
      screenAspectRatio: session.screenAspectRatio,
    });
  }

  private changed(): void {
    for (const listener of [...this.listeners]) listener();
  }
}

/** What a relayed DRAWING_STROKE, DRAWING_CLEAR or DRAWING_UNDO carries, or null when it is not a drawing. */
export function relayedDrawing(
  msgType: number,
  envelope: { status?: unknown; data?: unknown },
  selfId: string | null,
): { sender: string; kind: DrawingKind; payload: Record<string, unknown> } | null {
  if (envelope.status !== 'success' || !envelope.data || typeof envelope.data !== 'object') return null;
  const data = envelope.data as Record<string, unknown>;
  const sender = text(data.senderClientId);
  const target = text(data.targetClientId);
  if (!sender || !target || target !== selfId) return null;
  if (msgType === MsgType.DRAWING_CLEAR) return { sender, kind: 'clear', payload: data };
  if (msgType === MsgType.DRAWING_UNDO) return { sender, kind: 'undo', payload: data };
  if (msgType !== MsgType.DRAWING_STROKE) return null;
  const kind = typeof data.type === 'string' && IMAGE_KINDS.has(data.type) ? (data.type as ImageKind) : 'stroke';
  return { sender, kind, payload: data };
}
