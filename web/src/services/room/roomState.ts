// `RoomState` and `RoomStateManager`: the shared state of the current room that every screen reads.
// Single page thread; every read hands out a fresh copy.
import type { TargetStudent } from '../classBinding/model';

export type ClientProfile = Record<string, unknown>;

export interface TeacherHandoff {
  available: boolean;
  [key: string]: unknown;
}

export interface RoomState {
  roomId: number | null;
  roomCode: string | null;
  hostId: string | null;
  isHost: boolean;
  clientCount: number;
  classStarted: boolean;
  startedBy: string | null;
  startedAt: string | null;
  currentClientId: string | null;
  isConnected: boolean;
  clients: Record<string, ClientProfile>;
  clientIds: string[];
  joinedAt: string | null;
  roomType: string | null;
  networkMode: string | null;
  sameNetworkOnly: boolean;
  browserAccessAllowed: boolean;
  schoolCode: string | null;
  targetClasses: string[] | null;
  targetStudents: TargetStudent[] | null;
  targetGroupNames: string[] | null;
  schoolBindingSynced: boolean;
  teacherHandoff: TeacherHandoff | null;
  hostConnectionLost: boolean;
}

export type KeptField = 'hostId' | 'startedBy' | 'startedAt';

export interface RoomBinding {
  roomId: number;
  schoolCode: string | null;
  targetClasses: string[] | null;
  targetStudents: TargetStudent[] | null;
  targetGroupNames: string[] | null;
}

/** What a CREATE_ROOM or JOIN_ROOM reply tells about the room just entered. */
export interface JoinedRoom {
  roomId: number | null;
  roomCode: string | null;
  hostId?: string | null;
  isHost: boolean;
  clientCount?: number;
  classStarted: boolean;
  startedBy?: string | null;
  startedAt?: string | null;
  clients?: Record<string, ClientProfile>;
  joinedAt: string | null;
  roomType?: string | null;
  networkMode?: string | null;
  sameNetworkOnly?: boolean;
  browserAccessAllowed?: boolean;
}

export type RoomStateListener = (state: RoomState) => void;

export function initialRoomState(): RoomState {
  return {
    roomId: null,
    roomCode: null,
    hostId: null,
    isHost: false,
    clientCount: 0,
    classStarted: false,
    startedBy: null,
    startedAt: null,
    currentClientId: null,
    isConnected: false,
    clients: {},
    clientIds: [],
    joinedAt: null,
    roomType: null,
    networkMode: null,
    sameNetworkOnly: false,
    browserAccessAllowed: true,
    schoolCode: null,
    targetClasses: null,
    targetStudents: null,
    targetGroupNames: null,
    schoolBindingSynced: false,
    teacherHandoff: null,
    hostConnectionLost: false,
  };
}

export function isEmptyRoomState(s: RoomState): boolean {
  return (
    s.roomId === null &&
    s.roomCode === null &&
    s.hostId === null &&
    s.startedBy === null &&
    s.startedAt === null &&
    !s.classStarted &&
    s.clientIds.length === 0
  );
}

function copyState(s: RoomState): RoomState {
  const clients: Record<string, ClientProfile> = {};
  for (const [id, profile] of Object.entries(s.clients)) clients[id] = { ...profile };
  return {
    ...s,
    clients,
    clientIds: [...s.clientIds],
    targetClasses: s.targetClasses ? [...s.targetClasses] : null,
    targetStudents: s.targetStudents ? [...s.targetStudents] : null,
    targetGroupNames: s.targetGroupNames ? [...s.targetGroupNames] : null,
    teacherHandoff: s.teacherHandoff ? { ...s.teacherHandoff } : null,
  };
}

/**
 * The keep rule for hostId, startedBy and startedAt: a missing value keeps the old one, a text is trimmed and
 * an empty text counts as null, and null clears the field only when clearing is allowed.
 */
export function keepValue(oldValue: string | null, incoming: unknown, allowClear: boolean): string | null {
  if (incoming === undefined) return oldValue;
  let value: string | null = null;
  if (typeof incoming === 'string') value = incoming.trim() === '' ? null : incoming.trim();
  else if (incoming !== null) value = String(incoming);
  if (value !== null) return value;
  return allowClear && incoming === null ? null : oldValue;
}

const KEPT_FIELDS: KeptField[] = ['hostId', 'startedBy', 'startedAt'];

