// Recovery directives (message 75) from the service: validated and mapped to the directive the WebRTC service
// acts on; acknowledgements are dropped. Pure; any thread.

export interface RecoveryDirective {
  kind: 'teacher_direct_path_recovery';
  source: 'msg75_recovery_directive';
  transport: 'msg75_recovery_directive';
  failedUpstreamId?: unknown;
  suggestedUpstreamId?: unknown;
  targetStudentIds: unknown[];
  tier?: number;
  timestamp: string;
  rawPayload: Record<string, unknown>;
}

export type DirectiveOutcome =
  { kind: 'invalid' } | { kind: 'ack' } | { kind: 'directive'; directive: RecoveryDirective };

export function mapRecoveryDirective(data: unknown): DirectiveOutcome {
  if (typeof data !== 'object' || data === null) return { kind: 'invalid' };
  const payload = data as Record<string, unknown>;
  if (
    typeof payload.success !== 'boolean' ||
    typeof payload.tier !== 'number' ||
    typeof payload.timestamp !== 'string'
  ) {
    return { kind: 'invalid' };
  }
  if (payload.kind === 'ack') return { kind: 'ack' };
  const directive: RecoveryDirective = {
    kind: 'teacher_direct_path_recovery',
    source: 'msg75_recovery_directive',
    transport: 'msg75_recovery_directive',
    failedUpstreamId: payload.failedUpstreamId,
    suggestedUpstreamId: payload.suggestedUpstreamId,
    targetStudentIds: Array.isArray(payload.targetStudentIds) ? payload.targetStudentIds : [],
    timestamp: payload.timestamp,
    rawPayload: payload,
  };
  if (payload.tier !== 0) directive.tier = payload.tier;
  return { kind: 'directive', directive };
}
