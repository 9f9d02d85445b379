// Start-up marks on the page's performance timeline (read by the start-up benchmark).
export function markOnce(name: string): void {
  try {
    if (typeof performance !== 'undefined' && performance.getEntriesByName(name).length === 0) performance.mark(name);
  } catch {
    // no performance timeline
  }
}
