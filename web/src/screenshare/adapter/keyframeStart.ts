// The keyframe-request listener the page registers as it starts, without loading screen sharing with it: a request
// is routed once the producers' module is at hand. Until a share has started none of them exists, so the wait
// only delays the answer "no session" of a request that comes that early. Requests keep their order: every one
// waits for the same load. Page thread.
import { isOrvel } from '../../services/bridge/platform';
import { screenShareBridge } from '../native-broadcast/screenShareBridge';
import { registerKeyframeRequestListener } from './keyframeRequestListener';

type Producers = typeof import('./keyframeProducers');

// Registered once when the page starts on the desktop shell.
export function startKeyframeRequestListener(): void {
  if (!isOrvel()) return;
  let producers: Producers | null = null;
  let loading: Promise<Producers> | null = null;
  const load = () =>
    (loading ??= import('./keyframeProducers').then(
      (module) => (producers = module),
      (error: unknown) => {
        loading = null;
        throw error;
      },
    ));
  registerKeyframeRequestListener({
    onIpcMessage: (name, handler) =>
      screenShareBridge.onIpcMessage(name, (payload) => {
        load().then(
          () => handler(payload),
          (error: unknown) => console.warn('[OrvelKeyframeRequestListener] Loading the producers failed:', error),
        );
      }),
    teacherBroadcastServes: (sessionId) => producers?.teacherBroadcastServes(sessionId) ?? false,
    adapter: () => producers?.latestAdapter() ?? null,
    log: console,
  });
}
