// The WebRTC signalling family (70-79) as the service answers it: records addressed to one member say whether they
// reached that member, recovery-directive requests (75) are acknowledged and kept with their real sender, and room
// runtime-state reports (79) are taken from the room's host only, the last one per room kept, and answered with
// success, or with an error code while a test has switched one on. Receive-context handshakes (on 70) follow the
// authority they carry: a context only from the host, its acknowledgement, request and status only from a student
// to the host.
import { keptBody, pushNewest } from './bounds.js';
import type { Json } from './values.js';

export const RECOVERY_DIRECTIVE = 75;
export const ROOM_RUNTIME_STATE = 79;

const ADDRESSED_FAMILY = new Set([70, 71, 72, 73, 74, 76, 77, 78]);

export interface KeptReport {
  roomNumber: number;
  sender: string;
  receivedAt: number;
  body: Json;
}

export interface KeptRuntimeState extends KeptReport {
  count: number; // reports taken for this room so far
}

export class SignallingSwitches {
  // While set, runtime-state reports are refused with this code.
  runtimeStateErrorCode: string | null = null;
  readonly runtimeStates = new Map<number, KeptRuntimeState>();
  readonly pathFailures: KeptReport[] = [];
}

export interface SignallingSender {
  clientId: string;
  isHost: boolean;
  roomNumber: number;
  hostId: string;
}

const WEBRTC_SIGNALING = 70;
const STUDENT_TO_HOST = new Set([
  'teacher_receive_context_ack',
  'teacher_receive_context_request',
  'teacher_receive_context_status',
]);

// Refuses a receive-context handshake from a member the authority does not allow; null when it may be relayed.
function handshakeRefusal(body: Json, sender: SignallingSender): string | null {
  if (body.type !== 'handshake') return null;
  if (body.subtype === 'teacher_receive_context') return sender.isHost ? null : 'forbidden';
  if (typeof body.subtype === 'string' && STUDENT_TO_HOST.has(body.subtype)) {
    return !sender.isHost && body.toId === sender.hostId ? null : 'forbidden';
  }
  return null;
}

export type ServiceAnswer = { data: Json } | { refusal: string };

// The service's own answer to a message it does not relay; null for messages it relays.
export function signallingAnswer(
  msgType: number,
  body: Json,
  sender: SignallingSender,
  switches: SignallingSwitches,
  now: number,
): ServiceAnswer | null {
  if (msgType === WEBRTC_SIGNALING) {
    const refusal = handshakeRefusal(body, sender);
    return refusal ? { refusal } : null;
  }
  if (msgType === RECOVERY_DIRECTIVE) {
    // The sender is the connection's, whatever the body claims.
    const kept = keptBody({ ...body, clientId: sender.clientId });
    pushNewest(switches.pathFailures, {
      roomNumber: sender.roomNumber,
      sender: sender.clientId,
      receivedAt: now,
      body: kept,
    });
    return { data: { success: true, kind: 'ack', tier: 0, timestamp: new Date(now).toISOString() } };
  }
  if (msgType === ROOM_RUNTIME_STATE) {
    if (!sender.isHost) return { refusal: 'forbidden' };
    if (switches.runtimeStateErrorCode) return { refusal: switches.runtimeStateErrorCode };
    const count = (switches.runtimeStates.get(sender.roomNumber)?.count ?? 0) + 1;
    switches.runtimeStates.set(sender.roomNumber, {
      roomNumber: sender.roomNumber,
      sender: sender.clientId,
      receivedAt: now,
      body: keptBody(body),
      count,
    });
    return { data: { success: true } };
  }
  return null;
}

// The delivery acknowledgement of a relayed message: for a signalling record addressed to one member, `relayed`
// tells whether that member got it; other messages keep the count of members reached.
export function relayAcknowledgement(msgType: number, body: Json, relayed: number): Json {
  if (ADDRESSED_FAMILY.has(msgType) && typeof body.toId === 'string' && body.toId) {
    return { success: true, relayed: relayed > 0 };
  }
  return { success: true, relayed };
}
