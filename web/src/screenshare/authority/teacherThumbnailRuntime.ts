// The teacher's thumbnail runtime, shared by the negotiation authority and the WebRTC service: each student's
// receive-context baseline, the waiters of a teacher, and per student the thumbnail state contract, the first-frame
// acknowledgement waiter and the resume token. A plain store; page thread.
import type { BaselineRecord } from './contracts';

class Table<T> {
  private readonly entries = new Map<string, T>();
  get = (key: string): T | null => this.entries.get(key) ?? null;
  set = (key: string, value: T): void => void this.entries.set(key, value);
  delete = (key: string): boolean => this.entries.delete(key);
  values = (): T[] => [...this.entries.values()];
  clear = (): void => this.entries.clear();
}

export class TeacherThumbnailRuntime {
  readonly baselines = new Table<BaselineRecord>();
  readonly waitersByTeacher = new Table<(() => void)[]>();
  readonly stateContracts = new Table<Record<string, unknown>>();
  readonly firstFrameAckWaiters = new Table<(acknowledged: boolean) => void>();
  readonly resumeTokens = new Table<string>();

  hasVideoBaseline(): boolean {
    return this.baselines.values().some((baseline) => baseline.expectedOfferShape === 'video');
  }

  forgetParticipant(participantId: string): void {
    this.baselines.delete(participantId);
    this.stateContracts.delete(participantId);
    this.firstFrameAckWaiters.delete(participantId);
    this.resumeTokens.delete(participantId);
  }

  clear(): void {
    for (const table of [
      this.baselines,
      this.waitersByTeacher,
      this.stateContracts,
      this.firstFrameAckWaiters,
      this.resumeTokens,
    ])
      table.clear();
  }
}
