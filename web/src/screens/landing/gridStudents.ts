// The host's students in the grid: join and leave notices, the placeholder that keeps the tile of a student whose
// stream vanished, its automatic removal, hide, remove and kick, the list the grid shows, and the clear on a new
// room. Page thread only; timers injected.
import type { Timers } from '../../services/http/timers';
import { MsgType } from '../../services/socket/msgTypes';

export const PLACEHOLDER_DELAY_MS = 2_500;
export const AUTO_REMOVE_SWEEP_MS = 10_000;
export const KICK_REASON = 'Kicked by teacher';
export const NEW_ROOM_CLEAR_REASON = 'Default.new-room-clear-projected-active-streams';

export type Profile = Record<string, unknown>;

export interface StudentPlaceholder {
  clientId: string;
  clientName: string;
  clientProfile: Profile;
  studentNumber?: number;
  thumbnail: unknown;
  lastUpdate: number;
  isDisconnected: true;
  disconnectedAt: number;
}

/** The thumbnails the grid keeps of its students. */
export interface ThumbnailCache {
  get(clientId: string): { thumbnail: unknown; lastUpdate: number } | null;
  delete(clientId: string): void;
  clear(): void;
}

export interface GridStudentsDeps {
  timers: Timers;
  thumbnails: ThumbnailCache;
  /** Sends over the service socket; false when it did not go out. */
  send(msgType: number, body: unknown): boolean | Promise<boolean>;
  /** A system notification on a channel. */
  notify(channel: string, message: string): void;
  t(key: string, ...args: unknown[]): string;
  /** Clears the projected and the manager's active streams. */
  clearActiveStreams(reason: string): void;
  log: Pick<Console, 'warn'>;
}

export const nameOf = (clientId: string, profile: Profile | undefined): string => {
  const name = profile?.userName;
  return typeof name === 'string' && name ? name : clientId;
};

function studentsOf(clients: Record<string, Profile>): Map<string, string> {
  const students = new Map<string, string>();
  for (const [id, profile] of Object.entries(clients))
    if (profile?.type === 'student') students.set(id, nameOf(id, profile));
  return students;
}

function studentNumberOf(profile: Profile | undefined): number | undefined {
  const raw = profile?.studentNumber;
  const number = typeof raw === 'number' ? raw : typeof raw === 'string' ? Number.parseInt(raw, 10) : NaN;
  return Number.isFinite(number) ? Math.trunc(number) : undefined;
}

