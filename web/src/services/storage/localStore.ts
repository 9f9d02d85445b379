// The page's local storage, which every window of the application shares. Reaching it can throw (storage disabled,
// sandboxed frame), so callers get null instead of an exception.
export function pageLocalStorage(): Storage | null {
  try {
    return typeof window !== 'undefined' && window.localStorage ? window.localStorage : null;
  } catch {
    return null;
  }
}
