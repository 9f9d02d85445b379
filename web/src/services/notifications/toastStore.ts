// Toasts: short messages stacked at the top of the page. The same type and message within 2 s shows once; a toast
// already on screen only gets its timer restarted. Page thread only; timers are injected.
import { realTimers, type Timers } from '../http/timers';

export type ToastType = 'success' | 'error' | 'warning' | 'info';

export interface Toast {
  id: string;
  type: ToastType;
  message: string;
  duration: number; // ms; 0 stays until closed
}

export const DEFAULT_TOAST_MS = 3_000;
const DUPLICATE_WINDOW_MS = 2_000;
const MEMORY_LIMIT = 50;
const MEMORY_KEEP_MS = 4_000;

export function createToastStore(timers: Timers = realTimers, newId: () => string = randomUuid) {
  let toasts: Toast[] = [];
  const hideTimers = new Map<string, unknown>();
  const lastShown = new Map<string, number>();
  const listeners = new Set<() => void>();

  const publish = (next: Toast[]) => {
    toasts = next;
    for (const listener of [...listeners]) listener();
  };

  function armTimer(toast: Toast): void {
    const previous = hideTimers.get(toast.id);
    if (previous !== undefined) timers.clearTimeout(previous);
    hideTimers.delete(toast.id);
    if (toast.duration > 0)
      hideTimers.set(
        toast.id,
        timers.setTimeout(() => hide(toast.id), toast.duration),
      );
  }

  function remember(key: string, at: number): void {
    lastShown.set(key, at);
    if (lastShown.size <= MEMORY_LIMIT) return;
    for (const [oldKey, shownAt] of lastShown) if (at - shownAt > MEMORY_KEEP_MS) lastShown.delete(oldKey);
  }

  function show(type: ToastType, message: string, duration = DEFAULT_TOAST_MS): string | null {
    const key = `${type}:${message}`;
    const now = timers.now();
    const shownAt = lastShown.get(key);
    if (shownAt !== undefined && now - shownAt < DUPLICATE_WINDOW_MS) return null;
    remember(key, now);
    const onScreen = toasts.find((toast) => toast.type === type && toast.message === message);
    if (onScreen) {
      armTimer(onScreen);
      return onScreen.id;
    }
    const toast: Toast = { id: newId(), type, message, duration };
    publish([...toasts, toast]);
    armTimer(toast);
    return toast.id;
  }

  function hide(id: string): void {
    const timer = hideTimers.get(id);
    if (timer !== undefined) timers.clearTimeout(timer);
    hideTimers.delete(id);
    if (toasts.some((toast) => toast.id === id)) publish(toasts.filter((toast) => toast.id !== id));
  }

  return {
    getToasts: (): Toast[] => toasts,
    subscribe(listener: () => void): () => void {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    show,
    hide,
  };
}

export type ToastStore = ReturnType<typeof createToastStore>;

export const toastStore: ToastStore = createToastStore();

export function randomUuid(): string {
  if (typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}
