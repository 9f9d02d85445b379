// The explicit clean-up scopes of the service and the plan of each. Callers name a scope with hyphens or with
// underscores; the gate always records the underscore form. Pure.
export type LifecycleScope = 'screen-share-reset' | 'class-end' | 'room-exit' | 'app-restart';
export type CleanupSemantic = 'residue-reset' | 'terminate';

export interface CleanupPlan {
  reason: string;
  clearBaseline: boolean;
  clearProjection: boolean;
  keepSignaling: boolean;
  semantic: CleanupSemantic;
}

const PLANS: Record<LifecycleScope, CleanupPlan> = {
  'screen-share-reset': {
    reason: 'screen_share_reset',
    clearBaseline: false,
    clearProjection: true,
    keepSignaling: true,
    semantic: 'residue-reset',
  },
  'class-end': {
    reason: 'class_end',
    clearBaseline: false,
    clearProjection: true,
    keepSignaling: true,
    semantic: 'terminate',
  },
  'room-exit': {
    reason: 'room_exit',
    clearBaseline: true,
    clearProjection: true,
    keepSignaling: true,
    semantic: 'terminate',
  },
  'app-restart': {
    reason: 'app_restart',
    clearBaseline: true,
    clearProjection: true,
    keepSignaling: false,
    semantic: 'terminate',
  },
};

const asScope = (scope: string): LifecycleScope | null => {
  const hyphenated = scope.replace(/_/g, '-');
  return hyphenated in PLANS ? (hyphenated as LifecycleScope) : null;
};

// The gate's spelling of a scope; throws for a scope the service does not know.
export function gateScope(scope: string): string {
  const known = asScope(scope);
  if (!known) throw new Error(`Unhandled explicit cleanup scope: ${scope}`);
  return known.replace(/-/g, '_');
}

export function cleanupPlanFor(scope: string): CleanupPlan {
  const known = asScope(scope);
  if (!known) throw new Error(`Unhandled Orvel lifecycle cleanup scope: ${scope}`);
  return PLANS[known];
}
