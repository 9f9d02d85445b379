// Which student a realtime receive session belongs to, read from the session id's own forms. A client id is
// lower-case letters and digits in groups joined by single hyphens; a candidate that is not one gives none.
const CLIENT = '[a-z0-9]+(?:-[a-z0-9]+)*';
const VALID_CLIENT = new RegExp(`^${CLIENT}$`);
const IPV4 = '(?:\\d{1,3}\\.){3}\\d{1,3}';

const FORMS = [
  new RegExp(`^h264-rx-(${CLIENT})-\\d+$`),
  new RegExp(`^receiver_(${CLIENT})_${IPV4}_\\d+$`),
  new RegExp(`^receiver_(${CLIENT})_\\d+_[A-Za-z0-9]+$`),
  new RegExp(`^screen_share_(${CLIENT})_`),
];

export const isValidClientId = (value: string): boolean => VALID_CLIENT.test(value);

export function clientOfRealtimeSession(sessionId: string): string | null {
  for (const form of FORMS) {
    const match = form.exec(sessionId);
    if (match) return match[1]!;
  }
  if (!sessionId.startsWith('rx-')) return null;
  const rest = sessionId.slice(3);
  // A final hyphen and at least six digits is a time stamp; without one the whole rest is the client; a shorter
  // numeric suffix is a counter.
  const stamped = /^(.*)-\d{6,}$/.exec(rest);
  const candidates = stamped ? [stamped[1]!] : [rest, /^(.*)-\d+$/.exec(rest)?.[1]];
  for (const candidate of candidates) if (candidate && isValidClientId(candidate)) return candidate;
  return null;
}
