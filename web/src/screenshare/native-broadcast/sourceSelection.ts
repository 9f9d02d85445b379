// The screen or window the teacher chose in the source picker, kept for the page: the broadcast's capture reads it
// when it starts. The one-click flag says the choice was made and the next start needs no further question.
// Page thread.
import type { ScreenSource } from './screenShareBridge';

interface Selection {
  id: string | null;
  bounds: NonNullable<ScreenSource['displayBounds']> | null;
  oneClick: boolean;
}

let selection: Selection = { id: null, bounds: null, oneClick: false };

export function storeSelectedSource(source: ScreenSource): void {
  selection = { id: source.id, bounds: source.displayBounds ?? null, oneClick: true };
}

/** The chosen source for the broadcast's capture: its id and display bounds (none before a choice). */
export function selectedSource(): { id: string | null; bounds: { x?: unknown; y?: unknown } | null } {
  return { id: selection.id, bounds: selection.bounds };
}