export class RoomStateManager {
  private state: RoomState = initialRoomState();
  private readonly listeners = new Set<RoomStateListener>();
  private binding: RoomBinding | null = null;

  getState(): RoomState {
    return copyState(this.state);
  }

  /** The last room binding (room number plus the four binding fields), if any. */
  getBinding(): RoomBinding | null {
    return this.binding ? { ...this.binding } : null;
  }

  rememberBinding(binding: RoomBinding | null): void {
    this.binding = binding ? { ...binding } : null;
  }

  subscribe(listener: RoomStateListener): () => void {
    this.listeners.add(listener);
    this.callListener(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  updateRoom(patch: Partial<RoomState>, options: { allowClearFields?: KeptField[] } = {}): void {
    const allowClear = new Set(options.allowClearFields ?? []);
    const next: RoomState = { ...this.state };
    for (const [key, value] of Object.entries(patch) as [keyof RoomState, unknown][]) {
      if (key === 'currentClientId') continue;
      if ((KEPT_FIELDS as string[]).includes(key)) {
        const field = key as KeptField;
        next[field] = keepValue(this.state[field], value, allowClear.has(field));
        continue;
      }
      if (value === undefined) continue;
      (next as unknown as Record<string, unknown>)[key] = value;
    }
    if (patch.clients !== undefined && patch.clientIds === undefined) next.clientIds = Object.keys(next.clients);
    this.state = next;
    this.notify();
  }

  handleRoomJoined(joined: JoinedRoom): void {
    const old = this.state;
    const clients = { ...old.clients, ...(joined.clients ?? {}) };
    const clientIds = Object.keys(clients);
    const clientCount = Math.max(clientIds.length, joined.clientCount ?? 0, old.clientCount);
    const binding = this.binding && this.binding.roomId === joined.roomId ? this.binding : null;
    this.state = {
      ...old,
      roomId: joined.roomId,
      roomCode: joined.roomCode,
      hostId: keepValue(old.hostId, joined.hostId, false),
      isHost: joined.isHost,
      clientCount,
      classStarted: joined.classStarted,
      startedBy: joined.classStarted ? keepValue(old.startedBy, joined.startedBy, false) : null,
      startedAt: joined.classStarted ? keepValue(old.startedAt, joined.startedAt, false) : null,
      clients,
      clientIds,
      joinedAt: joined.joinedAt,
      roomType: joined.roomType || 'normal',
      networkMode: joined.networkMode ?? old.networkMode,
      sameNetworkOnly: joined.sameNetworkOnly ?? false,
      browserAccessAllowed: joined.browserAccessAllowed ?? true,
      schoolCode: binding?.schoolCode ?? null,
      targetClasses: binding?.targetClasses ?? null,
      targetStudents: binding?.targetStudents ?? null,
      targetGroupNames: binding?.targetGroupNames ?? null,
      schoolBindingSynced: binding !== null,
      isConnected: true,
      hostConnectionLost: false,
    };
    this.notify();
  }

  handleRoomLeft(): void {
    if (isEmptyRoomState(this.state)) return;
    this.binding = null;
    const { isConnected, currentClientId } = this.state;
    this.state = { ...initialRoomState(), isConnected, currentClientId };
    this.notify();
  }

  updateClassStatus(started: boolean, startedBy?: string | null, startedAt?: string | null): void {
    this.state = {
      ...this.state,
      classStarted: started,
      startedBy: started ? keepValue(this.state.startedBy, startedBy, false) : null,
      startedAt: started ? keepValue(this.state.startedAt, startedAt, false) : null,
    };
    this.notify();
  }

  setHostConnectionLost(lost: boolean): void {
    if (this.state.hostConnectionLost === lost) return;
    this.state = { ...this.state, hostConnectionLost: lost };
    this.notify();
  }

  setConnectionStatus(connected: boolean): void {
    this.state = { ...this.state, isConnected: connected };
    this.notify();
  }

  setCurrentClient(clientId: string | null): void {
    this.state = { ...this.state, currentClientId: clientId };
  }

  private notify(): void {
    for (const listener of [...this.listeners]) this.callListener(listener);
  }

  private callListener(listener: RoomStateListener): void {
    try {
      listener(copyState(this.state));
    } catch {
      // A screen's failing listener must not stop the others.
    }
  }
}
