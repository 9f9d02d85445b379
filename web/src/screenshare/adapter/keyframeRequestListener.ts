// Routes the shell's keyframe request for a capture session to the producer that serves it. The teacher's native
// broadcast serves its own keyframes; every other id goes to the latest screen-share adapter. Page thread.
import type { UnlistenFn } from '../../orvel/shell';

export const KEYFRAME_REQUEST_MESSAGE = 'screen-capture:requestKeyframe';

export interface KeyframeListenerDeps {
  onIpcMessage(name: string, handler: (payload: unknown) => void): UnlistenFn;
  teacherBroadcastServes(sessionId: string): boolean;
  adapter(): { requestKeyframe(sessionId: string): boolean } | null;
  log: Pick<Console, 'warn'>;
}

let registered: UnlistenFn | null = null;

export function registerKeyframeRequestListener(deps: KeyframeListenerDeps): void {
  if (registered) return;
  registered = deps.onIpcMessage(KEYFRAME_REQUEST_MESSAGE, (payload) => {
    const sessionId = typeof payload === 'string' ? payload : String(payload ?? '');
    if (!sessionId || deps.teacherBroadcastServes(sessionId)) return;
    if (deps.adapter()?.requestKeyframe(sessionId) !== true) {
      deps.log.warn(`[OrvelKeyframeRequestListener] Session not found for keyframe request: ${sessionId}`);
    }
  });
}

/** @internal Lets a test register again. */
export function resetKeyframeRequestListener(): void {
  registered?.();
  registered = null;
}
