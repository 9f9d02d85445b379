// Failures of the quiz area as catalogue keys: a known "quiz.error." key stays as it is, system and storage codes
// map to the keys the screens explain, anything else is a failed operation.

const CODE_KEYS: Record<string, string> = {
  E_NO_LIBRARY_PERMISSION: 'quiz.error.photoPermission',
  E_NO_CAMERA_PERMISSION: 'quiz.error.cameraPermission',
  ENOSPC: 'quiz.error.storageFull',
  QuotaExceededError: 'quiz.error.storageFull',
  EACCES: 'quiz.error.storagePermission',
  EPERM: 'quiz.error.storagePermission',
  SecurityError: 'quiz.error.storagePermission',
};

export const KNOWN_ERROR_KEYS = new Set(
  [
    'photoPermission',
    'cameraPermission',
    'storageFull',
    'storagePermission',
    'operation',
    'invalid',
    'forbidden',
    'locked',
    'stale',
    'saveVersion',
    'classEnded',
    'appUpdate',
    'classNotStarted',
    'activeQuiz',
    'studentAppUpdate',
    'stateChanged',
    'numericAnswer',
    'title',
    'questionCount',
    'duration',
    'storageKey',
    'storage',
    'imageSize',
    'imageInputSize',
    'imageRead',
    'imageConvert',
    'imageSmaller',
    'request',
    'roomChanged',
    'join',
    'connection',
    'timeout',
    'send',
    'payloadTooLarge',
    'captureProtection',
    'noQuiz',
    'ended',
    'imageMissing',
    'imageRetry',
    'imageDisplay',
    'prompt',
    'solution',
    'options',
  ].map((name) => `quiz.error.${name}`),
);

export const quizError = (key: string): Error => new Error(key);

/** The catalogue key of any failure. */
export function quizErrorKey(error: unknown): string {
  const record =
    typeof error === 'object' && error !== null ? (error as { message?: unknown; code?: unknown; name?: unknown }) : {};
  const message = typeof record.message === 'string' ? record.message : typeof error === 'string' ? error : '';
  if (KNOWN_ERROR_KEYS.has(message)) return message;
  for (const field of [record.code, record.name]) {
    if (typeof field === 'string' && CODE_KEYS[field]) return CODE_KEYS[field];
  }
  return 'quiz.error.operation';
}
