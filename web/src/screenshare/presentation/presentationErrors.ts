// The errors of a student presentation: one text per code under "monitoring.presentation.error.", and the key a
// notice shows for any error (codes of other areas mapped, unknown keys falling back to the request failure).

export const PRESENTATION_ERROR_PREFIX = 'monitoring.presentation.error.';

export type PresentationErrorCode =
  | 'studentNotFound'
  | 'receptionSetupFailed'
  | 'receptionTimeout'
  | 'receptionNotReady'
  | 'inputNotReady'
  | 'responseTimeout'
  | 'requestFailed'
  | 'connectionRequired'
  | 'cancelled'
  | 'teacherRequired'
  | 'p2pRequired'
  | 'firstFrameTimeout'
  | 'preparationInterrupted'
  | 'preparationTimeout'
  | 'streamUnavailable'
  | 'stopShareFailed'
  | 'broadcastFailed'
  | 'updateRequired';

export class PresentationError extends Error {
  constructor(readonly code: PresentationErrorCode) {
    super(`${PRESENTATION_ERROR_PREFIX}${code}`);
    this.name = 'PresentationError';
  }
}

// Codes other layers put on their errors, and the presentation key each shows as.
const MAPPED_CODES: Record<string, string> = {
  PRESENTATION_CANCELLED: 'cancelled',
  PRESENTATION_PREPARE_FAILED: 'preparationFailed',
  PRESENTATION_START_FAILED: 'broadcastFailed',
  PRESENTATION_RELEASE_FAILED: 'endFailed',
};

/** The UI text key a notice shows for a presentation failure. */
export function presentationErrorKey(error: unknown, hasText: (key: string) => boolean): string {
  const fallback = `${PRESENTATION_ERROR_PREFIX}requestFailed`;
  const code = (error as { code?: unknown } | null)?.code;
  if (typeof code === 'string' && MAPPED_CODES[code]) return `${PRESENTATION_ERROR_PREFIX}${MAPPED_CODES[code]}`;
  const text = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  return text && hasText(text) ? text : fallback;
}
