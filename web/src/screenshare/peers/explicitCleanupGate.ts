// Marks that an explicit clean-up is running, so that the teardown of a peer can tell a deliberate clean-up from
// a failure. Nested scopes stack; every change bumps the generation. Page thread; time injected.

export interface CleanupGateSnapshot {
  active: boolean;
  scope: string | null;
  startedAt: number | null;
  depth: number;
  generation: number;
}

export class ExplicitCleanupGate {
  private readonly stack: { scope: string; startedAt: number }[] = [];
  private generation = 0;
  private current: CleanupGateSnapshot = { active: false, scope: null, startedAt: null, depth: 0, generation: 0 };

  constructor(private readonly now: () => number = Date.now) {}

  begin(scope: string): CleanupGateSnapshot {
    this.stack.push({ scope, startedAt: this.now() });
    return this.changed();
  }

  // Removes the latest entry of that scope, if any.
  end(scope: string): CleanupGateSnapshot {
    for (let i = this.stack.length - 1; i >= 0; i -= 1) {
      if (this.stack[i].scope === scope) {
        this.stack.splice(i, 1);
        return this.changed();
      }
    }
    return this.current;
  }

  snapshot(): CleanupGateSnapshot {
    return this.current;
  }

  isActive(): boolean {
    return this.stack.length > 0;
  }

  getGeneration(): number {
    return this.generation;
  }

  private changed(): CleanupGateSnapshot {
    this.generation += 1;
    const top = this.stack[this.stack.length - 1];
    this.current = {
      active: this.stack.length > 0,
      scope: top?.scope ?? null,
      startedAt: top?.startedAt ?? null,
      depth: this.stack.length,
      generation: this.generation,
    };
    return this.current;
  }
}

export const explicitCleanupGate = new ExplicitCleanupGate();
