// Whether the teacher is presenting a student's screen to the class (message 97), which teacher shares belong to
// that presentation, and whether a presentation view is open. Page thread.
import { isTeacherClientId } from './ids';

export interface PresentationPresence {
  roomId: string | null;
  active: boolean;
  known: boolean;
  revision: number;
  sessionId: string | null;
  studentId: string | null;
  studentName: string | null;
}

export const MAX_SESSION_LINKS = 128;

const initial = (roomId: string | null): PresentationPresence => ({
  roomId,
  active: false,
  known: false,
  revision: 0,
  sessionId: null,
  studentId: null,
  studentName: null,
});

export class PresentationPresenceStore {
  private presence = initial(null);
  private readonly links = new Map<string, string>(); // teacher-share session -> presentation session
  private viewOpen = false;
  private readonly listeners = new Set<(presence: PresentationPresence) => void>();

  get(): PresentationPresence {
    return this.presence;
  }

  // A new room starts unknown and inactive.
  resetForRoom(roomId: string | null): void {
    if (roomId === this.presence.roomId) return;
    this.set(initial(roomId));
  }

  // Takes an update for another room, or one whose revision is not older; returns whether the record changed.
  apply(update: Partial<PresentationPresence> & { roomId: string | null; revision: number }): boolean {
    const sameRoom = update.roomId === this.presence.roomId;
    if (sameRoom && update.revision < this.presence.revision) return false;
    const next: PresentationPresence = {
      roomId: update.roomId,
      active: update.active === true,
      known: true,
      revision: update.revision,
      sessionId: update.sessionId ?? null,
      studentId: update.studentId ?? null,
      studentName: update.studentName ?? null,
    };
    const current = this.presence;
    const unchanged = (Object.keys(next) as (keyof PresentationPresence)[]).every((key) => next[key] === current[key]);
    if (unchanged) return false;
    this.set(next);
    return true;
  }

  // Learns from an offer of the teacher whose metadata names both sessions.
  learnFromOffer(record: {
    fromId?: unknown;
    teacherShareSessionId?: unknown;
    negotiationMetadata?: { teacherShareSessionId?: unknown; presentationSessionId?: unknown } | null;
  }): void {
    if (!isTeacherClientId(record.fromId)) return;
    const metadata = record.negotiationMetadata ?? {};
    const share = metadata.teacherShareSessionId ?? record.teacherShareSessionId;
    const presentation = metadata.presentationSessionId;
    if (typeof share !== 'string' || !share || typeof presentation !== 'string' || !presentation) return;
    this.links.delete(share);
    this.links.set(share, presentation);
    while (this.links.size > MAX_SESSION_LINKS) this.links.delete(this.links.keys().next().value!);
  }

  presentationSessionFor(teacherShareSessionId: string): string | null {
    return this.links.get(teacherShareSessionId) ?? null;
  }

  isPresentable(teacherShareSessionId: string): boolean {
    if (!this.presence.active) return true;
    return this.presence.sessionId !== null && this.links.get(teacherShareSessionId) === this.presence.sessionId;
  }

  setViewOpen(open: boolean): void {
    this.viewOpen = open;
  }

  isViewOpen(): boolean {
    return this.viewOpen;
  }

  subscribe(listener: (presence: PresentationPresence) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private set(next: PresentationPresence): void {
    this.presence = next;
    for (const listener of [...this.listeners]) listener(next);
  }
}

export const presentationPresence = new PresentationPresenceStore();
