// What the small tool pages use of the shell: the global event channel and the native drag of their own window.
// Outside the shell there is none, and the pages render but send nothing.

type Unlisten = () => void;

export interface PageBridge {
  emit(event: string, payload?: unknown): Promise<void>;
  listen<T>(event: string, handler: (payload: T) => void): Promise<Unlisten>;
  startDragging(): Promise<void>;
  closeWindow(): Promise<void>;
}

interface InjectedApi {
  event?: {
    emit(event: string, payload?: unknown): Promise<void>;
    listen(event: string, handler: (e: { payload: unknown }) => void): Promise<Unlisten>;
  };
  window?: { getCurrentWindow(): { startDragging(): Promise<void>; close(): Promise<void> } };
}

export function pageBridge(): PageBridge | null {
  const api = (globalThis as { __ORVEL__?: InjectedApi }).__ORVEL__;
  const events = api?.event;
  if (!events) return null;
  return {
    emit: (event, payload) => events.emit(event, payload),
    listen: <T>(event: string, handler: (payload: T) => void) => events.listen(event, (e) => handler(e.payload as T)),
    startDragging: async () => {
      await api.window?.getCurrentWindow().startDragging();
    },
    closeWindow: async () => {
      await api.window?.getCurrentWindow().close();
    },
  };
}

// Page timers and frames, injected so tests run on fake time.
export interface PageClock {
  now(): number;
  setTimeout(fn: () => void, ms: number): number;
  clearTimeout(handle: number): void;
  frame(fn: () => void): void;
}

export const pageClock: PageClock = {
  now: () => performance.now(),
  setTimeout: (fn, ms) => window.setTimeout(fn, ms),
  clearTimeout: (handle) => window.clearTimeout(handle),
  frame: (fn) => void window.requestAnimationFrame(() => fn()),
};

// A press on the header that is not on a button moves the window.
export function dragByHeader(header: HTMLElement, bridge: PageBridge | null): void {
  header.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || (event.target instanceof Element && event.target.closest('button'))) return;
    event.preventDefault();
    bridge?.startDragging().catch(() => undefined);
  });
}

const two = (value: number) => String(value).padStart(2, '0');

// Whole seconds as MM:SS, or HH:MM:SS (and `long`) from one hour on.
export function clockText(milliseconds: number): { text: string; long: boolean } {
  const total = Math.max(0, Math.floor(milliseconds / 1000));
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const seconds = total % 60;
  if (hours > 0) return { text: `${two(hours)}:${two(minutes)}:${two(seconds)}`, long: true };
  return { text: `${two(minutes)}:${two(seconds)}`, long: false };
}

export { two };
