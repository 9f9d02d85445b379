// The one rule for classroom messages that act on a student's machine: they are acted on only when the room's
// current host sent them. The service stamps the real sender as `fromId`; a message without it names its sender in
// its own field (a drawing's `senderClientId`, a link's `sharedBy`). Anything else is dropped with one
// warning line, so a service that relays what it should not (an older one, a faulty one) still cannot let a
// classmate open links, start programs, lock, draw on or close a student's class. Page thread.

type HostOnlyMessage =
  | 'Shared link'
  | 'App launch'
  | 'Room closure'
  | 'Control request'
  | 'Drawing request'
  | 'Share restart'
  | 'Quiz'
  | 'Poll'
  | 'File offer'
  | 'Presentation';

// The service's own state pushes (it keeps the quiz, the poll, the presentation and the room itself): one that
// carries no sender is the service speaking and is taken; one stamped with a sender must be stamped with the host.
const SERVICE_STATE: ReadonlySet<HostOnlyMessage> = new Set(['Room closure', 'Quiz', 'Poll', 'Presentation']);

export interface HostOnlyGate {
  /** The room's current host as this page knows it, or null outside a room. */
  hostId(): string | null;
  log: Pick<Console, 'warn'>;
}

const textOf = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);

/** Who sent a message body: the service's stamp, else the message's own sender field. */
function senderOf(body: unknown, ownField?: string): string | null {
  if (typeof body !== 'object' || body === null) return null;
  const record = body as Record<string, unknown>;
  return textOf(record.fromId) ?? (ownField ? textOf(record[ownField]) : null);
}

/** True when `body` may be acted on; otherwise logs one warning naming the message and its sender. */
export function fromRoomHost(gate: HostOnlyGate, message: HostOnlyMessage, body: unknown, ownField?: string): boolean {
  const sender = senderOf(body, ownField);
  if (sender === null && SERVICE_STATE.has(message)) return true;
  const host = gate.hostId();
  if (host !== null && sender === host) return true;
  gate.log.warn(`[HostOnly] ${message} not from the room's host ignored:`, { sender, host });
  return false;
}
