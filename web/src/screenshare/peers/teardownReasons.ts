// Why a peer is torn down, reduced to a fixed set of names, and what each name lets the tear-down touch.
// Pure; any thread.

export const EXACT_REASONS = [
  'participant_left',
  'room_exit',
  'class_end',
  'app_restart',
  'room_closed',
  'kicked',
  'signaling_disconnected',
  'transport_disconnected',
  'health_check_failed',
  'ice_disconnected',
  'ice_failed',
  'connection_failed',
  'connection_closed',
] as const;

// Matched anywhere in the text, first one wins.
export const CONTAINED_REASONS = [
  'screen_share_stopped',
  'recv_grace_expired',
  'recv_connection_disconnected',
  'recv_connection_failed',
  'recv_connection_closed',
  'send_connection_recovery_failed',
  'send_connection_failed',
  'send_connection_closed',
  'connection_recovery_cleanup',
  'surveillance_startup_replace',
  'surveillance_restart_replace',
  'realtime_override_replace',
  'realtime_rebuild_replace',
  'request_offer_replace',
  'unexpected_peer_replace',
  'teacher_share_synthetic_retire',
  'recovery_replace',
] as const;

export type TeardownReason = (typeof EXACT_REASONS)[number] | (typeof CONTAINED_REASONS)[number] | 'unknown';

export interface TeardownPolicy {
  scope: 'route' | 'peer' | 'participant';
  routeScope: 'recv' | 'send' | 'all';
  terminal: boolean;
  recoverable: boolean;
  preserveOppositePath: boolean;
  allowAuthorityMutation: boolean;
  allowRemoteStreamRemoval: boolean;
  notifyDisconnection: boolean;
}

const exact = new Set<string>(EXACT_REASONS);
const contained = new Set<string>(CONTAINED_REASONS);

export function normalizeTeardownReason(reason: unknown): TeardownReason {
  const text = typeof reason === 'string' ? reason : '';
  if (exact.has(text) || contained.has(text)) return text as TeardownReason;
  return CONTAINED_REASONS.find((name) => text.includes(name)) ?? 'unknown';
}

const recoverable = (scope: TeardownPolicy['scope'], routeScope: TeardownPolicy['routeScope']): TeardownPolicy => ({
  scope,
  routeScope,
  terminal: false,
  recoverable: true,
  preserveOppositePath: true,
  allowAuthorityMutation: false,
  allowRemoteStreamRemoval: false,
  notifyDisconnection: false,
});

const TERMINAL: TeardownPolicy = {
  scope: 'participant',
  routeScope: 'all',
  terminal: true,
  recoverable: false,
  preserveOppositePath: false,
  allowAuthorityMutation: true,
  allowRemoteStreamRemoval: true,
  notifyDisconnection: true,
};

const POLICIES: [TeardownReason[], TeardownPolicy][] = [
  [
    [
      'recv_grace_expired',
      'recv_connection_disconnected',
      'recv_connection_failed',
      'recv_connection_closed',
      'screen_share_stopped',
      'unexpected_peer_replace',
    ],
    recoverable('route', 'recv'),
  ],
  [
    ['send_connection_failed', 'send_connection_closed', 'send_connection_recovery_failed'],
    recoverable('route', 'send'),
  ],
  [
    ['health_check_failed', 'ice_disconnected', 'ice_failed', 'connection_failed', 'connection_closed'],
    recoverable('peer', 'all'),
  ],
  [
    [
      'signaling_disconnected',
      'transport_disconnected',
      'recovery_replace',
      'surveillance_startup_replace',
      'surveillance_restart_replace',
      'realtime_override_replace',
      'realtime_rebuild_replace',
      'request_offer_replace',
    ],
    recoverable('route', 'all'),
  ],
  [['participant_left', 'room_exit', 'class_end', 'app_restart', 'room_closed', 'kicked'], TERMINAL],
];

const BY_REASON = new Map<TeardownReason, TeardownPolicy>(
  POLICIES.flatMap(([reasons, policy]) => reasons.map((r) => [r, policy] as const)),
);
const DEFAULT_POLICY = recoverable('peer', 'all');

export function classifyTeardownReason(reason: unknown): { reason: TeardownReason; policy: TeardownPolicy } {
  const normalized = normalizeTeardownReason(reason);
  return { reason: normalized, policy: { ...(BY_REASON.get(normalized) ?? DEFAULT_POLICY) } };
}
