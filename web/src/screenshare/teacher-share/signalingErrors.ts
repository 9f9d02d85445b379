// Failures of signalling sends as telemetry sees them: the offer-send error, a summary of any other failure, and
// the redaction every message goes through before it is logged. Pure; any thread.

export const MAX_LOGGED_MESSAGE_LENGTH = 240;

export class SignalingOfferSendError extends Error {
  readonly code = 'ORVEL_SIGNALING_OFFER_SEND_FAILED';
  readonly status = 'transport-failed';

  constructor(readonly details: Record<string, unknown> = {}) {
    super('Signaling offer transport send failed');
    this.name = 'SignalingOfferSendError';
  }
}

export interface SignalingFailureSummary {
  code: string;
  status: string;
  name: string;
  message: string;
}

const SECRET_WORDS = 'authorization|bearer|token|password|secret|credential|cookie|sdp|candidate';
// An authorization value is its scheme and its credentials: both go.
const AUTHORIZATION_WITH_SCHEME =
  /(authorization\s*[:=]\s*)(?:bearer|basic|digest|negotiate|ntlm|token|hawk|aws4-hmac-sha256)\s+[^\s,;]+/gi;
// "Bearer <token>" with a blank and no separator.
const BEARER_WITH_BLANK = /(\bbearer\s+)(?![:=])(?!\[REDACTED\])[^\s,;:=]+/gi;
const WORD_WITH_SEPARATOR = new RegExp(`(${SECRET_WORDS})(\\s*[:=]\\s*)[^\\s,;]+`, 'gi');

// Replaces credentials and negotiation payloads with "[REDACTED]" (keyword and separator stay) and cuts the text.
export function redactSignalingMessage(text: string): string {
  const redacted = text
    .replace(AUTHORIZATION_WITH_SCHEME, '$1[REDACTED]')
    .replace(WORD_WITH_SEPARATOR, '$1$2[REDACTED]')
    .replace(BEARER_WITH_BLANK, '$1[REDACTED]');
  return redacted.length > MAX_LOGGED_MESSAGE_LENGTH ? redacted.slice(0, MAX_LOGGED_MESSAGE_LENGTH) : redacted;
}

export function summarizeSignalingFailure(error: unknown): SignalingFailureSummary {
  if (error instanceof SignalingOfferSendError) {
    return { code: error.code, status: error.status, name: error.name, message: redactSignalingMessage(error.message) };
  }
  if (error instanceof Error) {
    return {
      code: 'ORVEL_SIGNALING_FAILURE',
      status: 'unknown',
      name: error.name || 'Error',
      message: redactSignalingMessage(error.message),
    };
  }
  return {
    code: 'ORVEL_SIGNALING_FAILURE',
    status: 'unknown',
    name: 'NonErrorFailure',
    message: 'Unknown signaling failure',
  };
}
