// Which requests get which treatment: the bearer exemptions, the requests never refreshed, the whiteboard grant
// paths and the telemetry addresses; and the form in which a request URL may be written to telemetry.
import { redactIdentifier } from '../storage/deviceId';

const BEARER_EXEMPT = [
  '/license/user/sign-in',
  '/license/user/sign-up',
  '/license/user/register',
  '/student/',
  '/apps/catalog',
  '/apps/categories',
  '/proxy/health',
];

const NEVER_REFRESHED = [
  ...BEARER_EXEMPT.filter((path) => path !== '/proxy/health'),
  // Pre-class requests carry their own tokens: a 401 asks for new ones of those, not a new sign-in pair.
  '/proxy/preclass/',
  '/license/token/refresh',
  '/license/user/session/release',
  '/student/session/release',
  '/license/user/teacher-autologin-mfa/status',
];

const WHITEBOARD_GRANT_PATHS = [
  '/school/scope',
  '/students',
  '/conflict',
  '/group',
  '/dashboard/school-stats',
  '/class-presets',
  '/custom-student-groups',
  '/special-room-targets',
];

export const isBearerExempt = (url: string): boolean => BEARER_EXEMPT.some((path) => url.includes(path));

export const isNeverRefreshed = (url: string): boolean => NEVER_REFRESHED.some((path) => url.includes(path));

export function isWhiteboardGrantPath(url: string): boolean {
  const path = url.split('?')[0].replace(/^\/license(?=\/|$)/, '');
  return WHITEBOARD_GRANT_PATHS.some((grant) => path === grant || path.startsWith(`${grant}/`));
}

// The ingest and attachment uploads report their own failures; their errors never become network telemetry.
export function isTelemetryUrl(url: string): boolean {
  return /\/monitoring\/(?:ingest|attachments)\/?(?:\?.*)?$/.test(url);
}

// Session keys sit in a few paths; recorded URLs carry their redacted form instead.
const SESSION_KEY_SEGMENT = /(\/student\/session\/|\/student\/profile\/avatar\/)([^/?#]+)/g;
const NOT_A_KEY = new Set(['lookup', 'claim', 'heartbeat', 'release', 'device']);

// The school-information service key travels as the "Key" query parameter; recorded URLs never carry it.
const SERVICE_KEY_PARAM = /([?&]Key=)[^&#]*/g;

export function recordableUrl(url: string): string {
  return url
    .replace(SERVICE_KEY_PARAM, '$1[redacted]')
    .replace(SESSION_KEY_SEGMENT, (whole, prefix: string, segment: string) => {
      if (prefix === '/student/session/' && NOT_A_KEY.has(segment)) return whole;
      let key = segment;
      try {
        key = decodeURIComponent(segment);
      } catch {
        // a malformed escape: redact the segment as it stands
      }
      return prefix + redactIdentifier(key, 'session key');
    });
}
