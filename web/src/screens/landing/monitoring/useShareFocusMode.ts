// The in-class screen keeps the connected students in focus mode while the teacher shares the screen.
import { useEffect, useRef, useState } from 'react';
import { createShareFocusMode, failedIdsOf } from './shareFocusMode';

export function useShareFocusMode(input: {
  enabled: boolean;
  sharing: boolean;
  roomId: number | string | null;
  students: readonly string[];
  focusOn(roomId: number | string, ids: string[]): Promise<unknown>;
  log: Pick<Console, 'warn'>;
}) {
  const latest = useRef(input.focusOn);
  latest.current = input.focusOn;
  const [focus] = useState(() =>
    createShareFocusMode({
      focusOn: async (roomId, ids) => failedIdsOf(await latest.current(roomId, ids)),
      log: input.log,
    }),
  );
  const { enabled, sharing, roomId, students } = input;
  useEffect(() => {
    if (!enabled) return;
    void focus.update({ sharing, roomId, connected: students });
  }, [focus, enabled, sharing, roomId, students]);
}
