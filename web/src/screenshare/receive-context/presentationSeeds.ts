// The realtime seeds the teacher holds for students whose screen is presented to the class: while a presentation
// runs, its seed wins over the monitoring seed; once it ends, the stored seed still answers a caller of the same
// lineage owner and shape that is not newer. Single page thread.
import { normalizeBaseline } from './descriptor';
import type { ReceiveSeed } from './envelope';

interface Entry {
  seed: ReceiveSeed;
  active: boolean;
}

export class PresentationReceiveSeeds {
  private readonly seeds = new Map<string, Entry>();

  hold(studentId: string, seed: ReceiveSeed, active = true): void {
    this.seeds.set(studentId, { seed, active });
  }

  deactivate(studentId: string): void {
    const entry = this.seeds.get(studentId);
    if (entry) entry.active = false;
  }

  read(studentId: string, callerSeed: ReceiveSeed | null = null): ReceiveSeed | null {
    const entry = this.seeds.get(studentId);
    if (!entry) return null;
    if (entry.active) return entry.seed;
    if (!callerSeed || callerSeed.teacherId !== entry.seed.teacherId) return null;
    if (callerSeed.epoch > entry.seed.epoch) {
      this.seeds.delete(studentId);
      return null;
    }
    return normalizeBaseline(callerSeed.targetBaseline) === normalizeBaseline(entry.seed.targetBaseline)
      ? entry.seed
      : null;
  }

  isPresentedRealtime(studentId: string): boolean {
    return this.seeds.get(studentId)?.active === true;
  }

  clear(studentId: string): void {
    this.seeds.delete(studentId);
  }

  clearAll(): void {
    this.seeds.clear();
  }
}
