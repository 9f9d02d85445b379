// The in-class screen's focus view: the stream-select handler opens one student in full view (focused realtime)
// and the close returns to the grid. A second select while one is open switches through the grid.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { LandingSeams } from './landingSeams';
import { exposeFocusView } from './e2eHandle';

export interface FocusView {
  focusedId: string | null;
  onStreamSelect(clientId: string): void;
  close(): void;
}

export function useFocusView(
  seams: Pick<LandingSeams, 'focusView'>,
  enabled: boolean,
  log: Pick<Console, 'warn'>,
): FocusView {
  const [focusedId, setFocusedId] = useState<string | null>(null);
  const current = useRef<string | null>(null);
  const chain = useRef<Promise<void>>(Promise.resolve());

  const run = useCallback(
    (step: () => Promise<void>) => {
      chain.current = chain.current.then(step).catch((error: unknown) => {
        log.warn('[FocusView] Transition failed', { error: error instanceof Error ? error.message : String(error) });
      });
    },
    [log],
  );

  const close = useCallback(() => {
    const id = current.current;
    if (id === null) return;
    current.current = null;
    setFocusedId(null);
    run(() => seams.focusView.leave(id));
  }, [run, seams]);

  const onStreamSelect = useCallback(
    (clientId: string) => {
      if (!enabled || current.current === clientId) return;
      const previous = current.current;
      current.current = clientId;
      setFocusedId(clientId);
      run(async () => {
        if (previous !== null) await seams.focusView.leave(previous);
        try {
          await seams.focusView.enter(clientId);
        } catch (error) {
          if (current.current === clientId) {
            current.current = null;
            setFocusedId(null);
          }
          throw error;
        }
      });
    },
    [enabled, run, seams],
  );

  useEffect(
    () => (enabled ? exposeFocusView({ onStreamSelect, close, focusedId: () => current.current }) : undefined),
    [enabled, onStreamSelect, close],
  );

  return { focusedId, onStreamSelect, close };
}
