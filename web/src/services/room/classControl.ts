// Starting and ending the class of the current room for the screens, with what the screens show meanwhile: whether a
// class runs and what the service said about it, a busy flag and the last error text. The class service does the
// work; this only tells its refusals apart. Page thread.
import type { ClassEndedRecord, ClassStartedRecord } from './classService';

export const CLASS_CONTROL_TEXTS = {
  notConnected: 'Socket not connected',
  startFailed: 'Failed to start class',
  endFailed: 'Failed to end class',
} as const;

/** The class service as the control uses it. */
export interface ClassControlService {
  startClass(roomId: number, startedBy: string): boolean;
  endClass(roomId: number, endedBy: string, reason: string): boolean;
  prepareTeacherHandoff(roomId: number, whiteboardClientId?: string): Promise<boolean>;
  claimTeacherHandoff(roomId: number): Promise<boolean>;
  endTeacherHandoff(roomId: number): Promise<boolean>;
  onClassStarted?(callback: (record: ClassStartedRecord) => void): () => void;
  onClassEnded?(callback: (record: ClassEndedRecord | Record<string, unknown>) => void): () => void;
}

export interface ClassControlRoom {
  roomId: number | null;
  clientId: string | null;
  classStarted: boolean;
}

export interface ClassControlState {
  isClassStarted: boolean;
  classInfo: ClassStartedRecord | null;
  isLoading: boolean;
  error: string | null;
}

export interface ClassControlDeps {
  service(): ClassControlService | null;
  isConnected(): boolean;
  room(): ClassControlRoom;
  log: Pick<Console, 'warn'>;
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export class ClassControl {
  private state: ClassControlState;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly deps: ClassControlDeps) {
    this.state = { isClassStarted: deps.room().classStarted, classInfo: null, isLoading: false, error: null };
  }

  getState = (): ClassControlState => this.state;
  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  private set(patch: Partial<ClassControlState>): void {
    this.state = { ...this.state, ...patch };
    for (const listener of [...this.listeners]) listener();
  }

  /** Follows the service's class started and ended notifications; returns the function that stops. */
  follow(service: ClassControlService | null): () => void {
    if (!service) return () => {};
    const offs = [
      service.onClassStarted?.((record) => this.set({ isClassStarted: true, classInfo: record })),
      service.onClassEnded?.(() => this.set({ isClassStarted: false, classInfo: null })),
    ];
    return () => offs.forEach((off) => off?.());
  }

  /** The room's own flag wins when the room changes under the screen. */
  syncRoom(classStarted: boolean): void {
    if (classStarted !== this.state.isClassStarted)
      this.set({ isClassStarted: classStarted, classInfo: classStarted ? this.state.classInfo : null });
  }

  private ready(): ClassControlService | null {
    const service = this.deps.service();
    if (service && this.deps.isConnected()) return service;
    this.set({ error: CLASS_CONTROL_TEXTS.notConnected });
    return null;
  }

  startClass(roomId?: number, startedBy?: string): boolean {
    const room = this.deps.room();
    const id = roomId ?? room.roomId;
    const by = startedBy ?? room.clientId;
    return this.send(CLASS_CONTROL_TEXTS.startFailed, (service) => id !== null && !!by && service.startClass(id, by));
  }

  endClass(roomId?: number, endedBy?: string, reason = 'normal_end'): boolean {
    const room = this.deps.room();
    const id = roomId ?? room.roomId;
    const by = endedBy ?? room.clientId;
    return this.send(
      CLASS_CONTROL_TEXTS.endFailed,
      (service) => id !== null && !!by && service.endClass(id, by, reason),
    );
  }

  private send(failed: string, work: (service: ClassControlService) => boolean): boolean {
    const service = this.ready();
    if (!service) return false;
    this.set({ isLoading: true, error: null });
    let ok = false;
    try {
      ok = work(service);
    } catch (error) {
      this.deps.log.warn('[ClassControl] class request failed:', errorText(error));
    }
    this.set({ isLoading: false, error: ok ? null : failed });
    return ok;
  }

  prepareTeacherHandoff(roomId: number, whiteboardClientId?: string): Promise<boolean> {
    return this.handoff((service) => service.prepareTeacherHandoff(roomId, whiteboardClientId));
  }

  claimTeacherHandoff(roomId: number): Promise<boolean> {
    return this.handoff((service) => service.claimTeacherHandoff(roomId));
  }

  endTeacherHandoff(roomId: number): Promise<boolean> {
    return this.handoff((service) => service.endTeacherHandoff(roomId));
  }

  private async handoff(work: (service: ClassControlService) => Promise<boolean>): Promise<boolean> {
    const service = this.ready();
    if (!service) return false;
    this.set({ isLoading: true, error: null });
    try {
      const ok = await work(service);
      this.set({ isLoading: false });
      return ok;
    } catch (error) {
      this.set({ isLoading: false, error: errorText(error) });
      return false;
    }
  }
}
