// How far the connection banner pushes the toasts down (0 while it is hidden). Page thread only.
type Listener = () => void;

let offset = 0;
const listeners = new Set<Listener>();

export const bannerOffset = {
  get: (): number => offset,
  set(next: number): void {
    if (next === offset) return;
    offset = next;
    for (const listener of [...listeners]) listener();
  },
  subscribe(listener: Listener): () => void {
    listeners.add(listener);
    return () => listeners.delete(listener);
  },
};
