// The in-page event bus: DOM custom events on the page's window, so services can reach screens without importing
// them. A callback is registered under one event name at a time: its wrapper is kept on the callback itself.

type Callback = (detail: unknown) => void;
type Wrapped = Callback & { __appEventBusWrapper?: EventListener };

function pageWindow(): Window {
  if (typeof window === 'undefined') throw new Error('no window in this runtime');
  return window;
}

export const appEventBus = {
  emit(name: string, detail?: unknown): boolean {
    try {
      pageWindow().dispatchEvent(new CustomEvent(name, { detail }));
      return true;
    } catch (error) {
      console.error(`[AppEventBus] Failed to emit ${name}:`, error);
      return false;
    }
  },

  on(name: string, callback: Callback): boolean {
    try {
      const wrapper: EventListener = (event) => callback((event as CustomEvent).detail);
      (callback as Wrapped).__appEventBusWrapper = wrapper;
      pageWindow().addEventListener(name, wrapper);
      return true;
    } catch (error) {
      console.error(`[AppEventBus] Failed to listen to ${name}:`, error);
      return false;
    }
  },

  off(name: string, callback: Callback): boolean {
    try {
      const wrapper = (callback as Wrapped).__appEventBusWrapper;
      if (wrapper) {
        pageWindow().removeEventListener(name, wrapper);
        delete (callback as Wrapped).__appEventBusWrapper;
      }
      return true;
    } catch (error) {
      console.error(`[AppEventBus] Failed to stop listening to ${name}:`, error);
      return false;
    }
  },

  // DOM events cannot be enumerated, so listeners are removed one by one through off().
  removeAllListeners(name: string): boolean {
    console.warn(`[AppEventBus] removeAllListeners(${name}) is not supported in this runtime`);
    return false;
  },
};
