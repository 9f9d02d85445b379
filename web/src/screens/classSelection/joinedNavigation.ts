// Navigation into a joined class room (`WaitingRoom` or `Landing`) that makes sure the route really becomes current:
// calls for the same room are chained, each resets the stack and polls for the route, round after round. The route
// guard on top navigates once per room, class phase and client. Page thread only; timers injected.
import type { Timers } from '../../services/http/timers';

export const JOINED_NAV_ROUNDS = 20;
const JOINED_NAV_WAIT_MS = 1_500;
const JOINED_NAV_POLL_MS = 50;
const JOINED_NAV_PAUSE_MS = 150;
export const JOINED_NAV_FAILED = 'Navigation to joined class failed: ';

export type JoinedRoute = 'WaitingRoom' | 'Landing';
export type JoinedNavResult = 'navigated' | 'settled';

export interface JoinedRouteParams {
  roomId: number | string | null;
  roomCode: string | null;
  clientId?: string | null;
  classStarted?: boolean;
  admissionSource?: string | null;
  isHost?: boolean;
}

export interface JoinedNavigationDeps {
  timers: Timers;
  currentRoute(): { name: string; params?: unknown } | undefined;
  roomState(): { roomId: number | string | null; roomCode: string | null };
  reset(route: JoinedRoute, params: JoinedRouteParams): void;
  navigate(route: JoinedRoute, params: JoinedRouteParams): void;
}

const paramOf = (params: unknown, key: string): unknown =>
  typeof params === 'object' && params !== null ? (params as Record<string, unknown>)[key] : undefined;

const present = (value: unknown) => value !== null && value !== undefined && value !== '';

export function createJoinedNavigator(deps: JoinedNavigationDeps) {
  const chains = new Map<string, Promise<unknown>>();
  const sleep = (ms: number) => new Promise<void>((resolve) => deps.timers.setTimeout(resolve, ms));

  // On the target (or already in the class when the waiting room is wanted) and in the wanted room.
  function isThere(route: JoinedRoute, params: JoinedRouteParams): boolean {
    const current = deps.currentRoute();
    if (!current) return false;
    if (current.name !== route && !(route === 'WaitingRoom' && current.name === 'Landing')) return false;
    const state = deps.roomState();
    const code = paramOf(current.params, 'roomCode') ?? state.roomCode;
    if (present(code) && present(params.roomCode)) return String(code) === String(params.roomCode);
    const id = paramOf(current.params, 'roomId') ?? state.roomId;
    return present(id) && String(id) === String(params.roomId);
  }

  async function run(route: JoinedRoute, params: JoinedRouteParams): Promise<JoinedNavResult> {
    if (isThere(route, params)) return 'navigated';
    for (let round = 0; round < JOINED_NAV_ROUNDS; round += 1) {
      if (round > 0) await sleep(JOINED_NAV_PAUSE_MS);
      deps.reset(route, params);
      const until = deps.timers.now() + JOINED_NAV_WAIT_MS;
      for (;;) {
        if (isThere(route, params)) return 'navigated';
        if (deps.timers.now() >= until) break;
        await sleep(JOINED_NAV_POLL_MS);
      }
    }
    deps.navigate(route, params);
    if (isThere(route, params)) return 'settled';
    throw new Error(`${JOINED_NAV_FAILED}${route}`);
  }

  return {
    isThere,
    navigateToJoinedClass(route: JoinedRoute, params: JoinedRouteParams): Promise<JoinedNavResult> {
      const key = `${String(params.roomId)}|${String(params.roomCode)}`;
      const previous = chains.get(key) ?? Promise.resolve();
      const next = previous.then(
        () => run(route, params),
        () => run(route, params),
      );
      chains.set(key, next);
      const forget = () => {
        if (chains.get(key) === next) chains.delete(key);
      };
      next.then(forget, forget);
      return next;
    },
  };
}

type JoinedNavigator = ReturnType<typeof createJoinedNavigator>;

export interface JoinedRoomView {
  roomId: number | string | null;
  roomCode: string | null;
  classStarted: boolean;
  currentClientId: string | null;
}

export interface RouteGuardDeps {
  navigator: Pick<JoinedNavigator, 'navigateToJoinedClass'>;
  log: Pick<Console, 'warn'>;
}

// Navigates into a joined room once per room id, class phase and client id; a failed navigation may be retried.
export function createRouteGuard(deps: RouteGuardDeps) {
  let lastKey: string | null = null;
  return {
    // `connected` is false while the connection is DISCONNECTED; `hasProfile` whether someone is signed in.
    async check(state: JoinedRoomView, hasProfile: boolean, connected: boolean, admissionSource: string | null) {
      if (!present(state.roomId) || !present(state.roomCode) || !hasProfile || !connected) return null;
      const key = `${String(state.roomId)}|${state.classStarted ? 'started' : 'waiting'}|${state.currentClientId ?? ''}`;
      if (key === lastKey) return null;
      lastKey = key;
      const base = { roomId: state.roomId, roomCode: state.roomCode, clientId: state.currentClientId, admissionSource };
      try {
        return state.classStarted
          ? await deps.navigator.navigateToJoinedClass('Landing', { ...base, classStarted: true })
          : await deps.navigator.navigateToJoinedClass('WaitingRoom', base);
      } catch (error) {
        if (lastKey === key) lastKey = null;
        deps.log.warn(
          '[ClassSelection] Route guard navigation failed:',
          error instanceof Error ? error.message : error,
        );
        return null;
      }
    },
  };
}
