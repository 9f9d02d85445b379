// The host's quick bar mirrored into the other windows: the state goes out on every change and again whenever a
// window says it is ready to listen; presses coming back run here, and only while this user hosts the class.
// Free of React.
import type { QuickBarActionType, QuickBarState } from '../../services/desktop/quickBarBridge';

type Unlisten = () => void;

/** The events between the windows (the quick-bar bridge in the page). */
export interface QuickBarChannel {
  emitState(state: QuickBarState): Promise<void>;
  onReady(callback: () => void): Promise<Unlisten>;
  onAction(callback: (type: QuickBarActionType) => void): Promise<Unlisten>;
}

export interface QuickBarMirrorDeps {
  channel: QuickBarChannel;
  isHost(): boolean;
  /** What the main window's own buttons do. */
  focus(): unknown;
  touchControl(): unknown;
  share(): unknown;
  /** The notice for the actions that are not there yet. */
  notImplemented(): void;
  log: Pick<Console, 'warn'>;
}

const FIELDS: readonly (keyof QuickBarState)[] = [
  'visible',
  'isFocusActive',
  'isTouchControlActive',
  'isSharing',
  'isPresenting',
  'isShareRequesting',
  'compact',
];

const sameState = (a: QuickBarState, b: QuickBarState) => FIELDS.every((field) => a[field] === b[field]);

export function createQuickBarMirror(deps: QuickBarMirrorDeps) {
  let current: QuickBarState | null = null;
  let running = false;
  // Listeners registered for an earlier start arrive late; they are dropped on arrival.
  let generation = 0;
  const stops: Unlisten[] = [];

  const send = () => {
    if (current && running) void deps.channel.emitState({ ...current });
  };

  async function act(type: QuickBarActionType): Promise<void> {
    if (!running || !deps.isHost()) return;
    try {
      if (type === 'focus') await deps.focus();
      else if (type === 'touchControl') await deps.touchControl();
      else if (type === 'share') await deps.share();
      else deps.notImplemented();
    } catch (error) {
      deps.log.warn(`[QuickBar] ${type} failed:`, error);
    }
  }

  return {
    /** Listens for ready windows and their presses, and sends the state held so far. */
    start(): void {
      running = true;
      const mine = ++generation;
      const keep = (stop: Unlisten) => (mine === generation ? void stops.push(stop) : stop());
      void deps.channel.onReady(send).then(keep);
      void deps.channel.onAction((type) => void act(type)).then(keep);
      send();
    },

    /** Sends the state when it differs from the last one sent. */
    update(state: QuickBarState): void {
      if (current && sameState(current, state)) return;
      current = { ...state };
      send();
    },

    dispose(): void {
      running = false;
      generation += 1;
      for (const stop of stops.splice(0)) stop();
    },
  };
}
