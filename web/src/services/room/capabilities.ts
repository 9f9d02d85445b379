// The capabilities a client announces with CREATE_ROOM and JOIN_ROOM, so the service knows which newer messages
// it understands. Pure; any thread.

const BROWSER_RECEIVER_CAPABILITIES = ['join_server_busy_v1'];
const WHITEBOARD_RECEIVER_CAPABILITIES = ['join_server_busy_v1', 'whiteboard_teacher_console_v1'];
const COMMON_CAPABILITIES = [
  'monitoring_verbose_v1',
  'classroom_poll_v1',
  'classroom_quiz_v1',
  'host_connection_state_v1',
  'join_server_busy_v1',
  'host_left_close_v1',
];
const TEACHER_CAPABILITIES = [
  'browser_receiver_policy_v1',
  'whiteboard_receiver_policy_v1',
  'whiteboard_teacher_console_v1',
  'room_roster_delta_v1',
];

export function clientCapabilitiesFor(profile: Record<string, unknown>): string[] {
  if (profile.clientKind === 'browser_receiver') return [...BROWSER_RECEIVER_CAPABILITIES];
  if (profile.clientKind === 'whiteboard_receiver') return [...WHITEBOARD_RECEIVER_CAPABILITIES];
  const own = Array.isArray(profile.clientCapabilities)
    ? profile.clientCapabilities.filter((c): c is string => typeof c === 'string')
    : [];
  const all = [...own, ...COMMON_CAPABILITIES, ...(profile.type === 'teacher' ? TEACHER_CAPABILITIES : [])];
  return [...new Set(all)];
}

/** The socket profile with its capabilities and, when it can be read, the diagnostics consent. */
export function withClientCapabilities(
  profile: Record<string, unknown>,
  readConsent: () => boolean | null,
): Record<string, unknown> {
  const next: Record<string, unknown> = { ...profile, clientCapabilities: clientCapabilitiesFor(profile) };
  let consent: boolean | null;
  try {
    consent = readConsent();
  } catch {
    consent = null;
  }
  if (typeof consent === 'boolean') next.diagnosticsConsent = consent;
  else delete next.diagnosticsConsent;
  return next;
}
