// A student's presentation must stay alive: the screen asks the service for the presentation state on joining and
// every 10 s, and while a student is presented it looks every second whether the share still runs and a frame of the
// student's screen arrived in the last 15 s; otherwise it ends the presentation and tells the teacher why.
import { useEffect, useRef } from 'react';
import type { Timers } from '../../services/http/timers';
import type { LandingPresentation } from './pagePresentation';
import { MsgType } from '../../services/socket/msgTypes';

export const PRESENTATION_QUERY_MS = 10_000;
export const LIVENESS_CHECK_MS = 1_000;
export const FRAME_SILENCE_MS = 15_000;

export interface PresentationLivenessDeps {
  timers: Timers;
  isPresenting(): boolean;
  shareAlive(): boolean;
  /** When the presented stream last showed a frame; 0 before the first. */
  lastFrameAt(): number;
  stop(): Promise<unknown>;
  /** Asks the service for the room's presentation state. */
  query(): void;
  alert(title: string, message: string): void;
  t(key: string): string;
  log: Pick<Console, 'warn'>;
}

export function startPresentationLiveness(deps: PresentationLivenessDeps): () => void {
  const { timers } = deps;
  let presentingSince: number | null = null;
  let ending = false;
  let stopped = false;
  const handles: { query: unknown; check: unknown } = { query: null, check: null };

  const query = () => {
    if (stopped) return;
    try {
      deps.query();
    } catch (error) {
      deps.log.warn('[Presentation] State query failed', error);
    }
    handles.query = timers.setTimeout(query, PRESENTATION_QUERY_MS);
  };

  const check = () => {
    if (stopped) return;
    handles.check = timers.setTimeout(check, LIVENESS_CHECK_MS);
    if (!deps.isPresenting()) {
      presentingSince = null;
      ending = false;
      return;
    }
    const now = timers.now();
    presentingSince ??= now;
    if (ending) return;
    const lastSign = Math.max(deps.lastFrameAt(), presentingSince);
    if (deps.shareAlive() && now - lastSign <= FRAME_SILENCE_MS) return;
    ending = true;
    deps.log.warn('[Presentation] Presented screen went silent; ending the presentation', {
      shareAlive: deps.shareAlive(),
      silentMs: now - lastSign,
    });
    void deps
      .stop()
      .catch((error: unknown) => deps.log.warn('[Presentation] Ending the silent presentation failed', error))
      .finally(() =>
        deps.alert(deps.t('monitoring.presentation.endedTitle'), deps.t('monitoring.presentation.connectionLost')),
      );
  };

  query();
  handles.check = timers.setTimeout(check, LIVENESS_CHECK_MS);
  return () => {
    stopped = true;
    timers.clearTimeout(handles.query);
    timers.clearTimeout(handles.check);
  };
}

/** The state query as the socket carries it. */
export function presentationQuery(roomId: number | string, sequence: number) {
  return {
    msgType: MsgType.STUDENT_PRESENTATION,
    body: { roomId, action: 'query', requestId: `presentation-query-${sequence}` },
  };
}

/** Runs the liveness watch for the room as long as the screen is in it with a socket. */
export function usePresentationLiveness(opts: {
  enabled: boolean;
  roomId: number | string | null;
  transport: { sendMessage(msgType: number, body: unknown): boolean } | null;
  presentation: LandingPresentation;
  timers: Timers;
  alert(title: string, message: string): void;
  t(key: string): string;
  log: Pick<Console, 'warn'>;
}): void {
  const latest = useRef(opts);
  latest.current = opts;
  const { enabled, roomId, transport } = opts;
  useEffect(() => {
    if (!enabled || roomId === null || !transport) return;
    let sequence = 0;
    return startPresentationLiveness({
      timers: latest.current.timers,
      isPresenting: () => latest.current.presentation.isPresentingStudent(),
      shareAlive: () => latest.current.presentation.liveness?.shareAlive() ?? true,
      lastFrameAt: () => latest.current.presentation.liveness?.lastFrameAt() ?? latest.current.timers.now(),
      stop: () => latest.current.presentation.end(),
      query: () => {
        const { msgType, body } = presentationQuery(roomId, ++sequence);
        transport.sendMessage(msgType, body);
      },
      alert: (title, message) => latest.current.alert(title, message),
      t: (key) => latest.current.t(key),
      log: { warn: (...args: unknown[]) => latest.current.log.warn(...args) },
    });
  }, [enabled, roomId, transport]);
}
