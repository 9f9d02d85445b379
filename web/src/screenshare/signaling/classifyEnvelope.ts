// What a 70/72/74 envelope is: a signalling record (or handshake), a delivery acknowledgement or error from the
// service, or something malformed. Pure; any thread.

export type EnvelopeKind = 'signaling' | 'handshake' | 'delivery-ack' | 'delivery-error' | 'malformed';

export interface Classification {
  kind: EnvelopeKind;
  reason?: string;
  payload?: Record<string, unknown>;
}

const NESTS = ['data', 'body', 'payload', 'message'] as const;
const ACK_KEYS = new Set([
  'success',
  'relayed',
  'accepted',
  'delivered',
  'duplicate',
  'requestId',
  'message',
  'timestamp',
  'queued',
]);
const SIGNALING_MARKERS = [
  'subtype',
  'sessionId',
  'fromId',
  'toId',
  'sdp',
  'candidate',
  'lineageId',
  'epoch',
  'expectedOfferShape',
  'phase',
];

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

function isSignalingPayload(value: unknown): value is Record<string, unknown> {
  if (!isRecord(value)) return false;
  if (typeof value.type === 'string') return true;
  return false;
}

function isTeacherShareRecord(value: Record<string, unknown>): boolean {
  return (
    typeof value.type === 'string' &&
    value.type.startsWith('teacher-share-') &&
    typeof value.teacherShareSessionId === 'string'
  );
}

// Inside a found payload a nested member that is itself a payload wins (a wrapper that happens to have a type).
function innermost(found: Record<string, unknown>): Record<string, unknown> {
  let current = found;
  for (let depth = 0; depth < 4; depth += 1) {
    const nested = NESTS.map((name) => current[name]).find(isSignalingPayload);
    if (!nested) break;
    current = nested;
  }
  return current;
}

// Breadth-first through data, body, payload and message.
export function extractSignalingPayload(envelope: Record<string, unknown>): Record<string, unknown> | null {
  const queue: { value: Record<string, unknown>; depth: number }[] = [{ value: envelope, depth: 0 }];
  while (queue.length > 0) {
    const { value, depth } = queue.shift()!;
    for (const name of NESTS) {
      const member = value[name];
      if (!isRecord(member)) continue;
      if (isSignalingPayload(member) || isTeacherShareRecord(member)) return innermost(member);
      if (depth < 3) queue.push({ value: member, depth: depth + 1 });
    }
  }
  return null;
}

export function isAcknowledgementData(data: unknown): boolean {
  if (data === undefined || data === null) return true;
  if (!isRecord(data)) return false;
  const keys = Object.keys(data);
  if (keys.length === 0) return true;
  if (typeof data.success === 'boolean' || typeof data.relayed === 'boolean') return true;
  return keys.every((key) => ACK_KEYS.has(key));
}

export function classifyEnvelope(envelope: Record<string, unknown>): Classification {
  const payload = extractSignalingPayload(envelope);
  if (payload) return { kind: payload.type === 'handshake' ? 'handshake' : 'signaling', payload };
  const status = envelope.status;
  if (status === 'signal') return { kind: 'malformed', reason: 'signal-status-without-signaling-payload' };
  if (status === 'success' || status === 'accepted') {
    if (isAcknowledgementData(envelope.data)) return { kind: 'delivery-ack' };
    const data = envelope.data as Record<string, unknown>;
    const marked = isRecord(data) && SIGNALING_MARKERS.some((key) => key in data);
    return { kind: 'malformed', reason: marked ? 'signaling-markers-without-type' : 'unexpected-success-envelope' };
  }
  if (status === 'error' && isAcknowledgementData(envelope.data)) return { kind: 'delivery-error' };
  return { kind: 'malformed', reason: 'unexpected-msg70-envelope' };
}
