// Feature messages that the stand-in answers itself on top of the plain relay: touch control (relayed to its
// targets with the room's next revision, reported to the sender, kept per member for the state requests),
// screen-share results and stops (the room's active streams and the notifications that tell the other members), app
// launches (relayed to their targets and answered to the host), and the request-id echoes that shared-link sessions
// and link history wait for.
import { keptBody, pushNewest } from './bounds.js';
import { text, type Json } from './values.js';

export const FeatureMsgType = {
  SCREEN_SHARE_TRANSMIT_RESULT: 31,
  SCREEN_SHARE_STOP_REQUEST: 32,
  SCREEN_SHARE_NOTIFICATION: 43,
  SHARE_URL: 44,
  SHARE_URL_HISTORY: 45,
  LAUNCH_APP: 50,
  TOUCH_CONTROL: 80,
  TOUCH_CONTROL_RESULT: 81,
  URL_SESSION_START: 85,
  URL_SESSION_QUERY: 89,
} as const;

const MAX_SHARED_URLS = 50;
const LOCK_KEYS = ['blockTouch', 'blockMouse', 'blockKeyboard', 'focusMode', 'lockScreen'] as const;

// What the service holds of a room's input locks: one revision for the room, the state for all students, the
// states of students locked on their own, and what each student reported applying.
interface TouchRecord {
  revision: number;
  defaultState: Json | null;
  overrides: Map<string, Json>;
  applied: Map<string, Json>;
}

/** Where the rooms' lock states outlive the process, by room code. */
export interface TouchStateStore {
  load(roomCode: string): Json | null;
  save(roomCode: string, state: Json): void;
}

const lockOptions = (value: unknown): Json => {
  const source = typeof value === 'object' && value !== null ? (value as Json) : {};
  return Object.fromEntries(LOCK_KEYS.map((key) => [key, source[key] === true]));
};
const anyLock = (options: Json) => LOCK_KEYS.some((key) => options[key] === true);

/** What the desk sees of a room: its number, host and members. */
export interface DeskRoom {
  roomNumber: number;
  roomCode?: string;
  hostId: string;
  members: Map<string, { clientId: string; profile: Json }>;
}

export interface DeskRequest {
  room: DeskRoom;
  sender: string;
  msgType: number;
  body: Json; // sender fields already stamped
  // Sends to one member as the service pushes; false when it is not connected.
  push(clientId: string, msgType: number, data: Json): boolean;
  // Answers the sender (the envelope's request id is echoed there).
  reply(data: Json): void;
  refuse(code: string): void;
  // The members the plain relay would deliver to.
  relayTargets(): string[];
  // The sender waits for an answer (its message carried a request id).
  wantsReply?: boolean;
  now(): number;
}

export class FeatureDesk {
  private readonly streams = new WeakMap<DeskRoom, Map<string, Json>>();
  private readonly sharedUrls = new WeakMap<DeskRoom, Json[]>();
  private readonly shareReports: Json[] = [];
  private readonly touch = new WeakMap<DeskRoom, TouchRecord>();

  /** The effective input locks of one member, as the service itself recorded them from the host's requests. */
  constructor(private readonly saved: TouchStateStore | null = null) {}

  private touchRecord(room: DeskRoom): TouchRecord {
    const kept = this.touch.get(room);
    if (kept) return kept;
    const stored = room.roomCode ? this.saved?.load(room.roomCode) : null;
    const entries = (value: unknown) =>
      new Map(Object.entries(typeof value === 'object' && value !== null ? (value as Json) : {}) as [string, Json][]);
    const record: TouchRecord = stored
      ? {
          revision: typeof stored.revision === 'number' ? stored.revision : 0,
          defaultState: (stored.defaultState as Json | null) ?? null,
          overrides: entries(stored.overrides),
          applied: entries(stored.applied),
        }
      : { revision: 0, defaultState: null, overrides: new Map(), applied: new Map() };
    this.touch.set(room, record);
    return record;
  }

  private persist(room: DeskRoom, record: TouchRecord): void {
    if (!room.roomCode || !this.saved) return;
    this.saved.save(room.roomCode, {
      revision: record.revision,
      defaultState: record.defaultState,
      overrides: Object.fromEntries(record.overrides),
      applied: Object.fromEntries(record.applied),
    });
  }

  private effectiveOf(record: TouchRecord, clientId: string): Json {
    const state = record.overrides.get(clientId) ?? record.defaultState;
    const options = state && state.enabled === true ? lockOptions(state.options) : lockOptions({});
    return { enabled: anyLock(options), options, revision: record.revision };
  }

