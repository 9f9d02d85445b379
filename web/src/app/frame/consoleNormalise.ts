// How console lines become telemetry: the rate-limit key of a warning or error, the limiter itself, and which other
// lines are promoted.

const UUID = /\b[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\b/gi;
const HEX_RUN = /\b[0-9a-f]{12,}\b/gi;
const WHOLE_NUMBER = /\b\d+\b/g;
const QUOTED = /"[^"\n]{0,120}"|'[^'\n]{0,120}'/g;
const KEY_MESSAGE_LIMIT = 200;

export function normaliseConsoleMessage(text: string): string {
  return text
    .replace(UUID, '<uuid>')
    .replace(HEX_RUN, '<hex>')
    .replace(WHOLE_NUMBER, '<n>')
    .replace(QUOTED, '<str>')
    .slice(0, KEY_MESSAGE_LIMIT);
}

export const rateLimitKey = (level: string, source: string, text: string): string =>
  [level, source, normaliseConsoleMessage(text)].join('|');

const FORWARD_WINDOW_MS = 60_000;
export const MAX_KEYS = 500;

interface Window {
  start: number;
  suppressed: number;
}

// The first record of a key goes; repeats within the window are counted; the first after the window goes with the
// count and opens a new window. Returns null for a suppressed record, else the number suppressed before it.
export function createForwardLimiter(now: () => number) {
  const windows = new Map<string, Window>();
  return {
    admit(key: string): number | null {
      const at = now();
      const window = windows.get(key);
      if (window && at - window.start < FORWARD_WINDOW_MS) {
        window.suppressed++;
        return null;
      }
      const suppressed = window?.suppressed ?? 0;
      windows.delete(key);
      windows.set(key, { start: at, suppressed: 0 });
      if (windows.size > MAX_KEYS) windows.delete(windows.keys().next().value as string);
      return suppressed;
    },
    size: () => windows.size,
    has: (key: string) => windows.has(key),
  };
}

const NEVER_PROMOTED = [
  'ignoring stale',
  'skipping ',
  'already handled',
  'already connected',
  'already running',
  'already setup',
  'expected room validation failure',
  'expected during rapid updates',
  'no changes detected',
  'deprecated',
  'cleanup complete',
];

const PROMOTED_ERROR = [
  'fatal',
  'panic',
  'crash',
  'uncaught',
  'unhandled',
  'decoder buffer alert',
  'connection failed',
  'create_room failed',
  'join_room failed',
  'failed to set local offer sdp',
];

const PROMOTED_INFO = [
  'failed',
  'error',
  'timeout',
  'timed out',
  'rejected',
  'denied',
  'revoked',
  'invalid',
  'missing',
  'not found',
  'unavailable',
  'cannot rejoin',
  'negotiation_id_mismatch',
  'validation failed',
  'grace period expired',
  'connection closed, cleaning up',
  'closed-state grace period expired',
  'thumbnail monitor missing',
  'request_offer',
  'answer-rejected',
  'signaling disconnected',
  'cleaning up screen share',
  'session not found',
  'preflight failed',
  'recv pc failed',
];

export type Promotion = 'ORVEL_CONSOLE_PROMOTED_ERROR' | 'ORVEL_CONSOLE_PROMOTED_INFO' | null;

export function promotionOf(text: string): Promotion {
  const lower = text.toLowerCase();
  if (NEVER_PROMOTED.some((phrase) => lower.includes(phrase))) return null;
  if (PROMOTED_ERROR.some((phrase) => lower.includes(phrase))) return 'ORVEL_CONSOLE_PROMOTED_ERROR';
  if (PROMOTED_INFO.some((phrase) => lower.includes(phrase))) return 'ORVEL_CONSOLE_PROMOTED_INFO';
  return null;
}
