// The device-setup client's failures: every one is an Error whose message is a code the first-run screen reads, and
// the service's refusals carry their HTTP status and body. The readers turn the refusals the screen reacts to
// (recovery needed, a wrong or locked recovery code, a revoked secret) into plain values.

export const SetupErrorCode = {
  requestTimeout: 'SETUP_REQUEST_TIMEOUT',
  notForeground: 'SETUP_NOT_FOREGROUND',
  recoveryInProgress: 'SETUP_RECOVERY_IN_PROGRESS',
  credentialsMissing: 'SETUP_DEVICE_CREDENTIALS_MISSING',
  receiptsInvalid: 'SETUP_RECEIPTS_INVALID',
  executionStateChanged: 'SETUP_EXECUTION_STATE_CHANGED',
  signalSocketUnavailable: 'SETUP_SIGNAL_SOCKET_UNAVAILABLE',
  quitTimeout: 'SETUP_QUIT_TIMEOUT',
  commandFailed: 'COMMAND_FAILED',
  invalidFlashCount: 'INVALID_FLASH_COUNT',
  invalidAutoLoginPolicy: 'INVALID_AUTO_LOGIN_POLICY',
  invalidLoginExpiry: 'INVALID_LOGIN_EXPIRY',
  flashNotSupported: 'FLASH_NOT_SUPPORTED',
} as const;

export class InitialSetupApiError extends Error {
  readonly status: number;
  readonly code: string;
  readonly body: unknown;

  constructor(status: number, body: unknown) {
    const named = isRecord(body) && typeof body.error === 'string' && body.error ? body.error : null;
    const code = named ?? `HTTP_${status}`;
    super(code);
    this.name = 'InitialSetupApiError';
    this.status = status;
    this.code = code;
    this.body = body;
  }
}

export const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

const apiError = (error: unknown, status: number, code: string): InitialSetupApiError | null =>
  error instanceof InitialSetupApiError && error.status === status && error.code === code ? error : null;

export type RecoveryProof = 'registration_code' | 'company_otp' | 'unknown';

// The proof an enrolment conflict asks for; null when the error is no such conflict.
export function readRecoveryRequired(error: unknown): { proof: RecoveryProof } | null {
  const conflict = apiError(error, 409, 'device_recovery_required');
  if (!conflict) return null;
  const body = conflict.body;
  const recovery = isRecord(body) ? body.recovery : undefined;
  const named = isRecord(recovery) ? recovery.proof : recovery;
  const proof: RecoveryProof = named === 'registration_code' || named === 'company_otp' ? named : 'unknown';
  return { proof };
}

export type RecoveryCodeOutcome =
  { kind: 'invalid_code'; attemptsRemaining: number | null } | { kind: 'locked'; retryAfterSeconds: number | null };

const numberOrNull = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : null);

// What a refused recovery code means for the screen; null for any other failure.
export function readRecoveryCodeOutcome(error: unknown): RecoveryCodeOutcome | null {
  const invalid = apiError(error, 403, 'registration_code_invalid');
  if (invalid) {
    const body = isRecord(invalid.body) ? invalid.body : {};
    return { kind: 'invalid_code', attemptsRemaining: numberOrNull(body.attemptsRemaining) };
  }
  const locked = apiError(error, 429, 'device_recovery_locked');
  if (locked) {
    const body = isRecord(locked.body) ? locked.body : {};
    return { kind: 'locked', retryAfterSeconds: numberOrNull(body.retryAfterSeconds) };
  }
  return null;
}

export const isRevokedSecret = (error: unknown): boolean => apiError(error, 401, 'invalid_device_auth') !== null;

export const errorMessage = (error: unknown): string =>
  error instanceof Error ? error.message : typeof error === 'string' ? error : String(error);
