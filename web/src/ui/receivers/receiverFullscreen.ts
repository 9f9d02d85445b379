// Full screen of one screen receiver: the shell window goes full screen and the receiver's container moves to a fixed
// layer over the whole window; leaving (or disposing) puts the container back where and as it was. The window event
// "triggerFullscreen" naming this client toggles it, Escape leaves it, and a sign-out or a lost socket force it off.
// Page thread; time injected.
import type { Timers } from '../../services/http/timers';

export const FULLSCREEN_HINT_DELAY_MS = 100;
export const FULLSCREEN_HINT_MS = 3_000;
export const TRIGGER_FULLSCREEN_EVENT = 'triggerFullscreen';
const FORCED_EXIT_EVENTS = ['auth-logout-completed', 'socket-disconnected'] as const;

const FULLSCREEN_LAYER: Partial<CSSStyleDeclaration> = {
  position: 'fixed',
  top: '0',
  left: '0',
  width: '100vw',
  height: '100vh',
  zIndex: '999999',
  background: 'black',
};

export interface ReceiverFullscreenDeps {
  clientId: string;
  timers: Timers;
  setWindowFullscreen(on: boolean): Promise<unknown>;
  /** After every change of the full-screen flag. */
  onChange(fullscreen: boolean): void;
  onHint(shown: boolean): void;
  /** The grid-visibility report: "fullscreen" with this client selected, or back to the grid. */
  onVisibility?(mode: 'fullscreen' | 'grid', selectedSession: string | null): void;
  log: Pick<Console, 'warn'>;
}

/** The client id a "triggerFullscreen" event names: its detail, or the detail's `clientId`. */
export function triggeredClientId(detail: unknown): string | null {
  if (typeof detail === 'string') return detail;
  if (detail && typeof detail === 'object') {
    const id = (detail as { clientId?: unknown }).clientId;
    if (typeof id === 'string') return id;
  }
  return null;
}

export class ReceiverFullscreen {
  private fullscreen = false;
  private saved: { parent: Node; next: Node | null; cssText: string } | null = null;
  private hintTimers: unknown[] = [];

  constructor(
    private readonly container: HTMLElement,
    private readonly deps: ReceiverFullscreenDeps,
  ) {}

  isFullscreen(): boolean {
    return this.fullscreen;
  }

  toggle(): void {
    if (this.fullscreen) this.leave();
    else this.enter();
  }

  enter(): void {
    if (this.fullscreen) return;
    const { container, deps } = this;
    const parent = container.parentNode;
    if (parent) this.saved = { parent, next: container.nextSibling, cssText: container.style.cssText };
    container.ownerDocument.body.appendChild(container);
    Object.assign(container.style, FULLSCREEN_LAYER);
    this.fullscreen = true;
    this.window(true);
    this.clearHint();
    this.hintTimers.push(
      deps.timers.setTimeout(() => {
        deps.onHint(true);
        this.hintTimers.push(deps.timers.setTimeout(() => deps.onHint(false), FULLSCREEN_HINT_MS));
      }, FULLSCREEN_HINT_DELAY_MS),
    );
    deps.onVisibility?.('fullscreen', deps.clientId);
    deps.onChange(true);
  }

  leave(): void {
    if (!this.fullscreen) return;
    this.fullscreen = false;
    this.restoreContainer();
    this.clearHint();
    this.deps.onHint(false);
    this.window(false);
    this.deps.onVisibility?.('grid', null);
    this.deps.onChange(false);
  }

  /** Listens on the page's window for the trigger, Escape and the forced exits; returns the undo. */
  attach(target: Window): () => void {
    const onTrigger = (event: Event) => {
      if (triggeredClientId((event as CustomEvent).detail) === this.deps.clientId) this.toggle();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape' && this.fullscreen) this.leave();
    };
    const onForced = () => this.leave();
    target.addEventListener(TRIGGER_FULLSCREEN_EVENT, onTrigger);
    target.addEventListener('keydown', onKey);
    for (const name of FORCED_EXIT_EVENTS) target.addEventListener(name, onForced);
    return () => {
      target.removeEventListener(TRIGGER_FULLSCREEN_EVENT, onTrigger);
      target.removeEventListener('keydown', onKey);
      for (const name of FORCED_EXIT_EVENTS) target.removeEventListener(name, onForced);
    };
  }

  /** Unmounting: leave full screen so the window and the container are not left behind. */
  dispose(): void {
    this.leave();
    this.clearHint();
  }

  private restoreContainer(): void {
    const saved = this.saved;
    this.saved = null;
    if (!saved) return;
    this.container.style.cssText = saved.cssText;
    const next = saved.next && saved.next.parentNode === saved.parent ? saved.next : null;
    saved.parent.insertBefore(this.container, next);
  }

  private window(on: boolean): void {
    Promise.resolve()
      .then(() => this.deps.setWindowFullscreen(on))
      .catch((error: unknown) => {
        this.deps.log.warn('[EnhancedScreenReceiver] window full screen failed:', error);
      });
  }

  private clearHint(): void {
    for (const handle of this.hintTimers) this.deps.timers.clearTimeout(handle);
    this.hintTimers = [];
  }
}