  /** A member's own effective state; the host also gets the room's whole record. */
  touchControlState(room: DeskRoom, clientId: string, requestId?: unknown): Json {
    const record = this.touchRecord(room);
    const answer: Json = {
      ...(typeof requestId === 'string' ? { requestId } : {}),
      roomId: room.roomNumber,
      effectiveState: this.effectiveOf(record, clientId),
    };
    if (clientId !== room.hostId) return answer;
    return {
      ...answer,
      revision: record.revision,
      defaultState: record.defaultState,
      overrides: Object.fromEntries(record.overrides),
      applied: Object.fromEntries(record.applied),
    };
  }

  private recordTouchControl(room: DeskRoom, body: Json, named: string[], now: number): number {
    const record = this.touchRecord(room);
    record.revision += 1;
    const revision = record.revision;
    const stamp = (options: Json) => ({
      enabled: anyLock(options),
      options,
      revision,
      requestedBy: room.hostId,
      updatedAt: now,
    });
    if (body.operation === 'patch') {
      const patch =
        typeof body.optionsPatch === 'object' && body.optionsPatch !== null ? (body.optionsPatch as Json) : {};
      const merge = (state: Json | null) => stamp(lockOptions({ ...((state?.options as Json) ?? {}), ...patch }));
      record.defaultState = merge(record.defaultState);
      for (const [id, state] of record.overrides) record.overrides.set(id, merge(state));
    } else {
      const state = stamp(body.enabled === true ? lockOptions(body.options) : lockOptions({}));
      if (named.length === 0) {
        record.defaultState = state;
        record.overrides.clear();
      } else for (const id of named) record.overrides.set(id, { ...state });
    }
    this.persist(room, record);
    return revision;
  }

  /** A student's report of applying its locks, kept for the host's state requests. */
  private recordResult(request: DeskRequest): void {
    const { body, room, sender } = request;
    if (sender === room.hostId) return;
    const record = this.touchRecord(room);
    const ok = body.success !== false && !body.error;
    record.applied.set(sender, {
      enabled: body.enabled === true,
      updatedAt: request.now(),
      revision: typeof body.revision === 'number' ? body.revision : record.revision,
      status: ok ? 'applied' : 'error',
      error: ok ? null : text(body.error) || 'error',
    });
    this.persist(room, record);
  }

  /** Every screen-share transmit result and stop request received: its type, room, sender and body. */
  screenShareReports(): Json[] {
    return this.shareReports.map((report) => ({ ...report }));
  }

  activeStreams(room: DeskRoom): Json[] {
    return [...(this.streams.get(room)?.values() ?? [])];
  }

  /**
   * A member left (`reason` "leave" or "timeout"): its share ends with it. Answers the stop notification the others
   * hear, or null when it shared nothing.
   */
  memberLeft(room: DeskRoom, clientId: string, reason: string, now: number): Json | null {
    // Its locks stay: a student who comes back is locked as before.
    if (!this.streams.get(room)?.delete(clientId)) return null;
    return {
      roomId: room.roomNumber,
      eventType: 'stop',
      clientId,
      timestamp: now,
      activeStreams: this.activeStreams(room),
      stopReason: reason,
    };
  }

  /** True when the message was handled here; false leaves it to the plain relay. */
  handle(request: DeskRequest): boolean {
    switch (request.msgType) {
      case FeatureMsgType.TOUCH_CONTROL:
        this.touchControl(request);
        return true;
      case FeatureMsgType.TOUCH_CONTROL_RESULT:
        this.recordResult(request);
        return false;
      case FeatureMsgType.SCREEN_SHARE_TRANSMIT_RESULT:
        this.recordShareReport(request);
        this.transmitResult(request);
        return true;
      case FeatureMsgType.SCREEN_SHARE_STOP_REQUEST:
        this.recordShareReport(request);
        this.stopRequest(request);
        return true;
      case FeatureMsgType.SHARE_URL_HISTORY:
        this.history(request);
        return true;
      case FeatureMsgType.LAUNCH_APP:
        this.launchApp(request);
        return true;
      case FeatureMsgType.URL_SESSION_QUERY:
        request.reply({ requestId: request.body.requestId, success: true, hasActiveSession: false });
        return true;
      case FeatureMsgType.SHARE_URL:
        this.rememberSharedUrl(request);
        return false;
      case FeatureMsgType.URL_SESSION_START:
        // Relayed as usual; a request with an id in its body is answered with it (85 also carries drawing strokes).
        if (request.body.requestId === undefined) return false;
        this.relay(request, request.relayTargets());
        request.reply({ requestId: request.body.requestId, success: true });
        return true;
      default:
        return false;
    }
  }

