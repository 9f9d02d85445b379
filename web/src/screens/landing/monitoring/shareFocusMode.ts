// While the teacher shares the screen, every connected student of the room is switched to focus mode once; a
// student whose switch failed is tried again on the next change of the room or the share, and when the share
// stops the switched set is forgotten (the next share switches everyone again). Free of React; page thread.
export interface ShareFocusModeDeps {
  /** Switches focus mode on for the students; resolves the ids that failed. */
  focusOn(roomId: number | string, ids: string[]): Promise<string[]>;
  log: Pick<Console, 'warn'>;
}

export function createShareFocusMode(deps: ShareFocusModeDeps) {
  const switched = new Set<string>();
  const inFlight = new Set<string>();
  let generation = 0;

  return {
    /** The share's state and the room's connected students changed. */
    async update(input: { sharing: boolean; roomId: number | string | null; connected: readonly string[] }) {
      if (!input.sharing || input.roomId === null) {
        if (!input.sharing && (switched.size > 0 || inFlight.size > 0)) {
          generation += 1;
          switched.clear();
          inFlight.clear();
        }
        return;
      }
      const due = input.connected.filter((id) => !switched.has(id) && !inFlight.has(id));
      if (due.length === 0) return;
      const fence = generation;
      for (const id of due) inFlight.add(id);
      let failed: string[];
      try {
        failed = await deps.focusOn(input.roomId, due);
      } catch (error) {
        deps.log.warn('[ScreenShareButton] Focus mode for the sharing failed:', error);
        failed = due;
      }
      if (fence !== generation) return;
      for (const id of due) {
        inFlight.delete(id);
        if (!failed.includes(id)) switched.add(id);
      }
    },
    switched: () => [...switched],
  };
}

/** The failed students a touch-control reply names. */
export function failedIdsOf(replies: unknown): string[] {
  if (!Array.isArray(replies)) return [];
  return replies.flatMap((reply) => {
    const list = (reply as { failedClientIds?: unknown } | null)?.failedClientIds;
    return Array.isArray(list) ? list.filter((id): id is string => typeof id === 'string') : [];
  });
}
