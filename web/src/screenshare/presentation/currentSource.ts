// The process-wide presentation source: the student's stream the teacher presents to the class in place of its own
// screen. The screen-share manager and the native-path service read it; the presentation module publishes it.
// Page thread.

export interface PresentationSource {
  id: string;
  studentId: string;
  stream: MediaStream;
  /** When the last frame of the stream was seen (0 before the first). */
  lastFrameAt: number;
  /** Ends the presentation (the share stopped under it). */
  onStopped(): void;
}

let current: PresentationSource | null = null;
let sequence = 0;

export const presentationSourceId = (now: number) => `presentation-${now.toString(36)}-${(++sequence).toString(36)}`;

export function getPresentationSource(): PresentationSource | null {
  return current;
}

export function setPresentationSource(source: PresentationSource | null): void {
  current = source;
}

/** Clears the source only while it is still the given one. */
export function clearPresentationSource(source: PresentationSource): void {
  if (current === source) setPresentationSource(null);
}