  private relay(request: DeskRequest, targets: string[]): string[] {
    return targets.filter((id) => request.push(id, request.msgType, request.body));
  }

  private touchControl(request: DeskRequest): void {
    const { body, room, sender } = request;
    if (sender !== room.hostId) return request.refuse('forbidden');
    const targets =
      body.operation === 'patch' ? [...room.members.keys()].filter((id) => id !== sender) : request.relayTargets();
    const named = Array.isArray(body.targetStudents) ? body.targetStudents.filter((id) => typeof id === 'string') : [];
    // The service orders the requests: a member's own number never outranks the host's next request.
    body.revision = this.recordTouchControl(room, body, body.operation === 'patch' ? [] : named, request.now());
    const delivered = this.relay(request, targets);
    const wanted = body.operation === 'patch' ? targets : named.length > 0 ? named : targets;
    request.reply({
      requestId: body.requestId,
      targetCount: wanted.length,
      stateSaved: true,
      failedClientIds: wanted.filter((id) => !delivered.includes(id)),
    });
  }

  // The host's launch request goes to its targets; the host hears at once how many it reached (its results come
  // from the students as LAUNCH_APP_RESULT).
  private launchApp(request: DeskRequest): void {
    const targets = request.relayTargets();
    const delivered = this.relay(request, targets);
    request.reply({
      roomId: request.body.roomId ?? request.room.roomNumber,
      appId: request.body.appId,
      targetCount: targets.length,
      failedClientIds: targets.filter((id) => !delivered.includes(id)),
    });
  }

  private notifyOthers(request: DeskRequest, data: Json): void {
    for (const id of request.room.members.keys()) {
      if (id !== request.sender) request.push(id, FeatureMsgType.SCREEN_SHARE_NOTIFICATION, data);
    }
  }

  private recordShareReport({ msgType, room, sender, body, now }: DeskRequest): void {
    pushNewest(this.shareReports, { msgType, roomId: room.roomNumber, sender, at: now(), body: keptBody({ ...body }) });
  }

  private transmitResult(request: DeskRequest): void {
    const { body, room, sender } = request;
    const processedAt = request.now();
    // The page reports a started share as its state record ({ state: "ACTIVE", sessionId }); older callers send true.
    const reported = body.success as unknown;
    const success =
      reported === true ||
      (typeof reported === 'object' && reported !== null && (reported as { state?: unknown }).state === 'ACTIVE');
    request.reply({ clientId: sender, roomId: room.roomNumber, success, processedAt });
    if (!success) return;
    const streams = this.streams.get(room) ?? new Map<string, Json>();
    this.streams.set(room, streams);
    const clientProfile = room.members.get(sender)?.profile ?? {};
    streams.set(sender, {
      clientId: sender,
      roomId: room.roomNumber,
      multicastIp: text(body.multicastIp),
      multicastPort: typeof body.multicastPort === 'number' ? body.multicastPort : 0,
      startedAt: processedAt,
      clientProfile,
    });
    this.notifyOthers(request, {
      roomId: room.roomNumber,
      eventType: 'start',
      clientId: sender,
      multicastIp: text(body.multicastIp),
      multicastPort: typeof body.multicastPort === 'number' ? body.multicastPort : 0,
      timestamp: processedAt,
      activeStreams: this.activeStreams(room),
      clientProfile,
    });
  }

  // A share is stopped by its own client or by the room's host.
  private stopRequest(request: DeskRequest): void {
    const { body, room, sender } = request;
    const clientId = text(body.clientId) || sender;
    if (clientId !== sender && sender !== room.hostId) return request.refuse('forbidden');
    this.streams.get(room)?.delete(clientId);
    this.notifyOthers(request, {
      roomId: room.roomNumber,
      eventType: 'stop',
      clientId,
      timestamp: request.now(),
      activeStreams: this.activeStreams(room),
      stopReason: body.stopReason,
      stopOrigin: body.stopOrigin,
    });
  }

  private rememberSharedUrl(request: DeskRequest): void {
    const { body, room } = request;
    if (!body.url || !body.name) return;
    const list = this.sharedUrls.get(room) ?? [];
    list.unshift({ ...body, sharedBy: request.sender, sharedAt: new Date(request.now()).toISOString() });
    this.sharedUrls.set(room, list.slice(0, MAX_SHARED_URLS));
  }

  private history(request: DeskRequest): void {
    const list = this.sharedUrls.get(request.room) ?? [];
    const limit = typeof request.body.limit === 'number' && request.body.limit > 0 ? request.body.limit : 10;
    request.reply({
      requestId: request.body.requestId,
      roomId: request.room.roomNumber,
      history: list.slice(0, limit),
      total: list.length,
    });
  }
}