export class GridStudents {
  private roster: Map<string, string> | null = null;
  private active = new Set<string>();
  private readonly profiles = new Map<string, Profile>();
  private readonly timers = new Map<string, unknown>();
  private readonly placeholderMap = new Map<string, StudentPlaceholder>();
  private readonly hiddenSet = new Set<string>();
  private roomId: number | string | null = null;
  private autoRemoveMs = 0;
  private sweep: unknown = null;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly deps: GridStudentsDeps) {}

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private changed(): void {
    for (const listener of [...this.listeners]) listener();
  }

  /** The room's clients: join and leave notices against the previous snapshot, profiles for placeholders, and
   *  the placeholders of students listed again while the class runs. */
  updateRoom(
    roomId: number | string | null,
    clients: Record<string, Profile>,
    clientIds: string[],
    classStarted: boolean,
  ) {
    if (roomId !== this.roomId) {
      const hadRoom = this.roomId !== null;
      this.roomId = roomId;
      if (hadRoom) this.clearForNewRoom();
    }
    for (const [id, profile] of Object.entries(clients)) this.profiles.set(id, profile);
    const students = studentsOf(clients);
    const rosterChanged = [...students.keys()].join('|') !== [...(this.roster?.keys() ?? [])].join('|');
    if (this.roster) {
      for (const [id, name] of students)
        if (!this.roster.has(id)) this.deps.notify('student_join', this.deps.t('monitoring.studentJoined', { name }));
      for (const [id, name] of this.roster)
        if (!students.has(id)) this.deps.notify('student_leave', this.deps.t('monitoring.studentLeft', { name }));
    }
    this.roster = students;
    let dropped = false;
    if (classStarted) for (const id of clientIds) dropped = this.placeholderMap.delete(id) || dropped;
    if (dropped || rosterChanged) this.changed();
  }

  private clearForNewRoom(): void {
    this.deps.clearActiveStreams(NEW_ROOM_CLEAR_REASON);
    for (const handle of this.timers.values()) this.deps.timers.clearTimeout(handle);
    this.timers.clear();
    this.active = new Set();
    this.placeholderMap.clear();
    this.hiddenSet.clear();
    this.deps.thumbnails.clear();
    this.roster = null;
    this.changed();
  }

  /** The client ids of the screen-share manager's active streams. */
  updateActiveStreams(ids: readonly string[]): void {
    const next = new Set(ids);
    for (const id of this.active) if (!next.has(id)) this.streamLeft(id);
    let changed = false;
    for (const id of next) {
      if (this.active.has(id)) continue;
      this.cancelTimer(id);
      if (this.placeholderMap.delete(id)) {
        this.deps.thumbnails.delete(id);
        changed = true;
      }
      if (this.hiddenSet.delete(id)) changed = true;
    }
    this.active = next;
    if (changed) this.changed();
  }

  private streamLeft(id: string): void {
    if (this.placeholderMap.has(id) || this.hiddenSet.has(id) || this.timers.has(id)) return;
    const handle = this.deps.timers.setTimeout(() => {
      this.timers.delete(id);
      if (this.active.has(id) || this.hiddenSet.has(id)) return;
      this.placeholderMap.set(id, this.placeholderOf(id));
      this.changed();
    }, PLACEHOLDER_DELAY_MS);
    this.timers.set(id, handle);
  }

  private placeholderOf(clientId: string): StudentPlaceholder {
    const profile = this.profiles.get(clientId);
    const cached = this.deps.thumbnails.get(clientId);
    const now = this.deps.timers.now();
    const placeholder: StudentPlaceholder = {
      clientId,
      clientName: nameOf(clientId, profile),
      clientProfile: profile ?? { type: 'student', userName: clientId },
      thumbnail: cached?.thumbnail ?? null,
      lastUpdate: cached?.lastUpdate ?? now,
      isDisconnected: true,
      disconnectedAt: now,
    };
    const number = studentNumberOf(profile);
    if (number !== undefined) placeholder.studentNumber = number;
    return placeholder;
  }

  private cancelTimer(id: string): void {
    const handle = this.timers.get(id);
    if (handle === undefined) return;
    this.deps.timers.clearTimeout(handle);
    this.timers.delete(id);
  }

  /** `monitoring_auto_remove_timeout` in ms; 0 or less turns the sweep off. */
  setAutoRemoveTimeout(ms: number): void {
    this.autoRemoveMs = Number.isFinite(ms) ? ms : 0;
    if (this.sweep !== null) this.deps.timers.clearTimeout(this.sweep);
    this.sweep = null;
    if (this.autoRemoveMs > 0) this.scheduleSweep();
  }

  private scheduleSweep(): void {
    this.sweep = this.deps.timers.setTimeout(() => {
      const now = this.deps.timers.now();
      let removed = false;
      for (const [id, placeholder] of this.placeholderMap) {
        if (now - placeholder.disconnectedAt <= this.autoRemoveMs) continue;
        this.placeholderMap.delete(id);
        this.deps.thumbnails.delete(id);
        removed = true;
      }
      if (removed) this.changed();
      this.scheduleSweep();
    }, AUTO_REMOVE_SWEEP_MS);
  }

  toggleHidden(id: string): void {
    if (this.hiddenSet.delete(id)) return this.changed();
    this.hiddenSet.add(id);
    this.cancelTimer(id);
    this.placeholderMap.delete(id);
    this.deps.thumbnails.delete(id);
    this.changed();
  }

  /** Drops a placeholder for good: hidden, without its thumbnail. */
  remove(id: string): void {
    this.placeholderMap.delete(id);
    this.hiddenSet.add(id);
    this.cancelTimer(id);
    this.deps.thumbnails.delete(id);
    this.changed();
  }

  async kick(id: string): Promise<boolean> {
    if (this.roomId === null) return false;
    const sent = await this.deps.send(MsgType.KICK_CLIENT, {
      roomId: this.roomId,
      targetClientId: id,
      reason: KICK_REASON,
    });
    if (sent) this.remove(id);
    return !!sent;
  }

  unhideAll(): void {
    if (this.hiddenSet.size === 0) return;
    this.hiddenSet.clear();
    this.changed();
  }

  hidden(): string[] {
    return [...this.hiddenSet];
  }

  placeholders(): StudentPlaceholder[] {
    return [...this.placeholderMap.values()];
  }

  /** What the grid lists: active streams, then every other student of the room however long ago they joined, then
   *  placeholders, minus hidden students, narrowed to a group's members. */
  listed(group: { filter: string; members: readonly string[] } = { filter: 'all', members: [] }): string[] {
    const ids = [...new Set([...this.active, ...(this.roster?.keys() ?? []), ...this.placeholderMap.keys()])];
    const members = group.filter === 'all' ? null : new Set(group.members);
    return ids.filter((id) => !this.hiddenSet.has(id) && (!members || members.has(id)));
  }

  profileOf(id: string): Profile | undefined {
    return this.profiles.get(id);
  }

  dispose(): void {
    for (const handle of this.timers.values()) this.deps.timers.clearTimeout(handle);
    this.timers.clear();
    if (this.sweep !== null) this.deps.timers.clearTimeout(this.sweep);
    this.sweep = null;
    this.listeners.clear();
  }
}
