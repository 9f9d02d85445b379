// `usePauseResumeAdapter`: a receiver component's pause/resume adapter. Pauses and resumes run one after another
// through one queue; the adapter is registered with the visibility manager as a realtime session whose pause and
// resume are visibility changes, and is cleaned up on unmount unless told otherwise.
import { useCallback, useEffect, useRef, useState } from 'react';
import {
  VISIBILITY_CHANGE,
  type AdapterOptions,
  type AdapterState,
  type AdapterStateName,
  type BaseAdapter,
} from '../screenshare/visibility/pauseResumeAdapter';
import { getPauseResumeFactory, getSessionVisibilityManager } from '../screenshare/visibility/instance';

const TAG = '[usePauseResumeAdapter]';

export interface PauseResumeHookOptions extends Omit<AdapterOptions, 'forceRecreate'> {
  autoCleanup?: boolean;
  autoHandleErrors?: boolean;
  onStateChange?(state: AdapterStateName, detail: AdapterState): void;
  onError?(error: string): void;
  // The student whose picture this is, when the session id does not name one.
  clientId?: string | null;
  // The manager's session type; the grid pages "normal" sessions.
  sessionType?: string;
}

export interface PauseResumeHook {
  state: AdapterStateName;
  error: string | null;
  detailedState: AdapterState | null;
  pause(reason?: string): Promise<boolean>;
  resume(reason?: string): Promise<boolean>;
  reset(): void;
  cleanup(): Promise<void>;
}

/** A null session id gives an idle hook (no adapter, nothing registered). */
export function usePauseResumeAdapter(sessionId: string | null, options: PauseResumeHookOptions = {}): PauseResumeHook {
  const optionsRef = useRef(options);
  optionsRef.current = options;
  const adapterRef = useRef<BaseAdapter | null>(null);
  const queueRef = useRef<Promise<unknown>>(Promise.resolve());
  const initialState = options.initialState ?? 'loading';
  const [detailedState, setDetailedState] = useState<AdapterState | null>(null);

  const enqueue = useCallback((op: (adapter: BaseAdapter) => Promise<boolean>): Promise<boolean> => {
    const run = queueRef.current.then(async () => {
      const adapter = adapterRef.current;
      if (!adapter) return false;
      try {
        return await op(adapter);
      } catch (error) {
        console.error(`${TAG} operation failed:`, error);
        return false;
      }
    });
    queueRef.current = run;
    return run;
  }, []);

  useEffect(() => {
    if (!sessionId) return;
    const { disableVisibilityIntegration, autoCleanup = true } = optionsRef.current;
    const factory = getPauseResumeFactory();
    const adapter = factory.create(sessionId, {
      ...optionsRef.current,
      initialState,
      media: () => optionsRef.current.media?.() ?? null,
    });
    adapterRef.current = adapter;
    setDetailedState(adapter.getState());
    const offState = adapter.on('state_changed', () => {
      const detail = adapter.getState();
      setDetailedState(detail);
      optionsRef.current.onStateChange?.(detail.state, detail);
    });
    const offError = adapter.on('error', (payload) => {
      const text = String(payload.error);
      if (optionsRef.current.autoHandleErrors ?? true) console.warn(`${TAG} ${sessionId}:`, text);
      optionsRef.current.onError?.(text);
    });
    const manager = getSessionVisibilityManager();
    if (!disableVisibilityIntegration) {
      manager.registerSession(
        sessionId,
        optionsRef.current.sessionType ?? 'normal',
        {
          pause: () => {
            void enqueue((a) => a.pause(VISIBILITY_CHANGE));
            return true;
          },
          resume: () => {
            void enqueue((a) => a.resume(VISIBILITY_CHANGE));
            return true;
          },
        },
        'realtime',
      );
      const clientId = optionsRef.current.clientId;
      if (clientId) manager.reconcileRealtimeSessionBinding({ sessionId, clientId, reason: 'adapter-registered' });
    }
    return () => {
      offState();
      offError();
      if (!disableVisibilityIntegration) manager.unregisterSession(sessionId);
      if (adapterRef.current === adapter) adapterRef.current = null;
      if (autoCleanup) void factory.destroy(sessionId, adapter);
    };
  }, [sessionId, initialState, enqueue]);

  const pause = useCallback((reason = 'manual') => enqueue((a) => a.pause(reason)), [enqueue]);
  const resume = useCallback((reason = 'manual') => enqueue((a) => a.resume(reason)), [enqueue]);
  const reset = useCallback(() => adapterRef.current?.reset(), []);
  const cleanup = useCallback(async () => {
    const adapter = adapterRef.current;
    if (!adapter || !sessionId) return;
    await getPauseResumeFactory().destroy(sessionId, adapter);
  }, [sessionId]);

  return {
    state: detailedState?.state ?? initialState,
    error: detailedState?.currentError ?? null,
    detailedState,
    pause,
    resume,
    reset,
    cleanup,
  };
}
