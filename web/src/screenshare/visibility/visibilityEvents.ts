// The manager's events and their listeners: a listener that throws is logged and the others still hear the event.
import type { VisibilityEvent, VisibilityListener } from './visibilityTypes';

const TAG = '[SessionVisibilityManager]';

export class VisibilityEvents {
  private readonly listeners = new Map<string, Set<VisibilityListener>>();

  constructor(private readonly log: Pick<Console, 'warn'>) {}

  on(event: VisibilityEvent, listener: VisibilityListener): () => void {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    set.add(listener);
    return () => this.off(event, listener);
  }

  off(event: VisibilityEvent, listener: VisibilityListener): void {
    this.listeners.get(event)?.delete(listener);
  }

  emit(event: VisibilityEvent, payload: unknown): void {
    for (const listener of [...(this.listeners.get(event) ?? [])]) {
      try {
        listener(payload);
      } catch (error) {
        this.log.warn(`${TAG} listener of ${event} failed:`, error);
      }
    }
  }
}
