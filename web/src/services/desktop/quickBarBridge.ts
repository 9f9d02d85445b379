// The teacher's quick bar across windows: the main window sends its state to every window, a browser window says
// when it listens and sends the presses back. Outside the shell every call is a quiet no-op; failures are logged,
// never thrown.
import { orvelGlobal, type UnlistenFn } from '../../orvel/shell';
import { isOrvel } from '../bridge/platform';

export interface QuickBarState {
  /** The user hosts the class. */
  visible: boolean;
  isFocusActive: boolean;
  isTouchControlActive: boolean;
  isSharing: boolean;
  isPresenting: boolean;
  isShareRequesting: boolean;
  compact: boolean;
}

export type QuickBarActionType = 'focus' | 'attention' | 'touchControl' | 'share' | 'studentControl';

const ACTION_TYPES: ReadonlySet<string> = new Set<QuickBarActionType>([
  'focus',
  'attention',
  'touchControl',
  'share',
  'studentControl',
]);

const STATE_EVENT = 'quickbar:state';
const ACTION_EVENT = 'quickbar:action';
const READY_EVENT = 'quickbar:ready';
const TAG = '[quickBarBridge]';

const shell = () => (isOrvel() ? orvelGlobal() : undefined);
const noop: UnlistenFn = () => undefined;

async function emit(operation: string, name: string, payload: unknown): Promise<void> {
  const orvel = shell();
  if (!orvel) return;
  try {
    await orvel.event.emit(name, payload);
  } catch (error) {
    console.warn(`${TAG} ${operation} failed:`, error);
  }
}

async function listen(operation: string, name: string, handle: (payload: unknown) => void): Promise<UnlistenFn> {
  const orvel = shell();
  if (!orvel) return noop;
  try {
    return await orvel.event.listen(name, (event) => handle(event.payload));
  } catch (error) {
    console.warn(`${TAG} ${operation} failed:`, error);
    return noop;
  }
}

export const emitQuickBarState = (state: QuickBarState) => emit('emitQuickBarState', STATE_EVENT, state);

export const emitQuickBarAction = (type: QuickBarActionType) => emit('emitQuickBarAction', ACTION_EVENT, { type });

export const emitQuickBarReady = () => emit('emitQuickBarReady', READY_EVENT, {});

export const listenQuickBarState = (callback: (state: QuickBarState) => void) =>
  listen('listenQuickBarState', STATE_EVENT, (payload) => {
    if (payload && typeof payload === 'object') callback(payload as QuickBarState);
  });

// Only the five known actions come through; anything else on the event is dropped.
export const listenQuickBarAction = (callback: (type: QuickBarActionType) => void) =>
  listen('listenQuickBarAction', ACTION_EVENT, (payload) => {
    const type = (payload as { type?: unknown } | null)?.type;
    if (typeof type === 'string' && ACTION_TYPES.has(type)) callback(type as QuickBarActionType);
  });

export const listenQuickBarReady = (callback: () => void) =>
  listen('listenQuickBarReady', READY_EVENT, () => callback());
