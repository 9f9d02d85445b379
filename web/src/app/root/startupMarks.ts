// Start-up marks on the page's performance timeline (read by the start-up benchmark), and what waits for one of
// them (the screens that are loaded ahead wait for "app-ready").
const marked = new Set<string>();
const waiting = new Map<string, (() => void)[]>();

export function markOnce(name: string): void {
  if (marked.has(name)) return;
  marked.add(name);
  try {
    if (typeof performance !== 'undefined' && performance.getEntriesByName(name).length === 0) performance.mark(name);
  } catch {
    // no performance timeline
  }
  const waiters = waiting.get(name) ?? [];
  waiting.delete(name);
  for (const resolve of waiters) resolve();
}

// Settles once `name` has been marked in this page (at once if it has).
export function whenMarked(name: string): Promise<void> {
  if (marked.has(name)) return Promise.resolve();
  return new Promise((resolve) => waiting.set(name, [...(waiting.get(name) ?? []), resolve]));
}

// Settles when the page next has nothing to do (at most `limitMs` later), so work that can wait, such as loading the
// next screens ahead, does not compete with what is on show. Without idle callbacks it settles on the next task.
export function whenIdle(
  limitMs = 2_000,
  scope: Partial<Pick<Window, 'requestIdleCallback'>> = globalThis,
): Promise<void> {
  return new Promise((resolve) => {
    if (typeof scope.requestIdleCallback === 'function')
      scope.requestIdleCallback(() => resolve(), { timeout: limitMs });
    else setTimeout(resolve, 0);
  });
}
