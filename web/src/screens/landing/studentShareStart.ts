// A student's share in a running class starts by itself: no picker, no button. Once per class run of a room; the
// share hook retries a failed start and answers the service's restart requests. Page thread.
import { useEffect, useRef } from 'react';

export interface StudentShareStartInputs {
  // A participant of the room (not the host, not a browser receiver).
  eligible: boolean;
  // The running class ("<roomId>") or null while none runs.
  classKey: string | null;
  isSharing: boolean;
  isRequesting: boolean;
  start(): Promise<boolean>;
  log: Pick<Console, 'log' | 'warn'>;
}

// Whether a start is due for this class run, given the class run a start was last made for.
export function shareStartDue(inputs: Omit<StudentShareStartInputs, 'start' | 'log'>, startedFor: string | null) {
  return (
    inputs.eligible &&
    inputs.classKey !== null &&
    inputs.classKey !== startedFor &&
    !inputs.isSharing &&
    !inputs.isRequesting
  );
}

export function useStudentShareStart(inputs: StudentShareStartInputs): void {
  const startedFor = useRef<string | null>(null);
  const latest = useRef(inputs);
  latest.current = inputs;
  const { eligible, classKey, isSharing, isRequesting } = inputs;
  useEffect(() => {
    if (classKey === null) startedFor.current = null;
    if (!shareStartDue({ eligible, classKey, isSharing, isRequesting }, startedFor.current)) return;
    startedFor.current = classKey;
    latest.current.log.log('[Landing] Student share starts with the class', { classKey });
    void latest.current
      .start()
      .catch((error: unknown) => latest.current.log.warn('[Landing] Student share start failed', String(error)));
  }, [eligible, classKey, isSharing, isRequesting]);
}
